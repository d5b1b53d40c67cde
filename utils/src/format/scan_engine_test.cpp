// The input engine's own behaviour: number collection, its limits, "%c",
// "%s", "%n", results and the conversions it lacks.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "utils/src/format/format.h"

namespace {

TEST(ScanEngine, NumberCollection) {
    struct Case {
        const char* text;
        const char* fmt;
        int result;
        int value;
        const char* rest;  // what the next "%s" reads
    };
    const Case cases[] = {
        {"0x", "%i", 1, 0, "x"},  // a trailing x is given back
        {"0x1f z", "%i", 1, 31, "z"},
        {"0X1F z", "%x", 1, 31, "z"},
        {"017 z", "%i", 1, 15, "z"},
        {"019", "%i", 1, 1, "9"},  // octal stops at 9
        {"08", "%i", 1, 0, "8"},
        {"10x5", "%x", 1, 16, "x5"},   // "0x" only as the first two characters
        {"-0x10", "%x", 1, 0, "x10"},  // ... so not behind a sign
        {"-0x10", "%i", 1, -16, ""},   // "%i" takes it after a first digit 0
        {"0x", "%x", 1, 0, "x"},
        {"-", "%d", 0, -7, "-"},  // a lone sign is given back
        {"+z", "%d", 0, -7, "+z"},
        {"", "%d", 0, -7, ""},
        {"   42abc", "%d", 1, 42, "abc"},
        {"12345", "%3d", 1, 123, "45"},
        {"-5", "%1d", 0, -7, "-5"},
        {"0x1f", "%2i", 1, 0, "x1f"},
        {"0x1f", "%3i", 1, 1, "f"},
        {"777", "%o", 1, 511, ""},
        {"99999999999", "%d", 1, INT_MAX, ""},  // saturates as a 32-bit strtol
        {"-99999999999", "%d", 1, INT_MIN, ""},
        {"4294967296", "%u", 1, -1, ""},
        {"-1", "%u", 1, -1, ""},
        {"-4294967295", "%u", 1, 1, ""},
        {"-4294967296", "%u", 1, -1, ""},
    };
    for (const auto& c : cases) {
        int v = -7;
        char rest[16] = "";
        const std::string fmt = std::string(c.fmt) + "%s";
        const int n = lm::sscanf(c.text, fmt.c_str(), &v, rest);
        EXPECT_EQ(n >= 1 ? 1 : 0, c.result) << c.text << " " << c.fmt;
        EXPECT_EQ(v, c.value) << c.text << " " << c.fmt;
        if (c.result == 1) {
            EXPECT_STREQ(rest, c.rest) << c.text << " " << c.fmt;
        }
    }
}

TEST(ScanEngine, AtMost39CharactersPerNumber) {
    const std::string digits = std::string(38, '0') + "12345";  // 43 characters
    int v = 0, w = 0;
    EXPECT_EQ(lm::sscanf(digits.c_str(), "%d%d", &v, &w), 2);
    EXPECT_EQ(v, 1);  // 38 zeros and "1"
    EXPECT_EQ(w, 2345);
    const std::string signed_digits = "-" + std::string(37, '0') + "42";
    EXPECT_EQ(lm::sscanf(signed_digits.c_str(), "%d%d", &v, &w), 2);
    EXPECT_EQ(v, -4);
    EXPECT_EQ(w, 2);
}

TEST(ScanEngine, Lengths) {
    short h = 0;
    long l = 0;
    unsigned long ul = 0;
    unsigned short uh = 0;
    void* p = nullptr;
    // Values beyond 32 bits where long and pointers have 64.
    constexpr bool kWide = sizeof(long) == 8 && sizeof(void*) == 8;
    EXPECT_EQ(lm::sscanf(kWide ? "70000 -9000000000 ffffffffff 65537 deadbeef12"
                               : "70000 -2000000000 fffffff0 65537 deadbee0",
                         "%hd %ld %lx %hu %p", &h, &l, &ul, &uh, &p),
              5);
    EXPECT_EQ(h, static_cast<short>(70000));
    EXPECT_EQ(l, kWide ? static_cast<long>(-9000000000LL) : -2000000000L);
    EXPECT_EQ(ul, kWide ? static_cast<unsigned long>(0xffffffffffULL) : 0xfffffff0UL);
    EXPECT_EQ(uh, 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p),
              kWide ? static_cast<std::uintptr_t>(0xdeadbeef12ULL) : 0xdeadbee0u);
    // A short store leaves its neighbour alone.
    struct {
        short s, guard;
    } pair{0, 0x5a5a};
    EXPECT_EQ(lm::sscanf("-3", "%hd", &pair.s), 1);
    EXPECT_EQ(pair.s, -3);
    EXPECT_EQ(pair.guard, 0x5a5a);
}

