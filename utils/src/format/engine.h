// The output engine, written once over a sink type so that the string sink
// of snprintf is called directly while _vsOutFmt goes through its output
// function. A Sink has `bool put(const char*, std::size_t)` (false stops the
// engine) and `bool finish()`. Only this folder's engines include this.
#pragma once

#include <bit>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utils/src/format/float.h"

namespace lm::fmt {

inline constexpr char szSpaces[] = "                                ";
inline constexpr char szZeros[] = "00000000000000000000000000000000";
// 32 characters plus the terminator. pad hands out chunks of up to 32 from these arrays, so its
// chunk size and their length must change together.
static_assert(sizeof szSpaces == 33 && sizeof szZeros == 33);
inline constexpr char kDigitsUpper[] = "0123456789ABCDEF";
inline constexpr char kDigitsLower[] = "0123456789abcdef";

// A width digit is taken only while the width so far is at most 3275, so the
// largest width is 32759 (fits 16 bits); further digits are skipped.
inline constexpr int kWidthGrowLimit = 3276;

// One parsed conversion. width is 64 bits wide so that a "*" argument of INT_MIN can be negated,
// and it is never negative once parsed, as the sign moves into left. An absent precision must stay
// distinct from 0: it allows zero padding of integers and leaves strings uncut.
struct ConvSpec {
    bool left = false, plus = false, zero = false, alt = false, space = false;
    std::int64_t width = 0;
    int precision = -1;  // -1: absent
    char length = 0;     // 'h', 'l', 'L' or 0
};

// Turns a format and its arguments into a series of pieces for the sink. format splits literal
// text from conversions, conversion fetches the argument, and a field method lays it out through
// pad and put. A false from the sink passes up through all of them and ends the run. total_ starts
// at 0 and is never reset, so an object serves one run.
template <class Sink>
class Engine {
  public:
    explicit Engine(Sink& sink) : sink_(sink) {}

    int run(const char* fmt, std::va_list& ap) {
        // finish is called only after the whole format went through; a sink that refused a piece
        // does not get it.
        if (!format(fmt, ap)) return -1;
        if (!sink_.finish()) return -1;
        // The count is kept in 64 bits, so a total that an int cannot hold is seen here and
        // reported as -1.
        return total_ > INT_MAX ? -1 : static_cast<int>(total_);
    }

  private:
    Sink& sink_;
    std::int64_t total_ = 0;

    bool put(const char* p, std::size_t n) {
        // Empty pieces are dropped here, so callers may pass empty prefixes or digit runs and the
        // sink never sees a zero-length put.
        if (n == 0) return true;
        total_ += static_cast<std::int64_t>(n);
        return sink_.put(p, n);
    }

    // Padding goes out in chunks of the 32-character constants.
    bool pad(const char* src, std::int64_t n) {
        // 40 goes out as 32 and 8. A zero or negative n writes nothing, so callers need not check
        // whether the text already fills the field.
        while (n > 0) {
            const std::int64_t k = n < 32 ? n : 32;
            if (!put(src, static_cast<std::size_t>(k))) return false;
            n -= k;
        }
        return true;
    }

    // A plain text field: spaces, text, spaces (left-justified).
    bool text_field(const ConvSpec& c, const char* s, std::size_t n) {
        // Negative when the text is wider than the field; the text is then printed whole. The zero
        // flag plays no part: "%05s" of "ab" gives three spaces and "ab".
        const std::int64_t padding = c.width - static_cast<std::int64_t>(n);
        if (!c.left && !pad(szSpaces, padding)) return false;
        if (!put(s, n)) return false;
        return !c.left || pad(szSpaces, padding);
    }

