/*
 * Pins down the scheduling order, signal selection, timeouts and end reasons of a board by running
 * short bodies and comparing what they log. The body runs at priority 16, so the numbers given to
 * its helpers decide whether they run inside start or only when the body blocks. The logs are
 * shared by reference without a lock, which works because one process of a board runs at a time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel.h"

namespace ose {
namespace {

SIGNAL* make(SIGSELECT no) {
    return alloc(8, no);
}

// The three helpers below 16 each run to their end inside their own start call. "low" at 20 would
// need the body to block, which it never does, so it is absent from the log.
TEST(OseSched, LowerNumberRunsFirstAndFifoWithinPriority) {
    std::vector<std::string> order;
    auto r = run_process([&] {
        for (auto [name, pri] : std::vector<std::pair<const char*, OSPRIORITY>>{
                 {"low", 20}, {"mid_a", 10}, {"mid_b", 10}, {"high", 5}}) {
            PROCESS p = create_process_fn(
                name, [&order, n = std::string(name)] { order.push_back(n); }, pri);
            start(p);
        }
        order.push_back("test");
    });
    EXPECT_EQ(r.end, BoardEnd::done);
    // The harness ends the board once its body returns; the body (16) has
    // been preempted by each higher-priority start.
    EXPECT_EQ(order, (std::vector<std::string>{"mid_a", "mid_b", "high", "test"}));
}

TEST(OseSched, SendToHigherPriorityPreempts) {
    std::vector<std::string> order;
    auto r = run_process([&] {
        PROCESS hi = create_process_fn(
            "hi",
            [&] {
                SIGNAL* s = receive(nullptr);
                order.push_back("hi got " + std::to_string(s->sig_no));
                free_buf(&s);
            },
            5);
        // "hi" runs at once and blocks in receive without logging, so "before send" is still the
        // first entry.
        start(hi);
        order.push_back("before send");
        SIGNAL* s = make(77);
        send(&s, hi);
        // The buffer now belongs to the receiver, and send has cleared the caller's pointer.
        EXPECT_EQ(s, nullptr);
        order.push_back("after send");
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_EQ(order, (std::vector<std::string>{"before send", "hi got 77", "after send"}));
}

TEST(OseSched, SetPriToOwnPriorityYields) {
    std::vector<std::string> order;
    run_process([&] {
        PROCESS p = create_process_fn(
            "peer", [&] { order.push_back("peer"); }, 16);
        // Equal priority does not preempt, so the peer is only queued here.
        start(p);
        order.push_back("test before");
        // Setting the same number puts the body behind the peer, which runs to its end before the
        // call returns.
        EXPECT_EQ(set_pri(16), 16u);
        order.push_back("test after");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"test before", "peer", "test after"}));
}

TEST(OseSched, SelectionTakesOldestListedAndLeavesRest) {
    run_process([] {
        PROCESS me = current_process();
        for (SIGSELECT no : {1u, 2u, 3u, 2u}) {
            SIGNAL* s = alloc(8, no);
            store_be32(reinterpret_cast<char*>(s) + 4, no * 10 + 1);
            send(&s, me);
        }
        // The first element is the count. The list is no order of preference: in the queue 1, 2,
        // 3, 2 the oldest match is 2, although 3 is listed first.
        static const SIGSELECT want[] = {2, 3, 2};
        SIGNAL* s = receive(want);
        EXPECT_EQ(s->sig_no, 2u);
        free_buf(&s);
        // A negative count accepts everything but the listed numbers; from the remaining 1, 3, 2
        // that skips 1 and takes 3.
        static const SIGSELECT not1[] = {static_cast<SIGSELECT>(-1), 1};
        s = receive(not1);
        EXPECT_EQ(s->sig_no, 3u);
        free_buf(&s);
        std::vector<SIGSELECT> rest;
        // A zero timeout does not wait, so null means that the queue is empty.
        while ((s = receive_w_tmo(0, nullptr)) != nullptr) {
            rest.push_back(s->sig_no);
            free_buf(&s);
        }
        EXPECT_EQ(rest, (std::vector<SIGSELECT>{1, 2}));
    });
}

TEST(OseSched, VirtualTimeoutsAreExact) {
    auto r = run_process([] {
        std::uint64_t t0 = get_ticks();
        static const SIGSELECT any[] = {0};
        // Nothing is sent, so the wait runs its full length; no real time has to pass for it on
        // the virtual clock.
        EXPECT_EQ(receive_w_tmo(1500, any), nullptr);
        EXPECT_EQ(get_ticks() - t0, 1500u);
        delay(60000);
        EXPECT_EQ(get_ticks() - t0, 61500u);
        // Preset to something other than 0, so the check below proves that the call writes it.
        OSTICK micros = 7;
        EXPECT_EQ(get_systime(&micros), 61500u);
        EXPECT_EQ(micros, 0u);
        EXPECT_EQ(system_tick(), 1000u);
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(OseSched, ReceiveWithTimeoutGetsSignalSentBeforeTheTimeout) {
    run_process([] {
        PROCESS me = current_process();
        PROCESS p = create_process_fn(
            "later",
            [me] {
                delay(100);
                SIGNAL* s = alloc(4, 9);
                send(&s, me);
            },
            16);
        start(p);
        std::uint32_t t0 = get_ticks();
        // The body blocks, which lets "later" run and begin its delay; the signal arrives at tick
        // 100 and ends the wait 900 ticks early.
        SIGNAL* s = receive_w_tmo(1000, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(sender(&s), p);
        EXPECT_EQ(get_ticks() - t0, 100u);
        free_buf(&s);
    });
}

// The only process waits with no timer pending, so nothing on the board could ever wake it.
TEST(OseSched, DeadlockIsReported) {
    auto r = run_process([] { receive(nullptr); });
    EXPECT_EQ(r.end, BoardEnd::deadlock);
    EXPECT_FALSE(r.body_finished);
}

TEST(OseSched, RunLimitOnVirtualClock) {
    HarnessOptions o;
    o.limit_ms = 5000;
    auto r = run_process(
        [] {
            // Each delay leaves a timer pending, so the run is never idle or deadlocked and only
            // the limit can end it.
            for (;;) delay(1000);
        },
        o);
    EXPECT_EQ(r.end, BoardEnd::timed_out);
}

TEST(OseSched, StopAndStart) {
    std::vector<int> seen;
    run_process([&] {
        PROCESS p = create_process_fn(
            "w",
            [&] {
                seen.push_back(1);
                // Gives the token back to the body and returns only after the second start, so 2
                // cannot be logged before that.
                stop(current_process());
                seen.push_back(2);
            },
            5);
        start(p);
        EXPECT_EQ(seen, std::vector<int>{1});
        OS_pcb* pcb = get_pcb(p);
        ASSERT_NE(pcb, nullptr);
        // The process is both waiting and stopped; stopped is the state that shows.
        EXPECT_EQ(pcb->status, 2u);
        EXPECT_STREQ(pcb->name, "w");
        SIGNAL* s = reinterpret_cast<SIGNAL*>(pcb);
        free_buf(&s);
        // Priority 5 outranks the body, so the helper has logged 2 by the time this returns.
        start(p);
        EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    });
}

}  // namespace
}  // namespace ose