TEST(ScanEngine, CharactersAndStrings) {
    char c[8];
    std::memset(c, '#', sizeof c);
    EXPECT_EQ(lm::sscanf(" abc", "%c", c), 1);  // no white space skipped
    EXPECT_EQ(c[0], ' ');
    EXPECT_EQ(c[1], '#');
    EXPECT_EQ(lm::sscanf("abcdef", "%3c", c), 1);
    EXPECT_EQ(std::string(c, 4), "abc#");  // no terminator
    char s[8], t[8];
    EXPECT_EQ(lm::sscanf("  hello\tworld", "%s%s", s, t), 2);
    EXPECT_STREQ(s, "hello");
    EXPECT_STREQ(t, "world");
    EXPECT_EQ(lm::sscanf("abcdefgh", "%3s%s", s, t), 2);
    EXPECT_STREQ(s, "abc");
    EXPECT_STREQ(t, "defgh");
}

TEST(ScanEngine, Results) {
    int a = 0, b = 0;
    char s[8];
    EXPECT_EQ(lm::sscanf("", "%d", &a), 0);
    EXPECT_EQ(lm::sscanf("", "%s", s), -1);
    EXPECT_EQ(lm::sscanf("   ", "%s", s), -1);
    EXPECT_EQ(lm::sscanf("", "%c", s), -1);
    EXPECT_EQ(lm::sscanf("5", "%d%s", &a, s), 1);  // end of input after an assignment
    EXPECT_EQ(lm::sscanf("", "x%s", s), 0);        // the literal fails first
    EXPECT_EQ(lm::sscanf("1,2", "%d,%d", &a, &b), 2);
    EXPECT_EQ(lm::sscanf("1 ,2", "%d,%d", &a, &b), 1);  // literals skip no white space
    EXPECT_EQ(lm::sscanf("1 ,2", "%d ,%d", &a, &b), 2);
    EXPECT_EQ(lm::sscanf("50%x", "%d%%x", &a), 1);
    EXPECT_EQ(lm::sscanf("1 2", "%*d %d", &a), 1);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(lm::sscanf("", "%[a]", s), 0);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    EXPECT_EQ(lm::sscanf("7", "%q%d", &a), 1) << "an unknown conversion takes nothing";
#pragma GCC diagnostic pop
    EXPECT_EQ(a, 7);
}

TEST(ScanEngine, FloatingConversionEndsTheScan) {
    int a = 0, b = -1;
    float f = 0;
    EXPECT_EQ(lm::sscanf("1 2.5 3", "%d %f %d", &a, &f, &b), 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, -1);
}

TEST(ScanEngine, CountOfConsumedCharacters) {
    int a = 0, n = -1, m = -1;
    short hn = -1;
    EXPECT_EQ(lm::sscanf("  12 ab", "%d%n %hn%*s%n", &a, &n, &hn, &m), 1);
    EXPECT_EQ(n, 5) << "white space is skipped before %n";
    EXPECT_EQ(hn, 5);
    EXPECT_EQ(m, 7);
}

}  // namespace