    // Length of s, looking at no more than `limit` characters (precision).
    static std::size_t bounded_len(const char* s, int limit) {
        if (limit < 0) return std::strlen(s);
        // Never looks past limit characters, so a string without a terminator is fine as long as
        // the precision stays within it.
        const void* end = std::memchr(s, 0, static_cast<std::size_t>(limit));
        return end ? static_cast<std::size_t>(static_cast<const char*>(end) - s)
                   : static_cast<std::size_t>(limit);
    }

    bool string_field(const ConvSpec& c, const char* s) {
        // Replaced before the length is taken, so width and precision apply to the substitute:
        // "%.3s" prints "(nu".
        if (s == nullptr) s = "(null)";
        return text_field(c, s, bounded_len(s, c.precision));
    }

    bool integer_field(const ConvSpec& c, char conv, std::uint64_t magnitude, bool negative) {
        // A zero value with precision 0 produces nothing at all.
        if (magnitude == 0 && c.precision == 0) return true;
        // The longest case is octal: 22 digits for 64 bits plus the "0" of the alternate form, 23
        // in all. Digits are written backwards from the end, and no terminator is needed.
        char buf[24];
        char* end = buf + sizeof buf;
        char* p = end;
        if (conv == 'o') {
            do *--p = static_cast<char>('0' + (magnitude & 7));
            while (magnitude >>= 3);
        } else if (conv == 'x' || conv == 'X' || conv == 'p') {
            const char* table = conv == 'X' ? kDigitsUpper : kDigitsLower;
            do *--p = table[magnitude & 15];
            while (magnitude >>= 4);
        } else {
            do *--p = static_cast<char>('0' + magnitude % 10);
            while (magnitude /= 10);
        }
        std::int64_t ndigits = end - p;
        const std::int64_t prec_zeros = c.precision > ndigits ? c.precision - ndigits : 0;
        // "#o" adds a 0 only if the number would not start with one already: 8 prints as "010",
        // but with precision 4 as "0010", where the precision zeros suffice.
        if (conv == 'o' && c.alt && prec_zeros == 0 && *p != '0') {
            *--p = '0';
            ++ndigits;
        }

        const char* prefix = "";
        std::size_t prefix_len = 0;
        if (negative) {
            prefix = "-", prefix_len = 1;
        } else if (conv == 'd' || conv == 'i') {
            if (c.plus)
                prefix = "+", prefix_len = 1;
            else if (c.space)
                prefix = " ", prefix_len = 1;
        } else if (c.alt && (conv == 'x' || conv == 'X') && !(ndigits == 1 && *p == '0')) {
            // The value 0 gets no "0x", and "p" is not listed, so pointers stay bare even with
            // "#".
            prefix = conv == 'X' ? "0X" : "0x", prefix_len = 2;
        }

        const std::int64_t body = static_cast<std::int64_t>(prefix_len) + prec_zeros + ndigits;
        std::int64_t zeros = prec_zeros, spaces = 0;
        if (c.width > body) {
            // A precision or left justification switches zero padding off. "%08.3d" of 7 has two
            // precision zeros and one digit, so body is 3 and the other 5 places become spaces.
            if (c.zero && !c.left && c.precision < 0)
                zeros += c.width - body;
            else
                spaces = c.width - body;
        }
        if (!c.left && !pad(szSpaces, spaces)) return false;
        // The sign or "0x" must come before the zeros and after the spaces: "%06d" of -7 is
        // "-00007".
        if (!put(prefix, prefix_len)) return false;
        if (!pad(szZeros, zeros)) return false;
        if (!put(p, static_cast<std::size_t>(ndigits))) return false;
        return !c.left || pad(szSpaces, spaces);
    }

