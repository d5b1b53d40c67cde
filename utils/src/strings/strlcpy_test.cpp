/*
 * Runs the bounded copy and append over sizes below, at and above the needed length, checking the
 * stored text, the returned length and the first byte beyond the bound.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utils/src/strings/strutil.h"

namespace {

TEST(BoundedCopy, StrlcpyTruncatesAndReturnsSourceLength) {
    const struct {
        std::size_t size;
        const char* stored;
    } cases[] = {{4, "abc"}, {1, ""}, {6, "abcde"}, {7, "abcdef"}, {16, "abcdef"}};
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof(buf));
        EXPECT_EQ(lm::strlcpy(buf, "abcdef", c.size), 6u) << c.size;
        EXPECT_STREQ(buf, c.stored) << c.size;
        // Size 16 is the whole buffer, so buf[16] would lie outside it.
        if (c.size < sizeof(buf)) {
            EXPECT_EQ(buf[c.size], '#') << "wrote past size " << c.size;
        }
    }
    char untouched[4] = {'x', 'y', 'z', 'w'};
    EXPECT_EQ(lm::strlcpy(untouched, "abcdef", 0), 6u);
    EXPECT_EQ(std::string(untouched, 4), "xyzw");
}

TEST(BoundedCopy, StrlcatAppendsWithinSize) {
    // "abc" with size 5 has room for one more character, giving "abcd", yet returns the full 6.
    // Size 4 has none, and size 7 fits exactly.
    const struct {
        const char* dst;
        std::size_t size;
        const char* result;
        std::size_t ret;
    } cases[] = {
        {"abc", 5, "abcd", 6}, {"abc", 16, "abcdef", 6}, {"abc", 4, "abc", 6},
        {"", 3, "de", 3},      {"abc", 7, "abcdef", 6},
    };
    for (const auto& c : cases) {
        char buf[16];
        std::memset(buf, '#', sizeof(buf));
        std::strcpy(buf, c.dst);
        EXPECT_EQ(lm::strlcat(buf, "def", c.size), c.ret) << c.dst << " " << c.size;
        EXPECT_STREQ(buf, c.result) << c.dst << " " << c.size;
        if (c.size < sizeof(buf)) {
            EXPECT_EQ(buf[c.size], '#') << "wrote past size " << c.size;
        }
    }
}

TEST(BoundedCopy, StrlcatWithoutTerminatorInSizeLeavesDestination) {
    char buf[8] = {'a', 'b', 'c', 'd', 'e', 'f', 0, 0};
    // No NUL lies in the first three bytes, so the bound itself counts as the destination length
    // and the text stays unchanged.
    EXPECT_EQ(lm::strlcat(buf, "xyz", 3), 3u + 3u);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(lm::strlcat(buf, "xyz", 0), 3u);
}

}  // namespace
