// Floating-point digits by repeated scaling and multiplication by ten: cheap
// and allocation-free, exact to about 16 significant digits, which is why no
// more are generated.
#include "utils/src/format/float.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lm::fmt {
namespace {

// NaN/Inf texts, indexed by (infinity ? 2 : 0) + (positive ? 1 : 0).
constexpr const char* szNanInf[4] = {"-NaN", "NaN", "-Inf", "Inf"};

constexpr int kMaxDigits = 16;     // significant digits generated in all
constexpr int kMaxIntDigits = 17;  // integer digits generated in f-style

// Brings x (> 0) into [1, 10); returns the decimal exponent. Coarse steps
// first so that tiny and huge values need few (inexact) multiplications.
int scale(double& x) {
    int X = 0;
    if (x == 0) return 0;
    if (x < 1) {
        if (x < 1e-15) {
            while (x < 1e-63) x *= 1e64, X -= 64;
            while (x < 1e-31) x *= 1e32, X -= 32;
            while (x < 1e-15) x *= 1e16, X -= 16;
        }
        while (x < 1e-7) x *= 1e8, X -= 8;
        while (x < 1e-3) x *= 1e4, X -= 4;
        while (x < 1) x *= 10, X -= 1;
        if (x >= 10) x /= 10, X += 1;
    } else if (x >= 10) {
        if (x >= 1e16) {
            while (x >= 1e64) x /= 1e64, X += 64;
            while (x >= 1e32) x /= 1e32, X += 32;
            while (x >= 1e16) x /= 1e16, X += 16;
        }
        while (x >= 1e8) x /= 1e8, X += 8;
        while (x >= 1e4) x /= 1e4, X += 4;
        while (x >= 10) x /= 10, X += 1;
    }
    return X;
}

// The scaled value, handing out one digit at a time. Rounding of (x - d) * 10
// can reach 10.0; such a digit stays 9 rather than printing ':'.
struct Digits {
    double x;
    int peek() const { return std::min(static_cast<int>(x), 9); }
    char next() {
        const int d = peek();
        x = (x - d) * 10;
        return static_cast<char>('0' + d);
    }
};

// Adds one unit in the last place; true when the carry ran out of the first.
bool round_up(char* digits, int len) {
    for (int i = len - 1; i >= 0; --i) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    return true;
}

// One digit, a point and `decs` decimals; returns the exponent after rounding.
int e_style(Digits src, int X, int decs, FloatPieces& out) {
    const int produced = std::min(decs, kMaxDigits - 1);
    out.int_digits[0] = src.next();
    out.int_len = 1;
    for (int i = 0; i < produced; ++i) out.decimals[i] = src.next();
    out.dec_len = produced;
    out.fill_zeros = decs - produced;
    // Past the digit limit the remaining x is noise: no rounding from it.
    if (produced == decs && src.peek() >= 5) {
        if (round_up(out.decimals, produced) && round_up(out.int_digits, 1)) {
            out.int_digits[0] = '1';
            ++X;
        }
    }
    return X;
}

void f_below_one(Digits src, int X, int decs, FloatPieces& out) {
    out.int_digits[0] = '0';
    out.int_len = 1;
    const int zeros = -X - 1;  // between the point and the first significant digit
    if (zeros >= decs) {
        // The precision ends before the first significant digit: only a first
        // digit right behind the last place can round it up.
        if (zeros == decs && src.peek() >= 5) {
            if (decs == 0) {
                out.int_digits[0] = '1';
            } else {
                out.lead_zeros = decs - 1;
                out.decimals[0] = '1';
                out.dec_len = 1;
            }
        } else {
            out.lead_zeros = decs;
        }
        return;
    }
    out.lead_zeros = zeros;
    // The "0" before the point counts against the digit limit.
    const int produced = std::min(decs - zeros, kMaxDigits - 1);
    for (int i = 0; i < produced; ++i) out.decimals[i] = src.next();
    out.dec_len = produced;
    out.fill_zeros = decs - zeros - produced;
    if (src.peek() >= 5 && round_up(out.decimals, produced)) {
        // The carry lands in the last zero after the point, or in the "0".
        if (out.lead_zeros > 0) {
            --out.lead_zeros;
            std::memmove(out.decimals + 1, out.decimals, static_cast<std::size_t>(produced));
            out.decimals[0] = '1';
            ++out.dec_len;
        } else {
            out.int_digits[0] = '1';
        }
    }
}

void f_from_one(Digits src, int X, int decs, FloatPieces& out) {
    const int n = X + 1;
    const int int_produced = std::min(n, kMaxIntDigits);
    for (int i = 0; i < int_produced; ++i) out.int_digits[i] = src.next();
    out.int_len = int_produced;
    out.int_zeros = n - int_produced;
    const int produced = std::min(decs, std::max(0, kMaxDigits - int_produced));
    for (int i = 0; i < produced; ++i) out.decimals[i] = src.next();
    out.dec_len = produced;
    out.fill_zeros = decs - produced;
    if ((produced > 0 || decs == 0) && src.peek() >= 5) {
        if (round_up(out.decimals, produced) && round_up(out.int_digits, out.int_len)) {
            std::memmove(out.int_digits + 1, out.int_digits, static_cast<std::size_t>(out.int_len));
            out.int_digits[0] = '1';
            ++out.int_len;
        }
    }
}

void f_style(Digits src, int X, int decs, FloatPieces& out) {
    if (X < 0)
        f_below_one(src, X, decs, out);
    else
        f_from_one(src, X, decs, out);
}

void set_exponent(int X, bool upper, FloatPieces& out) {
    char* e = out.exponent;
    int n = 0;
    e[n++] = upper ? 'E' : 'e';
    e[n++] = X < 0 ? '-' : '+';
    const int a = X < 0 ? -X : X;
    if (a >= 100) e[n++] = static_cast<char>('0' + a / 100);
    e[n++] = static_cast<char>('0' + a / 10 % 10);
    e[n++] = static_cast<char>('0' + a % 10);
    out.exp_len = n;
}

// "g": drop trailing zero decimals, and the point when none remain.
void strip_zeros(FloatPieces& out) {
    out.fill_zeros = 0;
    while (out.dec_len > 0 && out.decimals[out.dec_len - 1] == '0') --out.dec_len;
    if (out.dec_len == 0) out.lead_zeros = 0;
}

}  // namespace

