/*
 * Tests how TOC lines are split into fields and how compressed names are built. A table of lines
 * drives one parameterized test: each row gives a raw line, whether it is a candidate and, if so,
 * the expected path, digest and rest. Separate tests cover the placing of ".gz", the buffer limit
 * and the tail comparison. All of it works on strings in memory, without a volume or a board.
 */
#include "modpak/toc_line.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace modpak {
namespace {

struct LineCase {
    const char* what;
    std::string line;  // without its line end
    bool candidate;
    const char* path = nullptr;
    const char* digest = nullptr;
    const char* rest = nullptr;  // null: no rest field
};

// GoogleTest finds this by argument-dependent lookup and prints the row's label instead of the raw
// bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.what;
}

class SkipCompression : public ::testing::TestWithParam<LineCase> {};

TEST_P(SkipCompression, SplitsCandidatesAndLeavesOthers) {
    const LineCase& c = GetParam();
    TocFields f{};
    const int rc = skipCompression(c.line.data(), c.line.size(), &f);
    ASSERT_EQ(rc, c.candidate ? 0 : 1) << c.what;
    // Rejected rows leave path and digest null, and comparing a std::string with a null pointer is
    // undefined, so the test ends here for them.
    if (!c.candidate) return;
    // The fields point into c.line and have no terminator of their own, so each string is built
    // from its length.
    EXPECT_EQ(std::string(f.path, f.path_len), c.path);
    EXPECT_EQ(std::string(f.digest, f.digest_len), c.digest);
    // Null and empty differ: "V/bin/a: d " has the separator and gives "", while "V/bin/a: d" ends
    // at the digest and gives null.
    if (c.rest == nullptr) {
        EXPECT_EQ(f.rest, nullptr);
    } else {
        ASSERT_NE(f.rest, nullptr);
        EXPECT_EQ(std::string(f.rest, f.rest_len), c.rest);
    }
}

// The two NUL rows pass their length, 13 and 14. Without it std::string would stop at the NUL, and
// "V/bin/a: d" alone is a valid candidate.
const LineCase kLines[] = {
    {"plain", "V1/bin/a.elf: 0123 rest of line", true, "V1/bin/a.elf", "0123", "rest of line"},
    {"tabs", "V1/bin/a.elf:\t \tabc\tx y", true, "V1/bin/a.elf", "abc", "x y"},
    {"suffix", "V2_0R3/bin/x.elf,2: d r", true, "V2_0R3/bin/x.elf,2", "d", "r"},
    {"no blank after colon", "V/bin/a:d r", true, "V/bin/a", "d", "r"},
    {"rest empty", "V/bin/a: d ", true, "V/bin/a", "d", ""},
    {"no rest", "V/bin/a: d", true, "V/bin/a", "d", nullptr},
    {"colon in rest", "V/bin/a: d x:y", true, "V/bin/a", "d", "x:y"},
    {"missing digest", "V/bin/a: ", false},
    {"missing digest no blank", "V/bin/a:", false},
    {"no colon", "V/bin/a d r", false},
    {"not V", "X/bin/a: d r", false},
    {"empty", "", false},
    {"first slash not bin", "V/lib/bin/a: d r", false},
    {"slash after bin", "V/bin/sub/a: d r", false},
    {"slash in digest", "V/bin/a: d/x r", false},
    {"slash in rest", "V/bin/a: d r/s", false},
    {"no file name", "V/bin/: d r", false},
    {"empty name before comma", "V/bin/,2: d r", false},
    {"already gz", "V/bin/a.elf.gz: d r", false},
    {"already gz with suffix", "V/bin/a.elf.gz,2: d r", false},
    {"appMgr-sa.elf", "V1/bin/appMgr-sa.elf: d r", false},
    {"appMgr-sa.elf with suffix", "V1/bin/appMgr-sa.elf,3: d r", false},
    {"fpgaRevs.txt", "V1/bin/fpgaRevs.txt: d r", false},
    {"install.elf", "V1/bin/install.elf: d r", false},
    {"name only close to a kept one", "V1/bin/xinstall.elf: d r", true, "V1/bin/xinstall.elf", "d",
     "r"},
    {"NUL in line", std::string("V/bin/a: d\0 r", 13), false},
    {"NUL in path", std::string("V/bin/a\0b: d r", 14), false},
};

INSTANTIATE_TEST_SUITE_P(Lines, SkipCompression, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "appMgr-sa.elf" becomes "appMgr_sa_elf". Labels must stay distinct
                             // after this, since GoogleTest rejects duplicate names.
                             std::string name;
                             for (const char* p = info.param.what; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(CompressedElfName, InsertsBeforeTheFileNamesFirstCommaOrAppends) {
    const struct {
        const char* path;
        const char* gz;
    } cases[] = {
        {"V1/bin/x.elf", "V1/bin/x.elf.gz"},         {"V1/bin/x.elf,2", "V1/bin/x.elf.gz,2"},
        {"V1/bin/x.elf,2,3", "V1/bin/x.elf.gz,2,3"}, {"V1,5/bin/x.elf", "V1,5/bin/x.elf.gz"},
        {"V1,5/bin/x.elf,2", "V1,5/bin/x.elf.gz,2"},
    };
    for (const auto& c : cases) {
        char out[128];
        ASSERT_TRUE(compressedElfName(c.path, out, sizeof out)) << c.path;
        EXPECT_STREQ(out, c.gz);
    }
}

TEST(CompressedElfName, RefusesWhatDoesNotFit) {
    char out[10];
    EXPECT_TRUE(compressedElfName("V/bin/", out, sizeof out));  // 6 + 3 + NUL
    EXPECT_STREQ(out, "V/bin/.gz");
    // 7 characters, ".gz" and the NUL need 11 bytes, one more than `out` has.
    EXPECT_FALSE(compressedElfName("V/bin/a", out, sizeof out));
}

TEST(EndsWith, ComparesTheTail) {
    EXPECT_TRUE(endswith("a.toc", ".toc"));
    EXPECT_TRUE(endswith(".toc", ".toc"));
    EXPECT_FALSE(endswith("toc", ".toc"));
    EXPECT_FALSE(endswith("a.toc_", ".toc"));
    EXPECT_TRUE(endswith("", ""));
}

}  // namespace
}  // namespace modpak
