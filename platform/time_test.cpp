/*
 * Checks calendar time, signal timers, delays, tick length and counting semaphores from inside a
 * process body handed to run_process. Settings such as the start calendar or the tick length go in
 * through HarnessOptions before the run. Exact tick values can be expected only on a virtual
 * clock; the real-clock test claims just a lower bound.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel.h"

namespace ose {
namespace {

TEST(OseTime, CalendarAlarmAndTimeoutService) {
    HarnessOptions o;
    o.board.start_calendar = 1700000000;
    auto r = run_process(
        [] {
            EXPECT_EQ(time(nullptr), 1700000000);
            TimePair now{};
            rtc_get_time(&now);
            EXPECT_EQ(now.seconds, 1700000000u);
            std::tm tm{};
            EXPECT_TRUE(localtime(now.seconds, &tm));
            SIGNAL* a = alloc(8, 10);
            // Due 5 s after the start calendar, so it arrives at tick 5000, behind the 2000 ms
            // timeout although it was requested first.
            rtc_request_alarm(&a, 1700000005);
            EXPECT_EQ(a, nullptr);
            SIGNAL* t = alloc(8, 11);
            fRequestTmo(&t, 2000, current_process());
            SIGNAL* c = alloc(8, 12);
            // Due at 1000 ms, this would arrive first if cancelling left it in place. The cancel
            // also frees the held signal.
            OSATTREF cancelled = fRequestTmo(&c, 1000, current_process());
            fCancelTmo(&cancelled);
            std::vector<std::pair<SIGSELECT, std::uint32_t>> got;
            for (int i = 0; i < 2; ++i) {
                SIGNAL* s = receive(nullptr);
                got.push_back({s->sig_no, get_ticks()});
                free_buf(&s);
            }
            EXPECT_EQ(got,
                      (std::vector<std::pair<SIGSELECT, std::uint32_t>>{{11, 2000}, {10, 5000}}));
            EXPECT_EQ(receive_w_tmo(10000, nullptr), nullptr);
        },
        o);
    EXPECT_TRUE(r.body_finished);
}

TEST(OseTime, TickLengthIsConfigurable) {
    HarnessOptions o;
    o.kernel.tick_us = 4000;
    run_process(
        [] {
            delay(100);
            // 100 ms is 100000 us, and 100000 / 4000 gives 25 ticks.
            EXPECT_EQ(get_ticks(), 25u);
            EXPECT_EQ(system_tick(), 4000u);
        },
        o);
}

TEST(OseTime, RealClockDelays) {
    HarnessOptions o;
    o.board.virtual_clock = false;
    auto r = run_process(
        [] {
            std::uint32_t t0 = get_ticks();
            delay(20);
            // Rounding down keeps the bound: from 5.9 to 25.9 ms reads as ticks 5 and 25.
            EXPECT_GE(get_ticks() - t0, 20u);
        },
        o);
    EXPECT_TRUE(r.body_finished);
}

TEST(OseSemaphore, CountingWithWaitersInOrder) {
    std::vector<std::string> log;
    auto r = run_process([&] {
        static SEMAPHORE fixed{0};
        SEMAPHORE* sem = create_sem(1);
        wait_sem(sem);
        EXPECT_EQ(get_sem(sem), 0);
        for (const char* name : {"w1", "w2"}) {
            start(create_process_fn(
                name,
                [&, n = std::string(name)] {
                    wait_sem(&fixed);
                    log.push_back(n);
                },
                10));
        }
        // Both waiters have already run and blocked, each taking the count one below zero.
        EXPECT_EQ(get_sem(&fixed), -2);
        signal_sem(&fixed);  // readies w1 at a higher priority: preempts
        log.push_back("after first");
        signal_sem(&fixed);
        EXPECT_EQ(get_sem(&fixed), 0);
        signal_sem(sem);
        kill_sem(sem);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_EQ(log, (std::vector<std::string>{"w1", "after first", "w2"}));
}

}  // namespace
}  // namespace ose