    bool float_field(const ConvSpec& c, char conv, double value) {
        FloatPieces f;
        format_double(value, conv, c.precision, c.alt, f);
        // A special text is laid out as a string, so neither the sign nor the zero padding below
        // is applied to it.
        if (f.special != nullptr) return string_field(c, f.special);

        const char* sign = f.negative ? "-" : c.plus ? "+" : c.space ? " " : "";
        const std::size_t sign_len = std::strlen(sign);
        // Must add up exactly the pieces put out below, or the padding comes out wrong.
        const std::int64_t body = static_cast<std::int64_t>(sign_len) + f.int_len + f.int_zeros +
                                  (f.point ? 1 : 0) + f.lead_zeros + f.dec_len + f.fill_zeros +
                                  f.exp_len;
        std::int64_t zeros = 0, spaces = 0;
        if (c.width > body) {
            // Unlike for integers, a given precision does not switch zero padding off.
            if (c.zero && !c.left)
                zeros = c.width - body;
            else
                spaces = c.width - body;
        }
        if (!c.left && !pad(szSpaces, spaces)) return false;
        if (!put(sign, sign_len)) return false;
        if (!pad(szZeros, zeros)) return false;
        if (!put(f.int_digits, static_cast<std::size_t>(f.int_len))) return false;
        // The runs of zeros are only counted in FloatPieces and written from szZeros, so their
        // length does not depend on the digit buffers.
        if (!pad(szZeros, f.int_zeros)) return false;
        if (f.point && !put(".", 1)) return false;
        if (!pad(szZeros, f.lead_zeros)) return false;
        if (!put(f.decimals, static_cast<std::size_t>(f.dec_len))) return false;
        if (!pad(szZeros, f.fill_zeros)) return false;
        if (!put(f.exponent, static_cast<std::size_t>(f.exp_len))) return false;
        return !c.left || pad(szSpaces, spaces);
    }

    // "%A": an IPv4 socket address (family 2 in byte 1, address in 4..7).
    bool address_field(const ConvSpec& c, const void* arg) {
        if (arg == nullptr) return string_field(c, nullptr);
        const auto* sa = static_cast<const unsigned char*>(arg);
        char text[16];
        std::size_t n = 0;
        // Any other family leaves the text empty, but the field is still padded to its width.
        if (sa[1] == 2) {
            for (int i = 4; i < 8; ++i) {
                const unsigned v = sa[i];
                // Writes no leading zeros: 105 gives '1', '0', '5', while 7 skips both tests and
                // gives one digit.
                if (v >= 100) text[n++] = static_cast<char>('0' + v / 100);
                if (v >= 10) text[n++] = static_cast<char>('0' + v / 10 % 10);
                text[n++] = static_cast<char>('0' + v % 10);
                if (i < 7) text[n++] = '.';
            }
        }
        text[n] = '\0';
        return string_field(c, text);
    }

    static const char* parse_digits(const char* f, std::int64_t& value, std::int64_t limit) {
        value = 0;
        while (*f >= '0' && *f <= '9') {
            // Past the limit digits are still consumed but no longer counted, so they do not show
            // up as literal text. With the width limit 3276, "32760" stops at 3276 and loses its
            // last 0.
            if (value < limit) value = value * 10 + (*f - '0');
            ++f;
        }
        return f;
    }

