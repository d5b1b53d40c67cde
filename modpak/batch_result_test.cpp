/*
 * Checks the text form of a batch result in both directions: what is formatted must parse back to
 * the same three values, and text that differs from the exact form must be refused.
 */
#include "modpak/batch_result.h"

#include <gtest/gtest.h>

namespace modpak {
namespace {

TEST(BatchResult, TextFormRoundTrips) {
    const BatchResult cases[] = {{0, 0, 0}, {2, 0, 0}, {0, 3, 17}, {-1, 0, 0}, {1, 4294967, 0}};
    for (const BatchResult& r : cases) {
        char text[96];
        ASSERT_TRUE(format_batch_result(r, text, sizeof text));
        BatchResult back;
        ASSERT_TRUE(parse_batch_result(text, &back)) << text;
        EXPECT_EQ(back.zip_lms, r.zip_lms);
        EXPECT_EQ(back.tocs_failed, r.tocs_failed);
        EXPECT_EQ(back.files_failed, r.files_failed);
        EXPECT_EQ(back.ok(), r.zip_lms == 0 && r.tocs_failed == 0 && r.files_failed == 0);
    }
    char text[96];
    ASSERT_TRUE(format_batch_result({0, 1, 2}, text, sizeof text));
    EXPECT_STREQ(text, "zip_lms=0 tocs_failed=1 files_failed=2");
    // The text is 38 characters plus a NUL, so ten bytes cannot hold it.
    char small[10];
    EXPECT_FALSE(format_batch_result({0, 1, 2}, small, sizeof small));
}

TEST(BatchResult, ParseRejectsOtherText) {
    const char* bad[] = {nullptr,
                         "",
                         "zip_lms=0",
                         "zip_lms=0 tocs_failed=0",
                         "zip_lms=0 tocs_failed=0 files_failed=",
                         "zip_lms=0 tocs_failed=-1 files_failed=0",
                         "zip_lms=0 tocs_failed=0 files_failed=0 ",
                         "zip_lms=x tocs_failed=0 files_failed=0",
                         "zip_lms=99999999999 tocs_failed=0 files_failed=0"};
    for (const char* t : bad) {
        // Starting from 7 makes a stray write to zip_lms visible. The last text, for instance,
        // fails at its tenth digit, when 999999999 is already above the limit.
        BatchResult r{7, 7, 7};
        EXPECT_FALSE(parse_batch_result(t, &r)) << (t ? t : "(null)");
        EXPECT_EQ(r.zip_lms, 7);
    }
}

}  // namespace
}  // namespace modpak