void format_double(double value, char conversion, int precision, bool alt, FloatPieces& out) {
    out = FloatPieces{};
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool sign = (bits >> 63) != 0;
    if (((bits >> 52) & 0x7FF) == 0x7FF) {
        const bool inf = (bits & ((std::uint64_t{1} << 52) - 1)) == 0;
        out.special = szNanInf[(inf ? 2 : 0) + (sign ? 0 : 1)];
        return;
    }
    out.negative = value < 0;  // -0.0 prints without a sign
    Digits src{value < 0 ? -value : (sign ? 0.0 : value)};
    int X = scale(src.x);
    const int P = precision < 0 ? 6 : precision;
    const bool upper = conversion == 'E' || conversion == 'G';

    if (conversion == 'e' || conversion == 'E') {
        X = e_style(src, X, P, out);
        out.point = P > 0 || alt;
        set_exponent(X, upper, out);
        return;
    }
    if (conversion == 'f') {
        f_style(src, X, P, out);
        out.point = P > 0 || alt;
        return;
    }

    // "g", "G"
    const int P1 = std::max(P, 1);
    bool e_form = X < -4 || X >= P;
    if (e_form) {
        X = e_style(src, X, std::max(P - 1, 0), out);
    } else {
        f_style(src, X, std::max(P1 - X - 1, 0), out);
        if (out.int_len + out.int_zeros > P1) {
            // Rounding carried to 10^(X+1), which no longer fits the precision.
            const int decs = std::max(P - 1, 0);
            out = FloatPieces{};
            out.negative = value < 0;
            out.int_digits[0] = '1';
            out.int_len = 1;
            out.fill_zeros = decs;
            X = X + 1;
            e_form = true;
        }
    }
    if (!alt) strip_zeros(out);
    out.point = out.dec_len > 0 || out.lead_zeros > 0 || out.fill_zeros > 0 || alt;
    if (e_form && X != 0) set_exponent(X, upper, out);
}

}  // namespace lm::fmt
