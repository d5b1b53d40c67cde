#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/kernel.h"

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
    EXPECT_EQ(board.run(20), BoardEnd::timed_out);
    int first = ticks;
    EXPECT_GT(first, 0);
    EXPECT_EQ(board.run(20), BoardEnd::timed_out);
    EXPECT_GT(ticks, first);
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

}  // namespace
}  // namespace ose
