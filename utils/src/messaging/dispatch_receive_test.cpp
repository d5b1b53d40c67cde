/*
 * Runs the receive functions in a process under the test kernel and checks signal order, time-outs
 * and yields. The bodies mostly queue signals to their own process first and then receive them
 * through a dispatcher, so the outcome depends on the queue and the fairness settings alone. Each
 * run makes its own dispatcher, which starts the run and yield counters afresh. The process's body
 * reports through expectations, and body_finished is checked after the run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel.h"
#include "utils/src/messaging/dispatch.h"
#include "utils/src/messaging/dispatch_testing.h"
#include "utils/src/messaging/dispatcher.h"

namespace {

constexpr ose::SIGSELECT kPrio = 200;

// The process sends to itself, so the queue holds the signals in the order of the vector.
// ose::send takes over the buffer.
void queueToSelf(const std::vector<ose::SIGSELECT>& numbers) {
    for (ose::SIGSELECT no : numbers) {
        ose::SIGNAL* sig = ose::alloc(4, no);
        ose::send(&sig, ose::current_process());
    }
}

// Numbers in the order dispatch_receive hands them out.
std::vector<ose::SIGSELECT> drain(void* d, const ose::SIGSELECT* prio, std::size_t count) {
    static const ose::SIGSELECT any[] = {0};
    std::vector<ose::SIGSELECT> order;
    for (std::size_t i = 0; i < count; ++i) {
        ose::SIGNAL* sig = nullptr;
        EXPECT_EQ(dispatch_receive(d, &sig, prio, any), DISPATCH_OK);
        // A missing signal ends the loop before it is dereferenced; the shorter result then fails
        // the caller's comparison.
        if (sig == nullptr) break;
        order.push_back(sig->sig_no);
        ose::free_buf(&sig);
    }
    return order;
}

TEST(DispatchReceive, PriorityRunLimitLetsOthersThrough) {
    struct Case {
        int limit;
        std::vector<ose::SIGSELECT> priority;  // select list
        std::vector<ose::SIGSELECT> expected;
    };
    // Queue: 1, P, P, P, 2.
    const std::vector<Case> cases = {
        {0, {1, kPrio}, {kPrio, kPrio, kPrio, 1, 2}},
        {1, {1, kPrio}, {kPrio, kPrio, 1, kPrio, 2}},
        {2, {1, kPrio}, {kPrio, kPrio, kPrio, 1, 2}},
        // Negative count: every number but 1 and 2 is a priority signal.
        {1, {static_cast<ose::SIGSELECT>(-2), 1, 2}, {kPrio, kPrio, 1, kPrio, 2}},
    };
    // With limit 1, two P bring the run to 2, so the general receive delivers 1 and resets it; the
    // third P follows, then 2. Limit 2 allows three in a row, which is all there are, so its order
    // equals that of limit 0.
    for (const Case& c : cases) {
        ose::HarnessResult r = msgtest::run([&] {
            void* d = nullptr;
            ASSERT_EQ(dispatch_Init(&d), DISPATCH_OK);
            // A period of 10 puts the first yield at the twelfth call, beyond the five made here.
            ASSERT_EQ(dispatch_InitReceive(d, 10, c.limit), DISPATCH_OK);
            queueToSelf({1, kPrio, kPrio, kPrio, 2});
            EXPECT_EQ(drain(d, c.priority.data(), 5), c.expected) << "limit " << c.limit;
            dispatch_Cleanup(d);
        });
        EXPECT_TRUE(r.body_finished);
    }
}

TEST(DispatchReceive, WithoutPriorityListReadsQueueOrder) {
    ose::HarnessResult r = msgtest::run([] {
        void* d = nullptr;
        ASSERT_EQ(dispatch_Init(&d), DISPATCH_OK);
        queueToSelf({3, kPrio, 4});
        // With a null priority list the first poll is skipped, so kPrio keeps its place between 3
        // and 4.
        EXPECT_EQ(drain(d, nullptr, 3), (std::vector<ose::SIGSELECT>{3, kPrio, 4}));
        dispatch_Cleanup(d);
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(DispatchReceive, TimeoutZeroPollsAndForeverIsRefused) {
    ose::HarnessResult r = msgtest::run([] {
        void* d = nullptr;
        ASSERT_EQ(dispatch_Init(&d), DISPATCH_OK);
        const ose::SIGSELECT any[] = {0};
        // Any non-null value will do; it shows that the call itself sets sig to null. It is not
        // dereferenced.
        ose::SIGNAL* sig = reinterpret_cast<ose::SIGNAL*>(&d);
        // This one reading serves both checks: the poll takes no time, so the later difference is
        // the 50 ms wait alone.
        const ose::OSTICK before = ose::get_ticks();
        EXPECT_EQ(dispatch_receive_w_tmo(d, &sig, 0, nullptr, any), DISPATCH_OK);
        EXPECT_EQ(sig, nullptr);
        EXPECT_EQ(ose::get_ticks(), before) << "a poll does not wait";

        EXPECT_EQ(dispatch_receive_w_tmo(d, &sig, 50, nullptr, any), DISPATCH_OK);
        EXPECT_EQ(sig, nullptr);
        EXPECT_EQ(ose::get_ticks() - before, 50u) << "virtual clock: exactly the time-out";

        // Queued before the refused call, so that a receive made by mistake would consume the
        // signal and the next poll would come back empty.
        queueToSelf({9});
        EXPECT_EQ(dispatch_receive_w_tmo(d, &sig, 0xFFFFFFFF, nullptr, any), DISPATCH_BAD_ARGUMENT);
        EXPECT_EQ(sig, nullptr);
        EXPECT_EQ(dispatch_receive_w_tmo(d, &sig, 0, nullptr, any), DISPATCH_OK);
        ASSERT_NE(sig, nullptr) << "the refused call did not receive";
        EXPECT_EQ(sig->sig_no, 9u);
        ose::free_buf(&sig);
        dispatch_Cleanup(d);
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(DispatchReceive, YieldsToEqualPriorityEveryPeriodPlusTwoCalls) {
    struct Case {
        int period;
        int expectedYields;  // over 30 calls that do not block
    };
    // Yields are 30 / (period + 2), rounded down: 30 / 12 = 2, 30 / 2 = 15, 30 / 1 = 30 and 30 /
    // 102 = 0.
    for (const Case& c : std::vector<Case>{{10, 2}, {0, 15}, {-1, 30}, {100, 0}}) {
        int yields = 0;
        // The peer has to share the test process's priority: re-applying a priority gives way only
        // to ready processes of the same level. Each turn of its loop therefore stands for one
        // yield.
        auto setup = [&yields](ose::Kernel& k) {
            // Runs only when the test process yields, and yields straight back.
            k.spawn(
                "peer",
                [&yields] {
                    for (;;) {
                        ++yields;
                        ose::set_pri(ose::get_pri(ose::current_process()));
                    }
                },
                16);
        };
        ose::HarnessResult r = msgtest::run(
            [&] {
                void* d = nullptr;
                ASSERT_EQ(dispatch_Init(&d), DISPATCH_OK);
                ASSERT_EQ(dispatch_InitReceive(d, c.period, 0), DISPATCH_OK);
                queueToSelf(std::vector<ose::SIGSELECT>(30, 1));
                // Read after queueing, so turns the peer had earlier do not count.
                const int before = yields;
                drain(d, nullptr, 30);
                EXPECT_EQ(yields - before, c.expectedYields) << "period " << c.period;
                dispatch_Cleanup(d);
            },
            setup);
        EXPECT_TRUE(r.body_finished);
    }
}

}  // namespace
