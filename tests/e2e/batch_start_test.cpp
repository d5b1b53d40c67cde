// The batch does not wait on VUDE at its start: VUDE paces its event format
// registrations and then settles for a second, and a tool whose first heap
// allocation asked VUDE for memory waited that second out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "modpak/batch_result.h"
#include "tests/e2e/lm_board.h"

namespace {

TEST(BatchStart, ATocWithoutCandidatesEndsBeforeVudeHasSettled) {
    e2e::LmBoard b;
    std::filesystem::create_directories(b.dir() + "/dist");
    std::ofstream(b.dir() + "/dist/t.toc") << "# nothing to compress\n";
    // On the virtual clock board time moves only while every process waits.
    EXPECT_EQ(b.board().run(120000), ose::BoardEnd::segment_killed);
    EXPECT_TRUE(modpak::last_batch_result().ok());
    EXPECT_EQ(modpak::last_batch_result().tocs, 1u);
    EXPECT_LT(b.board().now_us(), 1000000u);
}

}  // namespace
