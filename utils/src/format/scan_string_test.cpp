// The string source of sscanf and its give-back checks.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel.h"
#include "utils/src/format/format.h"

namespace {

TEST(ScanString, PeekGetUnget) {
    lm::StringSource s{"a\xff", 0};
    EXPECT_EQ(lm::peekch(&s), 'a');
    EXPECT_EQ(lm::getch(&s), 'a');
    EXPECT_EQ(lm::peekch(&s), 0xff);  // characters are unsigned
    EXPECT_EQ(lm::getch(&s), 0xff);
    // Reading at the end twice shows that a failed read leaves the index at 2, so the give-backs
    // below start from the last character.
    EXPECT_EQ(lm::getch(&s), -1);
    EXPECT_EQ(lm::getch(&s), -1);
    EXPECT_EQ(s.index, 2) << "never past the terminator";
    EXPECT_EQ(lm::ungetch(0xff, &s), 0xff);
    EXPECT_EQ(s.index, 1);
    EXPECT_EQ(lm::ungetch('a', &s), 'a');
    EXPECT_EQ(s.index, 0);
}

// Gives back `c` at `index` of "ab" inside a process; the assertion report.
std::string unget_report(int c, int index) {
    // The body runs in a process of its own because a failed check is expected to stop it before
    // its end; the report is then read from the result.
    const auto result = ose::run_process([&] {
        lm::StringSource s{"ab", index};
        lm::ungetch(c, &s);
    });
    EXPECT_FALSE(result.body_finished);
    return result.error_reports.empty() ? "" : result.error_reports.front();
}

TEST(ScanString, BadGiveBackIsAnAssertionStop) {
    struct Case {
        int c, index;
        const char* text;
    };
    // Each row gets past the earlier checks and fails one. -1 and 256 lie just outside the byte
    // range, 'a' is a valid byte with nothing before it, and 'b' at index 1 steps back onto "a".
    const Case cases[] = {
        {-1, 1, "c >= 0 && c <= 0xff (infmt.c:800)"},
        {256, 1, "c >= 0 && c <= 0xff (infmt.c:800)"},
        {'a', 0, "data->index > 0 (infmt.c:801)"},
        {'b', 1, "(unsigned char)data->buffer[data->index] == c (infmt.c:803)"},
    };
    for (const auto& c : cases) {
        const std::string report = unget_report(c.c, c.index);
        EXPECT_NE(report.find(c.text), std::string::npos) << report;
    }
}

}  // namespace
