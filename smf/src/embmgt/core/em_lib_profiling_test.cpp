// Start-up profiling: every replayed row is timed from its arrival to its
// answer, also when the table answers later.
#include <gtest/gtest.h>

#include "smf/src/embmgt/core/em_testing.h"

namespace {

using emtest::Lib;
using emtest::Recorder;
using emtest::TestTable;

// Follows two replayed creates with profiling on: the table answers the first at once and defers
// the second, so one timing entry must remain until sendResponse completes the kept request. A
// replay is then queued to see that its send time is stored. A separate test checks the time
// subtraction alone.
TEST(EmLibProfiling, ReplayedRowsAreTimedUntilAnswered) {
    emtest::run([] {
        Lib lib;
        TestTable t(lib.lib.get());
        t.registerRows();
        Recorder broker = Recorder::start();
        ASSERT_NO_FATAL_FAILURE(emtest::connectAndRegister(lib, broker));
        lib->tableProfiling_ = 1;
        lib->rowProfiling_ = 1;

        ose::SIGNAL* kept = nullptr;
        t.act = [&](TestTable& self) {
            if (self.slot == 2) {
                // The request has to outlive the callback, since the later sendResponse is made
                // from it.
                kept = self.takeRequest();
                self.answer = SMF_ERR_DEFERRED;
            } else {
                self.answer = SMF_OK;
            }
        };
        const std::uint16_t replayed = SMF_FLAG_NORESPONSE | SMF_FLAG_REPLAY;
        for (std::uint32_t slot : {1u, 2u}) {
            // The request ids become 91 and 92, so the entry left over can be told to be the
            // deferred row's.
            emtest::sendFrom(
                broker.pid, SMF_CREATE, {SMF_VERSION, 0, 90 + slot, 7, 0, replayed},
                emtest::cat({emtest::textEntry(0x100, "row"), emtest::wordEntry(0x101, slot)}));
        }
        lib.pump();
        ASSERT_EQ(t.calls.size(), 2u);
        ASSERT_EQ(lib->rowDurations_.size(), 1u) << "the deferred row is still being timed";
        EXPECT_EQ(lib->rowDurations_[0].reqId, 92u);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(lib->sendResponse(&kept, SMF_OK), SMF_OK);
        EXPECT_EQ(kept, nullptr);
        EXPECT_TRUE(lib->rowDurations_.empty());
        EXPECT_TRUE(broker.got->empty()) << "a replayed row is not answered";

        // A replay sent with table profiling on carries its send time.
        ose::delay(1500);
        t.present().clear();
        ose::SIGNAL* initDone = nullptr;
        t.replay(&initDone);
        ASSERT_EQ(lib->replayQueue_.size(), 1u);
        EXPECT_EQ(lib->replayQueue_.front()->state, EM_REPLAY_SENT);
        // The delay above moves the clock past one second, so a zero here would mean that no time
        // was stored.
        EXPECT_GE(lib->replayQueue_.front()->sentSec, 1u);
    });
}

TEST(EmLibProfiling, TimeDifferenceBorrowsFromTheSeconds) {
    // From 10.9 s to 12.1 s is 1.2 s, while the microsecond fields alone would give -800000.
    const em_TimeVal start{10, 900000}, end{12, 100000};
    // Starts from 99 so that both fields are seen to be written.
    em_TimeVal d{99, 99};
    embmgt_TimeDiff(&start, &end, &d);
    EXPECT_EQ(d.sec, 1u);
    EXPECT_EQ(d.usec, 200000u);
    embmgt_TimeDiff(&start, nullptr, &d);
    EXPECT_EQ(d.sec, 1u) << "nothing without an argument";
}

}  // namespace
