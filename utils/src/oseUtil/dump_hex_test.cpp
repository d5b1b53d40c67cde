/*
 * Checks the hex dump and the ten-column text dump against exact expected strings. Output goes
 * through dumptest::collect, and dumptest::take hands back what has gathered and empties it, so
 * each check starts with a take that drops leftovers. The hex cases read a constant array in this
 * file, while the text dump needs kernel memory and therefore runs inside a process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel.h"
#include "utils/src/oseUtil/dump_testing.h"
#include "utils/src/oseUtil/dumps.h"

namespace {

// Aligned to 16 so that unit rounding does not move the start. Twenty bytes make one full line and
// a rest of 4, and they include the HTML characters and bytes on both sides of the printable
// range.
alignas(16) const
    unsigned char kData[20] = {'H',  'i',  '<',  '&',  '>',  0x01, 0x7F, 0xFF, 'z', '0',
                               0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 'E', 'N'};
const std::string kText1 = "Hi&lt;&amp;&gt;...z0......";  // the first 16 bytes as text
const std::string kText2 = "..EN";

std::string spaces(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

TEST(HexDump, EveryModeOverTwentyBytes) {
    struct Case {
        int mode;
        unsigned long base;
        std::string expected;
    };
    // The blanks before the second text column follow from the unit width: bytes 48 - 12 + 3 = 39,
    // spaced halfwords 40 - 10 + 3 = 33, spaced words 36 - 9 + 3 = 30, unspaced words 32 - 8 + 3 =
    // 27. 'x' has no case of its own and must match '1'.
    const Case cases[] = {
        {'4', 0,
         "  0x000000   48693c26 3e017fff 7a301011 12131415" + spaces(3) + kText1 + "\r\n" +
             "  0x000004   1617454e" + spaces(30) + kText2 + "\r\n"},
        {'l', 0x40,
         "  0x000040   48693c26 3e017fff 7a301011 12131415" + spaces(3) + kText1 + "\r\n" +
             "  0x000050   1617454e" + spaces(30) + kText2 + "\r\n"},
        {'1', 0x100,
         "  0x000100   48 69 3c 26 3e 01 7f ff 7a 30 10 11 12 13 14 15" + spaces(3) + kText1 +
             "\r\n" + "  0x000110   16 17 45 4e" + spaces(39) + kText2 + "\r\n"},
        {'x', 0x100,
         "  0x000100   48 69 3c 26 3e 01 7f ff 7a 30 10 11 12 13 14 15" + spaces(3) + kText1 +
             "\r\n" + "  0x000110   16 17 45 4e" + spaces(39) + kText2 + "\r\n"},
        {'2', 0,
         "  0x000000   4869 3c26 3e01 7fff 7a30 1011 1213 1415" + spaces(3) + kText1 + "\r\n" +
             "  0x000008   1617 454e" + spaces(33) + kText2 + "\r\n"},
        {'S', 0,
         "  0x000000   4869 3c26 3e01 7fff 7a30 1011 1213 1415" + spaces(3) + kText1 + "\r\n" +
             "  0x000010   1617 454e" + spaces(33) + kText2 + "\r\n"},
        {'P', 0,
         "  0x000000  48693c263e017fff7a30101112131415" + spaces(3) + kText1 + "\r\n" +
             "  0x000010  1617454e" + spaces(27) + kText2 + "\r\n"},
        {'r', 0,
         "  0x000000  48693c263e017fff7a30101112131415" + spaces(3) + kText1 + "\r\n" +
             "  0x000004  1617454e" + spaces(27) + kText2 + "\r\n"},
        {'a', 0, kText1 + kText2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<char>(c.mode));
        dumptest::take();
        vHexDump(dumptest::collect, 0, kData, sizeof kData, c.base, nullptr, c.mode);
        EXPECT_EQ(dumptest::take(), c.expected);
    }
}

TEST(HexDump, TitleFirstAndUnitsAligned) {
    dumptest::take();
    // From byte 1 for 5 bytes in 32-bit units: the whole first two words.
    vHexDump(dumptest::collect, 0, kData + 1, 5, 0, "Pool <0>", '4');
    // Two of four units are present, so the padding is 36 - 18 + 3 = 21 blanks.
    EXPECT_EQ(dumptest::take(), "  <B>Pool <0></B>\r\n  0x000000   48693c26 3e017fff" + spaces(21) +
                                    "Hi&lt;&amp;&gt;..." + "\r\n");
    // Length 0 without a title prints nothing, not even a label.
    vHexDump(dumptest::collect, 0, kData, 0, 0, nullptr, '1');
    EXPECT_EQ(dumptest::take(), "");
}

// The ASCII column of the pool dump reads the memory through the kernel.
TEST(HexDump, AsciiColumnReadsUpToTenBytesOfBoardMemory) {
    ose::run_process([] {
        // The signal number fills the first four bytes and reads as "ABCD", so six columns are
        // left for the text copied in at byte 4.
        ose::SIGNAL* sig = ose::alloc(24, 0x41424344);
        auto at = reinterpret_cast<PpcWord>(sig);
        std::memcpy(reinterpret_cast<char*>(sig) + 4, "e<f\n~\x7f", 6);
        dumptest::take();
        // 24 bytes are asked for, but the column ends after ten. The newline and 0x7f become dots.
        vDumpAscii(dumptest::collect, 0, at, 24);
        EXPECT_EQ(dumptest::take(), "ABCDe&lt;f.~.");
        vDumpAscii(dumptest::collect, 0, at, 3);
        EXPECT_EQ(dumptest::take(), "ABC.......");
        // A local variable lies outside what get_mem can read here, which takes the failure path.
        int local = 0;
        vDumpAscii(dumptest::collect, 0, reinterpret_cast<PpcWord>(&local), 4);
        EXPECT_EQ(dumptest::take(), "??????????");
        ose::free_buf(&sig);
    });
}

}  // namespace
