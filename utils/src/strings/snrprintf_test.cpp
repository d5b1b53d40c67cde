/*
 * Checks the returned room for single pieces, then for a chain where each call starts at buf +
 * size - room.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "utils/src/strings/strutil.h"

namespace {

TEST(ChainedFormat, RoomLeftCountsTheTerminator) {
    char buf[10];
    EXPECT_EQ(snrprintf(buf, sizeof(buf), "%s", "abcd"), 6u);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(snrprintf(buf, sizeof(buf), "%s", "abcdefghijkl"), 0u);
    EXPECT_EQ(snrprintf(buf, sizeof(buf), "%s", "abcdefghi"), 1u);  // exactly fills
    EXPECT_EQ(snrprintf(buf, sizeof(buf), "%s", "abcdefghij"), 0u);
    buf[0] = '#';
    EXPECT_EQ(snrprintf(buf, 0, "%s", "x"), 0u);
    EXPECT_EQ(buf[0], '#');
}

TEST(ChainedFormat, PiecesJoinUntilOneDoesNotFit) {
    char buf[12];
    std::size_t size = sizeof(buf);
    std::size_t room = snrprintf(buf, size, "%d", 123);
    // Room is 12 - 3 = 9 here, so this piece starts at offset 3 and leaves 9 - 3 = 6.
    room = snrprintf(buf + size - room, room, "-%s", "ab");
    EXPECT_EQ(room, 6u);
    EXPECT_STREQ(buf, "123-ab");
    room = snrprintf(buf + size - room, room, "%s", "toolong");
    EXPECT_EQ(room, 0u);
    // With room 0 the pointer is one past the buffer, which is valid only because a zero size
    // returns before anything is written.
    room = snrprintf(buf + size - room, room, "%s", "z");
    EXPECT_EQ(room, 0u);
    // The piece that did not fit keeps the text terminated inside the buffer.
    EXPECT_LT(std::strlen(buf), sizeof(buf));
    EXPECT_EQ(std::string(buf, 6), "123-ab");
}

}  // namespace
