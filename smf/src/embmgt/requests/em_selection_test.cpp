#include "smf/src/embmgt/requests/em_selection.h"

#include <gtest/gtest.h>

#include "smf/src/embmgt/core/em_testing.h"

namespace {

// A wait inside a wait (a push message sent from a table callback that a
// client operation's wait served) leaves the outer selection as it was.
TEST(EmSelection, NestedWaitsRestoreWhatTheyFound) {
    emtest::run([] {
        emtest::Lib lib;
        const ose::SIGSELECT* sel = lib->sigsToRecieve_;
        ASSERT_NE(sel, nullptr);
        const ose::SIGSELECT full = sel[0];
        EXPECT_EQ(full, 7u);
        {
            em_Selection outer(*lib.lib, SMF_RSP);
            EXPECT_EQ(sel[0], 2u);
            EXPECT_EQ(sel[1], SMF_RSP);
            EXPECT_EQ(sel[2], SMF_ATTACH_SIG);
            {
                em_Selection inner(*lib.lib, SMF_APPPUSHMSG);
                EXPECT_EQ(sel[1], SMF_APPPUSHMSG);
            }
            EXPECT_EQ(sel[0], 2u);
            EXPECT_EQ(sel[1], SMF_RSP);
            outer.widen();
            EXPECT_EQ(sel[0], full);
            EXPECT_EQ(sel[3], SMF_GET);
            {
                em_Selection inner(*lib.lib, SMF_APPPUSHMSG);
                EXPECT_EQ(sel[0], 2u);
            }
            EXPECT_EQ(sel[0], full) << "the outer wait takes requests again";
        }
        EXPECT_EQ(sel[0], full);
    });
}

}  // namespace
