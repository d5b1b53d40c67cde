// Ending a process at awkward moments: inside a destructor's kernel call,
// while it unwinds, after it swallowed its end. The host process must go on
// and nothing of the ended process may stay behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/kernel.h"

namespace ose {
namespace {

// Runs `on_exit` when the scope it guards is left, however it is left.
struct OnExit {
    std::function<void()> on_exit;
    ~OnExit() { on_exit(); }
};

OSADDRESS handled(OSBOOLEAN, OSERRCODE, OSADDRESS) {
    return 1;
}

OSADDRESS system_pool_free() {
    SIGNAL* s = alloc(4, 1);
    OSPOOLID pool = get_sig_poolid(s);
    free_buf(&s);
    OS_poolcb* cb = get_poolcb(pool);
    OSADDRESS free = cb->free;
    free_buf(reinterpret_cast<SIGNAL**>(&cb));
    return free;
}

bool has_report(const HarnessResult& r, const std::string& text) {
    for (auto& line : r.error_reports)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The test process (priority 16) ends a victim (priority 20) whose
// destructor is inside a kernel call, either on a normal scope exit or while
// the victim is unwinding from an earlier kill.
struct DestructorCase {
    const char* name;
    bool while_unwinding;
    // The destructor's kernel call, on the shared semaphore and test pid.
    std::function<void(SEMAPHORE*, PROCESS)> call;
    // What the test process does until the victim's call lets it run (normal
    // scope exit only).
    std::function<void(SEMAPHORE*)> await;
    OSSEMVAL sem_after;  // the semaphore's count once the victim has ended
};

TEST(OseKill, EndInsideADestructorsKernelCallFinishesTheDestructor) {
    const std::vector<DestructorCase> cases = {
        {"signal_sem readies the killer", false, [](SEMAPHORE* s, PROCESS) { signal_sem(s); },
         [](SEMAPHORE* s) { wait_sem(s); }, 0},
        {"send readies the killer", false,
         [](SEMAPHORE*, PROCESS to) {
             SIGNAL* sig = alloc(4, 77);
             send(&sig, to);
         },
         [](SEMAPHORE*) {
             SIGNAL* s = receive(nullptr);
             free_buf(&s);
         },
         0},
        {"receive waits", false, [](SEMAPHORE*, PROCESS) { EXPECT_EQ(receive(nullptr), nullptr); },
         [](SEMAPHORE*) { delay(10); }, 0},
        {"wait_sem waits", false,
         [](SEMAPHORE* s, PROCESS) {
             wait_sem(s);
             signal_sem(s);  // a lock guard's pair: must not add a unit
         },
         [](SEMAPHORE*) { delay(10); }, 0},
        {"delay waits", false, [](SEMAPHORE*, PROCESS) { delay(1000); },
         [](SEMAPHORE*) { delay(10); }, 0},
        {"signal_sem while unwinding", true, [](SEMAPHORE* s, PROCESS) { signal_sem(s); }, {}, 1},
        {"receive while unwinding",
         true,
         [](SEMAPHORE*, PROCESS) { EXPECT_EQ(receive(nullptr), nullptr); },
         {},
         0},
        {"wait_sem while unwinding",
         true,
         [](SEMAPHORE* s, PROCESS) {
             wait_sem(s);
             signal_sem(s);
         },
         {},
         0},
        {"delay while unwinding", true, [](SEMAPHORE*, PROCESS) { delay(1000); }, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool destructor_done = false, ran_on = false;
        auto r = run_process([&] {
            SEMAPHORE sem{0};
            PROCESS me = current_process();
            OSADDRESS free_before = system_pool_free();
            PROCESS victim = create_process_fn(
                "victim",
                [&] {
                    {
                        OnExit guard{[&] {
                            c.call(&sem, me);
                            destructor_done = true;
                        }};
                        if (c.while_unwinding) receive(nullptr);
                    }
                    get_ticks();  // the first kernel call where the end can be thrown
                    ran_on = true;
                },
                20);
            start(victim);
            if (c.while_unwinding)
                delay(10);
            else
                c.await(&sem);
            kill_proc(victim);
            EXPECT_EQ(get_ptype(victim), OS_ZOOMBIE);
            EXPECT_EQ(get_sem(&sem), c.sem_after);
            SIGNAL* left = receive_w_tmo(0, nullptr);
            if (left != nullptr) free_buf(&left);
            EXPECT_EQ(system_pool_free(), free_before);
        });
        EXPECT_TRUE(r.body_finished);
        EXPECT_TRUE(destructor_done);
        EXPECT_FALSE(ran_on);
        EXPECT_TRUE(r.error_reports.empty());
    }
}

// A lock guard whose wait an ending process could not make must not let its
// release add a unit: the next process would enter a section still held.
TEST(OseKill, FailedWaitWhileEndingLeavesTheCountRight) {
    auto r = run_process([] {
        SEMAPHORE lock{1};
        std::vector<std::string> inside;
        PROCESS holder = create_process_fn(
            "holder",
            [&] {
                wait_sem(&lock);
                inside.push_back("holder");
                receive(nullptr);
            },
            10);
        start(holder);
        PROCESS victim = create_process_fn(
            "victim",
            [&] {
                OnExit guard{[&] {
                    wait_sem(&lock);  // held by the holder: cannot wait now
                    signal_sem(&lock);
                }};
                receive(nullptr);
            },
            10);
        start(victim);
        delay(1);
        kill_proc(victim);
        EXPECT_EQ(get_sem(&lock), 0) << "still held by the holder only";
        PROCESS third = create_process_fn(
            "third",
            [&] {
                wait_sem(&lock);
                inside.push_back("third");
                signal_sem(&lock);
            },
            10);
        start(third);
        delay(1);
        EXPECT_EQ(inside, std::vector<std::string>{"holder"});
        kill_proc(holder);
    });
    EXPECT_TRUE(r.body_finished);
}

// A waiter that was granted the unit but is ended before it runs never
// returns from its wait, so nobody would release the unit: it goes on to
// the next waiter.
TEST(OseKill, UnitGrantedToAnEndedWaiterGoesToTheNext) {
    HarnessOptions first;
    first.priority = 5;  // signals and kills before the waiters run
    bool second_woke = false;
    auto r = run_process(
        [&] {
            SEMAPHORE lock{0};
            PROCESS granted = create_process_fn(
                "granted", [&] { wait_sem(&lock); }, 10);
            PROCESS next = create_process_fn(
                "next",
                [&] {
                    wait_sem(&lock);
                    second_woke = true;
                },
                10);
            start(granted);
            start(next);
            delay(1);
            signal_sem(&lock);
            kill_proc(granted);
            delay(1);
            EXPECT_TRUE(second_woke);
            EXPECT_EQ(get_sem(&lock), 0);
        },
        first);
    EXPECT_TRUE(r.body_finished);
}

// A semaphore in an ending process's stack goes with it: the kernel keeps
// nothing under its address, and whoever still waited on it is reported.
TEST(OseKill, SemaphoreInAnEndedStackIsForgotten) {
    SEMAPHORE* gone = nullptr;
    auto r = run_process([&] {
        PROCESS owner = create_process_fn(
            "owner",
            [&] {
                SEMAPHORE mine{0};
                gone = &mine;
                receive(nullptr);
            },
            10);
        start(owner);
        PROCESS waiter = create_process_fn(
            "waiter", [&] { wait_sem(gone); }, 10);
        start(waiter);
        delay(1);
        auto& waiters = detail::board_of(detail::self()).sem_waiters;
        EXPECT_EQ(waiters.count(gone), 1u);
        kill_proc(owner);
        EXPECT_EQ(waiters.count(gone), 0u);
        kill_proc(waiter);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(has_report(
        r, "\"owner\" ended while processes waited on a semaphore in its stack: waiter"));
}

// A waiter ended while it waits leaves the waiter list even when its
// unwinding makes other waits: the next signal goes to a live waiter, and
// the semaphore can then be freed.
TEST(OseKill, KilledSemaphoreWaiterLeavesTheList) {
    auto r = run_process([] {
        SEMAPHORE* sem = create_sem(0);
        bool live_woke = false;
        PROCESS doomed = create_process_fn(
            "doomed",
            [&] {
                OnExit guard{[] { EXPECT_EQ(receive_w_tmo(5, nullptr), nullptr); }};
                wait_sem(sem);
            },
            10);
        PROCESS live = create_process_fn(
            "live",
            [&] {
                wait_sem(sem);
                live_woke = true;
            },
            10);
        start(doomed);
        start(live);
        delay(1);
        EXPECT_EQ(get_sem(sem), -2);
        kill_proc(doomed);
        EXPECT_EQ(get_sem(sem), -1);
        signal_sem(sem);
        delay(1);
        EXPECT_TRUE(live_woke);
        kill_sem(sem);  // no waiter left: no error
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

// Killed in receive, the victim's selection is gone with its frame: a
// signal sent to it while it unwinds is queued, taken by a later receive
// of the unwinding code or freed with the process.
TEST(OseKill, SignalsSentDuringUnwindingAreTakenOrFreed) {
    for (bool take : {true, false}) {
        SCOPED_TRACE(take ? "taken" : "left queued");
        auto r = run_process([take] {
            OSADDRESS free_before = system_pool_free();
            PROCESS victim = create_process_fn(
                "victim",
                [take] {
                    OnExit guard{[take] {
                        SIGNAL* s = alloc(64, 9);
                        send(&s, current_process());
                        if (!take) return;
                        SIGNAL* got = receive(nullptr);
                        ASSERT_NE(got, nullptr);
                        EXPECT_EQ(got->sig_no, 9u);
                        free_buf(&got);
                    }};
                    const SIGSELECT only[] = {1, 1234};
                    receive(only);
                },
                10);
            start(victim);
            delay(1);
            kill_proc(victim);
            EXPECT_EQ(system_pool_free(), free_before);
        });
        EXPECT_TRUE(r.body_finished);
        EXPECT_TRUE(r.error_reports.empty());
    }
}

// Buffers a process owned go back to the pool when it ends, whatever way it
// ends: seven 1 MB holders at a time would otherwise exhaust 8 MiB at once.
TEST(OseKill, EndedHoldersGiveTheirBuffersBack) {
    auto r = run_process([] {
        OSADDRESS free_before = system_pool_free();
        for (int round = 0; round < 4; ++round) {
            std::vector<PROCESS> holders;
            for (int i = 0; i < 7; ++i) {
                PROCESS p = create_process_fn(
                    "holder",
                    [i] {
                        SIGNAL* big = alloc(1000000, 1);
                        SIGNAL* spare = alloc(100, 2);  // allocated, never sent
                        SIGNAL* alarm = alloc(200, 3);  // held by a timer for its sender
                        fRequestTmo(&alarm, 3600000, current_process());
                        (void)big;
                        (void)spare;
                        if (i % 2 == 0) receive(nullptr);  // the others just return
                    },
                    10);
                start(p);
                holders.push_back(p);
            }
            delay(1);
            for (PROCESS p : holders) kill_proc(p);
        }
        SIGNAL* fresh = alloc(1000000, 3);
        ASSERT_NE(fresh, nullptr);
        free_buf(&fresh);
        EXPECT_EQ(system_pool_free(), free_before);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

// A catch (...) cannot keep an ended process alive: its next kernel call
// raises the end again, and one that swallows it every time is ended on
// the spot.
TEST(OseKill, SwallowedEndIsRaisedAgain) {
    struct Case {
        const char* name;
        bool keeps_swallowing;
    };
    for (Case c : {Case{"swallowed once", false}, Case{"swallowed every time", true}}) {
        SCOPED_TRACE(c.name);
        int swallowed = 0;
        bool ran_on = false;
        auto r = run_process([&] {
            PROCESS victim = create_process_fn(
                "swallower",
                [&] {
                    do {
                        try {
                            receive(nullptr);
                        } catch (...) {
                            ++swallowed;
                        }
                    } while (c.keeps_swallowing);
                    delay(5);
                    ran_on = true;
                },
                10);
            start(victim);
            delay(1);
            kill_proc(victim);
            EXPECT_EQ(get_ptype(victim), OS_ZOOMBIE);
        });
        EXPECT_TRUE(r.body_finished);
        EXPECT_FALSE(ran_on);
        if (c.keeps_swallowing) {
            EXPECT_GT(swallowed, 1);
            EXPECT_TRUE(has_report(r, "\"swallower\" ended on the spot"));
        } else {
            EXPECT_EQ(swallowed, 1);
        }
    }
}

// An assertion or an unhandled error inside a destructor ends the process
// and is reported; the host goes on.
TEST(OseKill, AssertionsAndErrorsInDestructorsEndOnlyTheProcess) {
    struct Case {
        const char* name;
        bool while_unwinding;
        bool assertion;
        const char* report;
    };
    const Case cases[] = {
        {"assertion on scope exit", false, true, "assertion failed: in destructor"},
        {"assertion while unwinding", true, true, "assertion failed: in destructor"},
        {"error on scope exit", false, false, "unhandled user error 0x99"},
        {"error while unwinding", true, false, "unhandled user error 0x99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool after_error = false, ran_on = false;
        auto r = run_process([&] {
            PROCESS victim = create_process_fn(
                "victim",
                [&] {
                    {
                        OnExit guard{[&] {
                            if (c.assertion) assertion_stop("in destructor", "x.cpp", 1);
                            error(0x99);
                            after_error = true;  // the call returns: it could not unwind
                        }};
                        if (c.while_unwinding) receive(nullptr);
                    }
                    get_ticks();
                    ran_on = true;
                },
                10);
            start(victim);
            if (c.while_unwinding) {
                delay(1);
                kill_proc(victim);
            }
            delay(1);
            EXPECT_EQ(get_ptype(victim), OS_ZOOMBIE);
        });
        EXPECT_TRUE(r.body_finished);
        EXPECT_FALSE(ran_on);
        EXPECT_EQ(after_error, !c.assertion);
        EXPECT_TRUE(has_report(r, c.report));
    }
}

// Ended processes leave the kernel's table: what stays answers for the
// identity, and the table does not grow with the processes that came and
// went.
TEST(OseKill, EndedProcessesLeaveOnlyASmallRecord) {
    auto r = run_process([] {
        PROCESS first = 0, last = 0;
        for (int i = 0; i < 2000; ++i) {
            PROCESS p = create_process_fn(
                "brief", [] { get_ticks(); }, 10);
            start(p);
            if (i == 0) first = p;
            last = p;
        }
        EXPECT_LT(detail::board_of(detail::self()).procs.size(), 5u);
        EXPECT_EQ(get_ptype(first), OS_ZOOMBIE);
        EXPECT_EQ(get_pri(first), 10u);
        OS_pcb* pcb = get_pcb(last);
        ASSERT_NE(pcb, nullptr);
        EXPECT_EQ(pcb->status, 3u);
        free_buf(reinterpret_cast<SIGNAL**>(&pcb));
        SIGNAL* s = alloc(4, 1);
        send(&s, first);  // a killed identity drops the signal, no error
        kill_proc(first);
        start(first);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

// `restore` takes only what a process of the caller's own block holds.
TEST(OseKill, RestoreRefusesABufferOfAnotherBlock) {
    auto r = run_process([] {
        create_error_handler(0, handled, 0);
        SIGNAL* theirs = nullptr;
        PROCESS other_block = create_block("other", 0, false, 0, false);
        PROCESS holder = create_process_fn(
            "holder",
            [&] {
                theirs = alloc(16, 5);
                receive(nullptr);
            },
            10, other_block);
        start(holder);
        delay(1);
        ASSERT_NE(theirs, nullptr);
        restore(theirs);
        OS_sig_info info{};
        get_sig_info(&info, get_sig_poolid(theirs), reinterpret_cast<OSADDRESS>(theirs));
        EXPECT_EQ(info.owner, holder);
        kill_proc(holder);
    });
    EXPECT_TRUE(r.body_finished);
}

// An ending process that waits in a loop in a destructor would keep its
// killer waiting for ever; it is ended on the spot instead.
TEST(OseKill, EndingProcessThatKeepsWaitingIsEndedOnTheSpot) {
    auto r = run_process([] {
        PROCESS victim = create_process_fn(
            "looper",
            [] {
                OnExit guard{[] {
                    while (receive(nullptr) == nullptr) {
                    }
                }};
                receive(nullptr);
            },
            10);
        start(victim);
        delay(1);
        kill_proc(victim);
        EXPECT_EQ(get_ptype(victim), OS_ZOOMBIE);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(has_report(r, "\"looper\" ended on the spot: it kept waiting"));
}

}  // namespace
}  // namespace ose
