/*
 * Checks the tag search on hand-built big-endian images, with the expected place of the content
 * given as an offset from the start of the data. One table covers matches, near misses and
 * malformed entries; a second test searches the same bytes under two different lengths.
 */
#include <gtest/gtest.h>

#include "smf/tlvlib/smf_testing.h"
#include "smf/tlvlib/tlvlib.h"

namespace {

using smf_test::words;

struct GetFieldCase {
    const char* what;
    std::vector<std::uint8_t> data;
    std::uint32_t tag;
    bool found;
    std::uint32_t offset;  // of the content, when found
    std::uint32_t length;
};

TEST(GetField, FindsWholeTagWordsWithinTheData) {
    // The first entry takes bytes 0 to 11: 8 of tag and length, 1 of content, 3 of padding. The
    // second starts at 12, so its content is at 20.
    const std::vector<std::uint8_t> two = words({0x100, 1, 0x01000000, 0x01000101, 8, 7, 9});
    const GetFieldCase cases[] = {
        {"first entry", two, 0x100, true, 8, 1},
        {"after a padded entry", two, 0x01000101, true, 20, 8},
        {"low 24 bits are not enough", two, 0x101, false, 0, 0},
        {"absent", two, 0x102, false, 0, 0},
        {"content runs past the data", words({0x100, 9, 1, 2}), 0x100, false, 0, 0},
        {"length wraps when padded", words({0x100, 0xFFFFFFFF, 0x101, 0}), 0x101, false, 0, 0},
        {"header cut short", words({0x100}), 0x100, false, 0, 0},
        {"empty", {}, 0x100, false, 0, 0},
    };
    for (const GetFieldCase& c : cases) {
        // No case expects this value, so a match that leaves the length unwritten fails.
        std::uint32_t len = 12345;
        const std::uint8_t* p =
            get_field(c.data.data(), static_cast<std::uint32_t>(c.data.size()), c.tag, len);
        if (!c.found) {
            EXPECT_EQ(p, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(p - c.data.data(), c.offset) << c.what;
        EXPECT_EQ(len, c.length) << c.what;
    }
}

TEST(GetField, ReadsNothingBeyondTheGivenLength) {
    // A matching entry right behind the given length is not found.
    const std::vector<std::uint8_t> data = words({0x100, 0, 0x101, 4, 5});
    std::uint32_t len = 0;
    // 8 bytes cover just the first header; the second entry ends at 8 + 8 + 4 = 20.
    EXPECT_EQ(get_field(data.data(), 8, 0x101, len), nullptr);
    EXPECT_NE(get_field(data.data(), 20, 0x101, len), nullptr);
}

}  // namespace
