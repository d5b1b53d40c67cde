#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/kernel.h"
#include "platform/ose.h"

namespace ose {
namespace {

BoardConfig real_clock() {
    BoardConfig c;
    c.virtual_clock = false;
    return c;
}

TEST(OseBoard, RequestStopFromAnotherThreadEndsARealClockRun) {
    Board board(real_clock());
    Kernel& k = board.add_kernel({});
    k.spawn("ticker", [] {
        for (;;) delay(2);
    });
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        board.request_stop();
    });
    EXPECT_EQ(board.run(), BoardEnd::idle);
    stopper.join();
    EXPECT_TRUE(k.alive(k.find("ticker")));  // stopped, not ended
}

TEST(OseBoard, RunLimitOnRealClockAndRunGoesOn) {
    Board board(real_clock());
    Kernel& k = board.add_kernel({});
    int ticks = 0;
    k.spawn("ticker", [&] {
        for (;;) {
            delay(1);
            ++ticks;
        }
    });
    // A busy host may not give the ticker a turn within one short run, so
    // each step runs again (a bounded number of times) until it has ticked.
    auto run_until_ticked = [&](int after) {
        for (int round = 0; round < 500 && ticks <= after; ++round)
            if (board.run(20) != BoardEnd::timed_out) return false;
        return ticks > after;
    };
    EXPECT_TRUE(run_until_ticked(0));
    const int first = ticks;
    EXPECT_TRUE(run_until_ticked(first));
}

TEST(OseBoard, SetupMistakesAreRefused) {
    Board board;
    Kernel& k = board.add_kernel({});
    EXPECT_THROW(board.add_kernel({}), std::invalid_argument);  // same system and slot
    EXPECT_THROW(k.add_volume("/ftl0", "/no/such/dir/anywhere"), std::invalid_argument);
    EXPECT_THROW(k.add_volume("ftl0", "/tmp"), std::invalid_argument);
    EXPECT_THROW(k.add_volume("/a/b", "/tmp"), std::invalid_argument);
    EXPECT_THROW(k.set_volume_budget("/none", 1), std::invalid_argument);
    EXPECT_THROW(current_process(), std::logic_error);  // the host is no process
}

TEST(OseBoard, DestroyingTheBoardEndsProcessesThatWait) {
    int unwound = 0;
    bool stopped_ran = false;
    struct Count {
        int* n;
        ~Count() { ++*n; }
    };
    {
        Board board;
        Kernel& k = board.add_kernel({});
        for (int i = 0; i < 3; ++i)
            k.spawn("waiter", [&] {
                Count c{&unwound};
                receive(nullptr);
            });
        k.spawn("creator", [&] {
            create_process_fn(
                "stopped", [&] { stopped_ran = true; }, 5);
        });
        EXPECT_EQ(board.run(), BoardEnd::deadlock);
        EXPECT_EQ(unwound, 0);
    }
    EXPECT_EQ(unwound, 3);
    EXPECT_FALSE(stopped_ran);
}

// run_waiting returns once another host thread made its predicate true and
// woke the host: not sooner for idleness or a deadlock, and not later for a
// process that polls without ever switching. The virtual clock stands still.
TEST(OseBoard, RunWaitingEndsOnlyWhenWokenAndHoldsTheVirtualClock) {
    for (const bool virtual_clock : {false, true}) {
        SCOPED_TRACE(virtual_clock ? "virtual clock" : "real clock");
        BoardConfig config;
        config.virtual_clock = virtual_clock;
        Board board(config);
        Kernel& k = board.add_kernel({});
        std::atomic<int> ticks{0}, polls{0};
        k.spawn("ticker", [&] {
            for (;;) {
                delay(1);
                ++ticks;
            }
        });
        k.spawn("forever", [] {
            static const SIGSELECT any[] = {0};
            receive(any);
        });
        k.spawn("poller", [&] {
            static const SIGSELECT any[] = {0};
            for (;;) {
                if (SIGNAL* s = receive_w_tmo(0, any)) free_buf(&s);
                ++polls;
            }
        });
        std::atomic<bool> typed{false};
        std::thread person([&] {
            // Waits until the board has run (the poller has had turns).
            while (polls.load() < 10) std::this_thread::yield();
            typed = true;
            board.wake();
        });
        EXPECT_EQ(board.run_waiting([&] { return typed.load(); }), BoardEnd::done);
        person.join();
        if (virtual_clock) {
            EXPECT_EQ(board.now_us(), 0u);
            EXPECT_EQ(ticks.load(), 0);
        }
    }
}

}  // namespace
}  // namespace ose
