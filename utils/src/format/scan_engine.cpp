// The input engine: scanf conventions over three character functions.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "utils/src/format/format.h"

namespace lm {
namespace {

// Maps an undecided base (0) to decimal.
constexpr unsigned char basefix[17] = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Longest number text collected; the buffer adds the terminator.
constexpr int kMaxNumber = 39;

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The 99 for a non-digit is above every base in use, so a caller needs just one test,
// digit_value(c) < base, to reject both foreign characters and digits too large for the base.
int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

struct Directive {
    bool suppress = false;
    int width = 0;  // 0: none
    char length = 0;
};

// One object serves one scan, since its counters start at 0 and are not reset. run() walks the
// format and hands each conversion to a method that returns false to end the scan and true to go
// on. Methods decide on peek() and call get() only for a character they accept, so a rejected one
// stays in the input for the next directive.
class Scanner {
  public:
    Scanner(PeekFn peek, GetFn get, UngetFn unget, void* context)
        : peek_(peek), get_(get), unget_(unget), context_(context) {}

    int run(const char* fmt, std::va_list& ap);

  private:
    PeekFn peek_;
    GetFn get_;
    UngetFn unget_;
    void* context_;
    // Characters read minus those given back; "%n" stores this value.
    long consumed_ = 0;
    int assigned_ = 0;

    int peek() { return peek_(context_); }
    int get() {
        const int c = get_(context_);
        // End of input is negative and must not count, or a later "%n" would be too high.
        if (c >= 0) ++consumed_;
        return c;
    }
    // The argument has to be the character read last: the string source compares it with its
    // buffer and stops on a mismatch.
    void unget(int c) {
        unget_(c, context_);
        --consumed_;
    }
    void skip_space() {
        while (is_space(peek())) get();
    }

