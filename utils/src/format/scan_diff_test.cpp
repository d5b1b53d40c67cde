// Differential test of sscanf against the host C library on integer, string
// and scan-set conversions.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "utils/src/format/format.h"

namespace {

// Inputs within range and the 39-character limit, where both must agree.
const std::vector<std::string> kInputs = {
    "0",         "1",         "-1",
    "+7",        "42",        "  42",
    "\t\n 9",    "123abc",    "-0",
    "007",       "0x1F",      "0X1f",
    "0xg",       "017",       "08",
    "0777",      "ff",        "FF",
    "7fffffff",  "12 34 56",  "-12,34",
    "x",         "",          " ",
    "-",         "+",         "--1",
    "1-2",       "0x",        "0x0x1",
    "abc def",   "a]b-c^d",   "key=value;rest",
    "  leading", "tab\there", "[brackets]",
    "a-z",
};

// Looks at the first conversion only, past any "*", width or length letter: "%*c%c" gives 'c' and
// is true, "%*[ a-z]%s" stops at '[' and is false. A format without "%" is false.
bool starts_with_c_or_s(const char* fmt) {
    const char* p = std::strchr(fmt, '%');
    if (p == nullptr) return false;
    // The span is counted from behind the "%", and the extra 1 steps over the "%" itself: for
    // "%3d%d" it is 1, so p moves by 2 to 'd'.
    p += std::strspn(p + 1, "*0123456789hlL") + 1;
    return *p == 'c' || *p == 's';
}

// T must be exactly the type the conversions store, since nothing checks the pointers passed
// through "...". All three are passed every time, so a format may assign at most three values;
// pointers it does not use are ignored.
template <typename T>
void compare(const char* fmt, const std::vector<std::string>& extra = {}) {
    int failures = 0;
    std::vector<std::string> inputs = kInputs;
    inputs.insert(inputs.end(), extra.begin(), extra.end());
    for (const auto& in : inputs) {
        T ours[3] = {}, host[3] = {};
        const int n = lm::sscanf(in.c_str(), fmt, &ours[0], &ours[1], &ours[2]);
        const int m = std::sscanf(in.c_str(), fmt, &host[0], &host[1], &host[2]);
        // The engine gives -1 only when "%c" or "%s" meets the end of input.
        if (m == EOF && n == 0 && !starts_with_c_or_s(fmt)) continue;
        bool same = n == m;
        // Counts are equal by now, so the first n slots were set on both sides. An n of -1
        // compares nothing.
        for (int i = 0; i < (n > 0 ? n : 0) && same; ++i) same = ours[i] == host[i];
        // Only the first ten mismatches are printed; the check after the loop reports the total.
        if (!same && ++failures <= 10)
            ADD_FAILURE() << fmt << " on \"" << in << "\": ours " << n << " host " << m;
    }
    EXPECT_EQ(failures, 0) << fmt;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"

TEST(ScanDiff, Integers) {
    // ("%2i" and "%2x" of "0x1f" differ: the engine gives a lone trailing x back.)
    for (const char* fmt :
         {"%d", "%i", "%d%d%d", "%i %i %i", "%d,%d", "%3d%d", "%4i%i", "%*d%d", "x%d", "%d x"})
        compare<int>(fmt, {"2147483647", "-2147483648", "-0x80000000", "0x7fffffff"});
    for (const char* fmt : {"%u", "%o", "%x", "%x%x", "%3x%x", "%o%u"}) compare<unsigned>(fmt);
    compare<unsigned>("%u", {"4294967295"});
    compare<unsigned>("%x", {"ffffffff", "0xFFFFFFFF"});
    // Eleven octal digits, 4 * 8^10 - 1, which is the largest 32-bit value.
    compare<unsigned>("%o", {"37777777777"});
    for (const char* fmt : {"%hd", "%hi%hi"}) compare<short>(fmt);
    for (const char* fmt : {"%hx", "%hu"}) compare<unsigned short>(fmt);
    for (const char* fmt : {"%ld", "%li %li"}) compare<long>(fmt);
    for (const char* fmt : {"%lx", "%lu"}) compare<unsigned long>(fmt);
}

// The conversions without a width are bounded only by the input, so `s` must stay longer than the
// longest entry of kInputs plus its terminator.
struct Text {
    char s[48];
    bool operator==(const Text& o) const { return std::strcmp(s, o.s) == 0; }
};

TEST(ScanDiff, StringsAndScanSets) {
    // "]" right after "[" or "[^" is a member, not the end: "[%[^]]]" on "[brackets]" stores
    // "brackets".
    for (const char* fmt : {"%s", "%s%s", "%3s%s", "%[a-z]", "%[^=]=%s", "%[^ ] %[a-z]",
                            "%[]a-c]%s", "%[a-]", "%*[ a-z]%s", "%1[0-9]%s", "[%[^]]]", "%[^\t]"})
        compare<Text>(fmt);
}

TEST(ScanDiff, Characters) {
    // "%c" leaves its destination unterminated; compare the written bytes.
    for (const char* fmt : {"%c", "%c%c%c", " %c", "%*c%c"}) {
        for (const auto& in : kInputs) {
            // The '#' filling exposes stray writes: "%c%c%c" on "42" must leave "42##", and no
            // conversion may touch the fourth byte.
            char ours[4] = {'#', '#', '#', '#'}, host[4] = {'#', '#', '#', '#'};
            const int n = lm::sscanf(in.c_str(), fmt, &ours[0], &ours[1], &ours[2]);
            const int m = std::sscanf(in.c_str(), fmt, &host[0], &host[1], &host[2]);
            EXPECT_EQ(n, m) << fmt << " on \"" << in << "\"";
            EXPECT_EQ(std::memcmp(ours, host, 4), 0) << fmt << " on \"" << in << "\"";
        }
    }
}

#pragma GCC diagnostic pop

}  // namespace
