// Differential test of the output engine against the host C library over
// generated formats, for the conversions that are meant to agree.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "utils/src/format/format.h"

namespace {

// "%" + flags + width + precision + length + conversion.
std::vector<std::string> conversion_formats(const char* flag_set,
                                            const std::vector<std::string>& widths,
                                            const std::vector<std::string>& precisions,
                                            const std::vector<std::string>& convs) {
    std::vector<std::string> out;
    const std::size_t nflags = std::strlen(flag_set);
    // Each bit of mask stands for one flag, so every subset is generated, with flags in flag_set
    // order. Five flags, four widths, five precisions and two conversions give 32 * 4 * 5 * 2 =
    // 1280 formats.
    for (unsigned mask = 0; mask < (1u << nflags); ++mask) {
        std::string flags;
        for (std::size_t i = 0; i < nflags; ++i)
            if (mask & (1u << i)) flags += flag_set[i];
        for (const auto& w : widths)
            for (const auto& p : precisions)
                for (const auto& c : convs) out.push_back("%" + flags + w + p + c);
    }
    return out;
}

// Compares both engines on every format; reports the first few differences.
template <typename T, typename Skip>
void compare(const std::vector<std::string>& fmts, const std::vector<T>& values, Skip skip) {
    int checked = 0, failures = 0;
    for (const auto& f : fmts) {
        // The brackets make leading and trailing padding visible in a failure message.
        const std::string fmt = "<" + f + ">";
        for (const T& v : values) {
            if (skip(f, v)) continue;
            char ours[256], host[256];
            const int n = lm::snprintf(ours, sizeof ours, fmt.c_str(), v);
            const int m = std::snprintf(host, sizeof host, fmt.c_str(), v);
            ++checked;
            // Both the returned length and the text have to match.
            if (n != m || std::strcmp(ours, host) != 0) {
                // Messages stop after 20, but failures keeps counting, so the total below stays
                // right.
                if (++failures <= 20)
                    ADD_FAILURE() << fmt << " of " << v << ": ours \"" << ours << "\" host \""
                                  << host << "\"";
            }
        }
    }
    EXPECT_EQ(failures, 0) << "of " << checked;
    // Guards against a skip predicate that rejects nearly everything: on average more than one
    // value per format must really be compared.
    EXPECT_GT(checked, static_cast<int>(fmts.size()));
}

const std::vector<std::string> kWidths = {"", "1", "6", "14"};
const std::vector<std::string> kIntPrecisions = {"", ".0", ".1", ".3", ".10"};

// A zero with precision 0 prints nothing here, while C keeps its padding
// (and "#o" its 0).
bool zero_with_precision_zero(const std::string& f, long v) {
    // The substring test is enough, as none of the other precisions in kIntPrecisions contains
    // ".0".
    return v == 0 && f.find(".0") != std::string::npos;
}

TEST(FormatDiff, SignedIntegers) {
    // INT_MIN is here because its magnitude does not fit an int, so a plain negation would
    // overflow.
    const std::vector<int> values = {0, 1, -1, 7, -42, 255, 4096, 123456, INT_MAX, INT_MIN};
    compare(conversion_formats("-+ 0#", kWidths, kIntPrecisions, {"d", "i"}), values,
            [](const std::string& f, int v) { return zero_with_precision_zero(f, v); });
    // Beyond 32 bits where long has 64.
    const std::vector<long> longs = {0,        -1,
                                     LONG_MAX, LONG_MIN,
                                     static_cast<long>(std::int64_t{1} << 40),
                                     static_cast<long>(-(std::int64_t{1} << 33))};
    compare(conversion_formats("-+ 0", kWidths, kIntPrecisions, {"ld", "li"}), longs,
            zero_with_precision_zero);
}

TEST(FormatDiff, UnsignedIntegers) {
    const std::vector<unsigned> values = {0,      1,       7,       8,          255,
                                          0xFFFF, 0x10000, 0x12345, 0xDEADBEEF, UINT_MAX};
    compare(conversion_formats("-+ 0#", kWidths, kIntPrecisions,
                               {"u", "o", "x", "X", "hu", "ho", "hx", "hX"}),
            values, [](const std::string& f, unsigned v) {
                const bool h = f.find('h') != std::string::npos;
                // With "h" the engine sees only the low 16 bits, so 0x10000 counts as a zero here
                // and has to be skipped for precision 0 as well.
                return zero_with_precision_zero(f, h ? v & 0xFFFF : v);
            });
    const std::vector<unsigned long> longs = {0, 1, ULONG_MAX, 1UL << (sizeof(long) * 8 - 1),
                                              static_cast<unsigned long>(0x123456789ABCDEFULL)};
    compare(conversion_formats("-0#", kWidths, kIntPrecisions, {"lu", "lo", "lx", "lX"}), longs,
            [](const std::string& f, unsigned long v) {
                // The cast may turn large values negative, which is harmless: only 0 itself maps
                // to 0.
                return zero_with_precision_zero(f, static_cast<long>(v));
            });
}

TEST(FormatDiff, StringsCharsAndPercent) {
    // The last string has 17 characters, longer than the widest field of 14, so the case of no
    // padding is covered along with truncation by precision.
    const std::vector<const char*> strings = {"", "a", "hello", "hello, wide world"};
    compare(conversion_formats("-", kWidths, {"", ".0", ".1", ".5", ".30"}, {"s"}), strings,
            [](const std::string&, const char*) { return false; });
    const std::vector<int> chars = {'a', ' ', '%', 0x7E};
    compare(conversion_formats("-", kWidths, {""}, {"c"}), chars,
            [](const std::string&, int) { return false; });

    char ours[64], host[64];
    const char* fmt = "100%% %*d|%-*d|%.*d|%.*s";
    // Each "*" takes an int before the value it applies to. The expected text is "100%    42|7
    // |009|xy".
    lm::snprintf(ours, sizeof ours, fmt, 5, 42, 4, 7, 3, 9, 2, "xyz");
    std::snprintf(host, sizeof host, fmt, 5, 42, 4, 7, 3, 9, 2, "xyz");
    EXPECT_STREQ(ours, host);
}

// Shortest decimal digits of v (no sign, no point) and its decimal exponent.
struct Shortest {
    std::string digits;
    int exponent;
};
// Tries 1 to 17 significant digits and stops at the first text that reads back as the same double.
// For 0.25, "2e-01" fails and "2.5e-01" succeeds, giving digits "25" and exponent -1. Seventeen
// digits identify any finite double, so the loop ends with a usable text.
Shortest shortest_uncached(double v) {
    char buf[64];
    for (int prec = 0; prec < 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*e", prec, std::fabs(v));
        if (std::strtod(buf, nullptr) == std::fabs(v)) break;
    }
    Shortest s{};
    const char* e = std::strchr(buf, 'e');
    for (const char* p = buf; p < e; ++p)
        if (*p != '.') s.digits += *p;
    while (s.digits.size() > 1 && s.digits.back() == '0') s.digits.pop_back();
    s.exponent = std::atoi(e + 1);
    return s;
}
const Shortest& shortest(double v) {
    // The same values return for every format, and the search above is slow. References into a
    // std::map survive later insertions, so returning one is sound.
    static std::map<double, Shortest> cache;
    auto it = cache.find(v);
    if (it == cache.end()) it = cache.emplace(v, shortest_uncached(v)).first;
    return it->second;
}

// Whether a floating conversion is one the engine is meant to agree on: at
// most 15 significant digits printed (the engine generates 16), no exact tie
// at the cut (the engine rounds 5 up), and no "g" whose rounding reaches the
// next power of ten (the engine picks its style before rounding).
bool float_agrees(const std::string& f, double v) {
    const char conv = f.back();
    const auto dot = f.find('.');
    // A missing precision means 6, as in C.
    const int P = dot == std::string::npos ? 6 : std::atoi(f.c_str() + dot + 1);
    if (v == 0) return true;
    const Shortest s = shortest(v);
    const int len = static_cast<int>(s.digits.size());
    // Values such as 1.0 / 3 and M_PI need 16 digits to read back, so they are left out for every
    // format.
    if (len > 15) return false;
    int keep;  // significant digits kept before the cut
    if (conv == 'e' || conv == 'E') {
        keep = P + 1;
        if (keep > 15) return false;
    } else if (conv == 'f') {
        // Digits before the point plus P after it. For 0.25 with "%.1f" this is -1 + 1 + 1 = 1. It
        // goes negative when the cut lies before the first nonzero digit.
        keep = s.exponent + 1 + P;
        // Below 1 the leading "0" counts as a generated digit too.
        const int generated = s.exponent >= 0 ? keep : 1 + std::max(0, keep);
        if (generated > 15) return false;
    } else {
        // "g" treats precision 0 as 1.
        keep = std::max(P, 1);
        if (keep > 15) return false;
        char a[64], b[64];
        std::snprintf(a, sizeof a, "%.*e", keep - 1, v);
        std::snprintf(b, sizeof b, "%.16e", v);
        // Differing exponents mean that rounding carried into the next power of ten: 99.99 at two
        // digits becomes 1.0e+02, while the near-exact text has e+01.
        if (std::strcmp(std::strchr(a, 'e'), std::strchr(b, 'e')) != 0) return false;
    }
    // A tie exists when the cut removes exactly one digit and it is a 5. 0.25 with "%.1f" keeps
    // "2" and drops "5"; 0.5 with "%.0f" keeps nothing, so keep is 0 and still counts.
    const bool tie =
        keep >= 0 && keep == len - 1 && s.digits[static_cast<std::size_t>(keep)] == '5';
    return !tie;
}

TEST(FormatDiff, FloatingPoint) {
    std::vector<double> values = {0.0, 0.5, 1.0, 0.1, 0.25, 0.3, 2.5, 9.5, 99.99, 1.0 / 3, M_PI};
    // Twelve mantissas with fifteen powers of ten, each in both signs. They mix short and long
    // digit strings, trailing 5s and runs of 9s that carry when rounded.
    const long mantissas[] = {1, 5, 9, 12, 25, 99, 123, 1001, 31416, 999999, 1234567, 99999995};
    for (long m : mantissas)
        for (int k = -24; k <= 20; k += 3) {
            // From decimal text, so that the shortest digits are m's.
            const std::string text = std::to_string(m) + "e" + std::to_string(k);
            const double v = std::strtod(text.c_str(), nullptr);
            values.push_back(v);
            values.push_back(-v);
        }
    // The predicate is inverted because compare wants to know what to skip, while float_agrees
    // says what to keep.
    compare(conversion_formats("-+ 0#", {"", "12"}, {"", ".0", ".1", ".2", ".4", ".9"},
                               {"e", "E", "f", "g", "G"}),
            values, [](const std::string& f, double v) { return !float_agrees(f, v); });
}

}  // namespace