    bool collect_number(const Directive& d, char conv, char* buf, int& base);
    bool number(const Directive& d, char conv, std::va_list& ap);
    bool chars(const Directive& d, std::va_list& ap);
    bool string(const Directive& d, std::va_list& ap);
    bool scanset(const Directive& d, const unsigned char* table, std::va_list& ap);
};

// Collects sign, prefix and digits into buf; false when no digit came.
bool Scanner::collect_number(const Directive& d, char conv, char* buf, int& base) {
    // The width covers sign and prefix as well as digits. "%3i" on "0x1f" collects "0x1", giving
    // 1, and leaves the "f".
    const int limit = d.width > 0 && d.width < kMaxNumber ? d.width : kMaxNumber;
    base = conv == 'i' ? 0 : conv == 'o' ? 8 : (conv == 'x' || conv == 'p') ? 16 : 10;
    int n = 0, ndigits = 0;
    bool x_pending = false;  // an "x" that still waits for its first hex digit
    int c = peek();
    // The sign needs no limit check because the limit is at least 1. With "%1d" on "-5" it uses up
    // the whole width, the loop never runs and the conversion fails.
    if (c == '+' || c == '-') buf[n++] = static_cast<char>(get());
    while (n < limit) {
        c = peek();
        if (c < 0) break;
        // "%i" takes an x right after a first digit 0 (a sign may precede it);
        // "%x" and "%p" only as the second character of the text.
        const bool x_fits =
            conv == 'i' ? ndigits == 1 && buf[n - 1] == '0' : base == 16 && n == 1 && buf[0] == '0';
        if (x_fits && (c == 'x' || c == 'X')) {
            base = 16;
            x_pending = true;
        } else if (digit_value(c) < (base == 0 ? 10 : base)) {
            // For "%i" the first digit settles the base: 0 means octal unless an x follows at
            // once, anything else decimal. "019" therefore yields 1 and leaves the "9".
            if (base == 0) base = c == '0' ? 8 : 10;
            ++ndigits;
            x_pending = false;
        } else {
            break;
        }
        buf[n++] = static_cast<char>(get());
    }
    if (ndigits == 0) {
        // Without a digit the text can hold nothing but a sign, as an x is accepted only after a
        // 0. One give-back thus restores the input completely.
        if (n > 0) unget(static_cast<unsigned char>(buf[n - 1]));
        return false;
    }
    // In "0x" followed by no hex digit the x returns to the input and the text is just "0", which
    // is 0 in base 16 too.
    if (x_pending) unget(static_cast<unsigned char>(buf[--n]));
    buf[n] = '\0';
    base = basefix[base];
    return true;
}

// Values beyond 32 bits saturate as the target's 32-bit strtol/strtoul would.
int to_int32(long v) {
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// strtoul negates a signed text in the full width of long, so the 32-bit range is tested on the
// magnitude. With a 64-bit long, "-4294967295" has magnitude 4294967295, which fits, and yields 1;
// "-4294967296" does not fit and yields UINT_MAX.
unsigned to_uint32(const char* text, unsigned long r, bool range_error) {
    if (range_error) return UINT_MAX;
    const char* p = text;
    while (*p == ' ') ++p;
    if (*p == '-') {
        const unsigned long magnitude = 0UL - r;
        return magnitude > UINT_MAX ? UINT_MAX : static_cast<unsigned>(0UL - magnitude);
    }
    return r > UINT_MAX ? UINT_MAX : static_cast<unsigned>(r);
}

bool Scanner::number(const Directive& d, char conv, std::va_list& ap) {
    char buf[kMaxNumber + 1];
    int base;
    if (!collect_number(d, conv, buf, base)) return false;
    // A suppressed number uses up input but takes no pointer from the list and is not counted.
    if (d.suppress) return true;
    void* dest = va_arg(ap, void*);
    // strtoul sets errno on overflow but does not clear it on success, so an old ERANGE would pass
    // for a new one.
    errno = 0;
    if (conv == 'd' || conv == 'i') {
        const long v = std::strtol(buf, nullptr, base);
        if (d.length == 'l')
            *static_cast<long*>(dest) = v;
        else if (d.length == 'h')
            *static_cast<short*>(dest) = static_cast<short>(to_int32(v));
        else
            *static_cast<int*>(dest) = to_int32(v);
    } else {
        const unsigned long r = std::strtoul(buf, nullptr, base);
        const bool range_error = errno == ERANGE;
        if (conv == 'p')
            *static_cast<void**>(dest) = reinterpret_cast<void*>(static_cast<std::uintptr_t>(r));
        else if (d.length == 'l')
            *static_cast<unsigned long*>(dest) = r;
        else if (d.length == 'h')
            *static_cast<unsigned short*>(dest) =
                static_cast<unsigned short>(to_uint32(buf, r, range_error));
        else
            *static_cast<unsigned*>(dest) = to_uint32(buf, r, range_error);
    }
    ++assigned_;
    return true;
}

bool Scanner::chars(const Directive& d, std::va_list& ap) {
    // Failing before va_arg lets run() tell an exhausted input from a match; it reports -1 if
    // nothing was assigned yet.
    if (peek() < 0) return false;
    char* dest = d.suppress ? nullptr : va_arg(ap, char*);
    const int want = d.width > 0 ? d.width : 1;
    for (int i = 0; i < want; ++i) {
        // Input that ends early still succeeds: "%5c" on "ab" stores two characters. No terminator
        // is added, so the caller must know the length.
        const int c = peek();
        if (c < 0) break;
        get();
        if (dest) dest[i] = static_cast<char>(c);
    }
    if (dest) ++assigned_;
    return true;
}

bool Scanner::string(const Directive& d, std::va_list& ap) {
    if (peek() < 0) return false;
    char* dest = d.suppress ? nullptr : va_arg(ap, char*);
    int n = 0;
    // The width is tested before peeking, and the end of input before is_space. A destination
    // needs room for the terminator too, so "%3s" writes up to four bytes.
    for (int c; (d.width == 0 || n < d.width) && (c = peek()) >= 0 && !is_space(c); ++n) {
        get();
        if (dest) dest[n] = static_cast<char>(c);
    }
    if (dest) {
        dest[n] = '\0';
        ++assigned_;
    }
    return true;
}

bool Scanner::scanset(const Directive& d, const unsigned char* table, std::va_list& ap) {
    int c = peek();
    // The sign test has to come first because c indexes the table. At least one member is
    // required; an empty match fails and stores nothing.
    if (c < 0 || !table[c]) return false;
    char* dest = d.suppress ? nullptr : va_arg(ap, char*);
    int n = 0;
    for (; (d.width == 0 || n < d.width) && (c = peek()) >= 0 && table[c]; ++n) {
        get();
        if (dest) dest[n] = static_cast<char>(c);
    }
    if (dest) {
        dest[n] = '\0';
        ++assigned_;
    }
    return true;
}

int Scanner::run(const char* f, std::va_list& ap) {
    while (*f != '\0') {
        // One white space character in the format matches any amount in the input, including none.
        if (is_space(static_cast<unsigned char>(*f))) {
            ++f;
            skip_space();
            continue;
        }
        if (*f != '%' || f[1] == '%') {
            // A literal ("%%" included) must be the very next input character.
            const char want = *f;
            f += *f == '%' ? 2 : 1;
            if (peek() != static_cast<unsigned char>(want)) return assigned_;
            get();
            continue;
        }
        ++f;
        Directive d;
        if (*f == '*') d.suppress = true, ++f;
        while (*f >= '0' && *f <= '9') {
            // Once the width reaches INT_MAX / 10, further digits are skipped instead of added, so
            // the multiplication cannot overflow.
            if (d.width < INT_MAX / 10) d.width = d.width * 10 + (*f - '0');
            ++f;
        }
        if (*f == 'h' || *f == 'l' || *f == 'L') d.length = *f++;
        const char conv = *f;
        if (conv == '\0') break;
        ++f;

        // "%c" and "%[" are handled ahead of skip_space() because white space is data to them.
        if (conv == 'c') {
            if (!chars(d, ap)) return assigned_ == 0 ? -1 : assigned_;
            continue;
        }
        if (conv == '[') {
            unsigned char table[256];
            // The returned pointer is just behind the closing "]", where the format goes on.
            f = compute_scanset(table, f);
            if (!scanset(d, table, ap)) return assigned_;
            continue;
        }
        skip_space();
        switch (conv) {
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'p':
                if (!number(d, conv, ap)) return assigned_;
                break;
            case 's':
                // Only "%s" and "%c" turn an early end of input into -1; a number or scan set that
                // finds no input returns the count, even 0.
                if (!string(d, ap)) return assigned_ == 0 ? -1 : assigned_;
                break;
            case 'n':
                // "%n" reads no input of its own and leaves assigned_ alone, so it does not show
                // in the result.
                if (!d.suppress) {
                    void* dest = va_arg(ap, void*);
                    if (d.length == 'h')
                        *static_cast<short*>(dest) = static_cast<short>(consumed_);
                    else if (d.length == 'l')
                        *static_cast<long*>(dest) = consumed_;
                    else
                        *static_cast<int*>(dest) = static_cast<int>(consumed_);
                }
                break;
            case 'a':
            case 'A':
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                // No floating conversions. The caller passed a float pointer
                // for this one; scanning on would pair later conversions
                // with the wrong pointers.
                return assigned_;
            default:
                break;  // assigns nothing, takes nothing
        }
    }
    return assigned_;
}

}  // namespace

int _vsInFmt(PeekFn peek, GetFn get, UngetFn unget, void* context, const char* fmt,
             std::va_list args) {
    std::va_list ap;
    // run() takes the list by reference. Where va_list is an array type, the parameter has decayed
    // to a pointer and could not bind, while the local copy can.
    va_copy(ap, args);
    const int n = Scanner(peek, get, unget, context).run(fmt, ap);
    va_end(ap);
    return n;
}

}  // namespace lm