    // The argument list goes by reference, so that what conversion takes from it also advances it
    // for the next conversion.
    bool format(const char* f, std::va_list& ap) {
        for (;;) {
            const char* run = f;
            while (*f != '\0' && *f != '%') ++f;
            if (!put(run, static_cast<std::size_t>(f - run))) return false;
            if (*f == '\0') return true;
            ++f;

            // A fresh spec for each conversion, so no flag or width carries over.
            ConvSpec c;
            // Flags may come in any order and repeat. A leading 0 is taken here as a flag, so the
            // width starts at the first other digit.
            for (;; ++f) {
                if (*f == '-')
                    c.left = true;
                else if (*f == '+')
                    c.plus = true;
                else if (*f == '0')
                    c.zero = true;
                else if (*f == '#')
                    c.alt = true;
                else if (*f == ' ')
                    c.space = true;
                else
                    break;
            }
            if (*f == '*') {
                ++f;
                // Widened before the negation below, which would overflow an int for INT_MIN.
                // kWidthGrowLimit does not apply to a width given this way.
                const std::int64_t w = va_arg(ap, int);
                if (w < 0) {
                    c.left = true;
                    c.width = -w;
                } else {
                    c.width = w;
                }
            } else {
                f = parse_digits(f, c.width, kWidthGrowLimit);
            }
            if (*f == '.') {
                ++f;
                if (*f == '*') {
                    ++f;
                    const int p = va_arg(ap, int);
                    // C ignores a negative precision; here it counts as 0, so "%.*s" with -1
                    // prints nothing.
                    c.precision = p < 0 ? 0 : p;
                } else {
                    std::int64_t p;
                    // Saturates instead of overflowing; no real precision comes near.
                    f = parse_digits(f, p, INT_MAX / 10);
                    c.precision = static_cast<int>(p > INT_MAX ? INT_MAX : p);
                }
            }
            // Takes one letter only. In "%lld" the second "l" becomes the conversion and prints
            // itself, and the "d" follows as literal text.
            if (*f == 'h' || *f == 'l' || *f == 'L') c.length = *f++;

            const char conv = *f;
            if (conv == '\0') return true;  // unfinished conversion: nothing more to print
            ++f;
            if (!conversion(c, conv, ap)) return false;
        }
    }

    bool conversion(const ConvSpec& c, char conv, std::va_list& ap) {
        switch (conv) {
            case 'd':
            case 'i': {
                // "h" and "L" both read a plain int, and "h" does not narrow it: 70000 with "%hd"
                // prints in full.
                const std::int64_t v = c.length == 'l' ? va_arg(ap, long) : va_arg(ap, int);
                // Negates in unsigned arithmetic, since the most negative long has no positive
                // counterpart.
                const std::uint64_t mag =
                    v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
                return integer_field(c, conv, mag, v < 0);
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X':
            case 'p': {
                std::uint64_t v;
                if (conv == 'p')
                    v = reinterpret_cast<std::uintptr_t>(va_arg(ap, void*));
                else if (c.length == 'l')
                    v = va_arg(ap, unsigned long);
                else
                    v = va_arg(ap, unsigned int);
                // For the unsigned conversions "h" does narrow: 0x12345 prints as 2345 in hex.
                if (c.length == 'h') v &= 0xFFFF;
                return integer_field(c, conv, v, false);
            }
            case 's':
                return string_field(c, va_arg(ap, const char*));
            case 'c': {
                const char ch = static_cast<char>(va_arg(ap, int));
                // The length is fixed at 1, so a zero character is written too and a precision has
                // no effect.
                return text_field(c, &ch, 1);
            }
            case 'n': {
                void* dest = va_arg(ap, void*);
                // The argument has been taken by now, so a null pointer skips the store without
                // shifting the arguments that follow.
                if (dest == nullptr) return true;
                const int count = total_ > INT_MAX ? INT_MAX : static_cast<int>(total_);
                if (c.length == 'h')
                    *static_cast<short*>(dest) = static_cast<short>(count);
                else if (c.length == 'l')
                    *static_cast<long*>(dest) = count;
                else
                    *static_cast<int*>(dest) = count;
                return true;
            }
            case 'A':
                return address_field(c, va_arg(ap, const void*));
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G':
                return float_field(c, conv, va_arg(ap, double));
            default:
                // "%%", "%F" and any other character print themselves, padded.
                return text_field(c, &conv, 1);
        }
    }
};

template <class Sink>
int run_engine(Sink& sink, const char* fmt, std::va_list args) {
    std::va_list ap;
    // Engine needs a std::va_list lvalue, but where that type is an array, a parameter of it is
    // really a pointer. The local copy has the true type and also leaves the caller's list
    // untouched.
    va_copy(ap, args);
    const int n = Engine<Sink>(sink).run(fmt, ap);
    va_end(ap);
    return n;
}

}  // namespace lm::fmt
