// Board description text of the platProc peer.
#include "peers/plat_proc/plat_proc.h"

#include <gtest/gtest.h>

namespace {

// The comment line and the empty line must be skipped without an error, and the hexadecimal value
// shows that the base follows the prefix.
TEST(PlatBoardText, LinesSetTheirFields) {
    peers::PlatBoard b;
    std::string error;
    ASSERT_TRUE(peers::parse_board(
        "# a board\nboard_type 11\nsystem_name node\n\nslot 7\ncycles_per_usec 0x42\n"
        "part_number 510002900\ntemp2 55\n",
        &b, &error))
        << error;
    EXPECT_EQ(b.board_type, 11u);
    EXPECT_EQ(b.system_name, "node");
    EXPECT_EQ(b.slot, 7);
    EXPECT_EQ(b.cycles_per_usec, 0x42u);
    EXPECT_EQ(b.part_number, "510002900");
    EXPECT_EQ(b.temps[2], 55);
}

// Each text breaks one rule: range, missing value, unknown key, zero where it is not allowed,
// index, sign or length.
TEST(PlatBoardText, BadLinesAreRefusedWithTheirNumber) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"slot 32\n", "line 1"},
        {"board_type\n", "line 1"},
        {"ok 1\n", "line 1"},
        {"slot 1\ncycles_per_usec 0\n", "line 2"},
        {"temp9 1\n", "line 1"},
        {"slot -1\n", "line 1"},
        {"part_number 12345678901\n", "line 1"},
    };
    for (const auto& c : cases) {
        peers::PlatBoard b;
        std::string error;
        EXPECT_FALSE(peers::parse_board(c.text, &b, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // The text "slot 1\ncycles_per_usec 0\n" matters most here: its first line is good, yet
        // the slot must still be -1 because the second line fails.
        EXPECT_EQ(b.slot, -1) << "defaults kept for " << c.text;
    }
}

}  // namespace
