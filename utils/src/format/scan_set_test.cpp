// Scan sets: membership tables and where the format continues.
#include <gtest/gtest.h>

#include <string>

#include "utils/src/format/format.h"

namespace {

// Lists the members in ascending byte order, which is why the set "a-]" is expected as "-a". Byte
// 0 is left out, as the tests compare text.
std::string members(const unsigned char* table) {
    std::string s;
    for (int c = 1; c < 256; ++c)
        if (table[c]) s += static_cast<char>(c);
    return s;
}

// Walks the bytes in the same order as members(), so the two strings can be compared directly for
// inverted sets.
std::string all_but(const std::string& out) {
    std::string s;
    for (int c = 1; c < 256; ++c)
        if (out.find(static_cast<char>(c)) == std::string::npos) s += static_cast<char>(c);
    return s;
}

TEST(ScanSet, Tables) {
    struct Case {
        const char* set;  // format text after "["
        std::string want;
        const char* rest;
    };
    const Case cases[] = {
        {"abc]x", "abc", "x"},
        {"]a]x", "]a", "x"},  // the first character is a member even when "]"
        {"a-]x", "-a", "x"},  // "-" before "]" is a member
        {"-a]", "-a", ""},
        {"a-d]", "abcd", ""},
        {"d-a]", "-ad", ""},  // a falling range is three members
        {"a-a]", "a", ""},
        {"0-9a-f]", "0123456789abcdef", ""},
        {"]-a]", "]^_`a", ""},
        {"^a-c]x", all_but("abc"), "x"},
        {"^]]", all_but("]"), ""},
        {"abc", "abc", ""},  // unterminated: ends with the format
        {"", "", ""},
        {"^", all_but(""), ""},
    };
    for (const auto& c : cases) {
        unsigned char table[256];
        const char* end = lm::compute_scanset(table, c.set);
        EXPECT_EQ(members(table), c.want) << c.set;
        EXPECT_STREQ(end, c.rest) << c.set;
    }
    unsigned char high[256];
    lm::compute_scanset(high, "\xf0-\xff]");
    // 0xf0 to 0xff are 16 bytes; the count holds only if the range is built from unsigned values.
    EXPECT_EQ(members(high).size(), 16u);
}

TEST(ScanSet, Scanning) {
    char a[16], b[16];
    EXPECT_EQ(lm::sscanf("]a]b", "%[]a]%s", a, b), 2);
    EXPECT_STREQ(a, "]a]");
    EXPECT_STREQ(b, "b");
    // A "-" right before the "]" is an ordinary member, so the first conversion runs through
    // "a-a-" and stops at "b".
    EXPECT_EQ(lm::sscanf("a-a-b", "%[a-]%s", a, b), 2);
    EXPECT_STREQ(a, "a-a-");
    EXPECT_STREQ(b, "b");
    // The blanks in the format do the skipping here: one passes the space before "=", the other
    // the space before "value", which "%[a-z]" would reject.
    EXPECT_EQ(lm::sscanf("key = value", "%[^ =] = %[a-z]", a, b), 2);
    EXPECT_STREQ(a, "key");
    EXPECT_STREQ(b, "value");
    EXPECT_EQ(lm::sscanf("  x", "%[x]", a), 0) << "no white space is skipped";
    EXPECT_EQ(lm::sscanf("xxxxy", "%3[x]%s", a, b), 2);
    EXPECT_STREQ(a, "xxx");
    EXPECT_STREQ(b, "xy");
}

}  // namespace
