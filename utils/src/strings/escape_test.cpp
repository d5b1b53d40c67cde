/*
 * Checks the escape mapping one character at a time, then whole strings rewritten in place,
 * including null input and a lone trailing backslash.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "utils/src/strings/strutil.h"

namespace {

TEST(Escapes, EachEscapeLetterMapsToItsCharacter) {
    const struct {
        char in, out;
    } cases[] = {{'0', '\0'}, {'\\', '\\'}, {'a', 7},  {'b', 8},   {'f', 12},  {'n', 10},
                 {'r', 13},   {'t', 9},     {'v', 11}, {'x', 'x'}, {'"', '"'}, {'N', 'N'}};
    for (const auto& c : cases) EXPECT_EQ(getEscapedChar(c.in), c.out) << c.in;
}

TEST(Escapes, TranslateRewritesInPlace) {
    const struct {
        const char* in;
        // In "\\\\n" the first backslash consumes the second, so the n stays a plain letter.
        // "ab\\0cd" compares equal to "ab" because the translated NUL ends the string early.
        const char* out;
    } cases[] = {
        {"a\\tb", "a\tb"}, {"plain", "plain"}, {"\\x", "x"}, {"ab\\0cd", "ab"}, {"abc\\", "abc"},
        {"\\\\n", "\\n"},  {"\\r\\n", "\r\n"}, {"", ""},     {"\\", ""},
    };
    for (const auto& c : cases) {
        // Bytes after the terminator show whether the scan stopped in time.
        char buf[32];
        std::memset(buf, '#', sizeof(buf));
        std::memcpy(buf, c.in, std::strlen(c.in) + 1);
        EXPECT_EQ(translateEscapeSequences(buf), 1);
        EXPECT_STREQ(buf, c.out) << c.in;
        EXPECT_EQ(buf[std::strlen(c.in) + 1], '#') << c.in;
    }
    EXPECT_EQ(translateEscapeSequences(nullptr), 1);
}

}  // namespace
