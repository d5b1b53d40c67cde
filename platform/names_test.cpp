/*
 * Runs small process bodies on a board and checks what hunting, attaching and killing deliver, and
 * in which order. Order is steered by priority, where a lower number runs first: a helper at 5
 * runs inside the start call, while one at 20 waits until the test process blocks or lowers its
 * own priority. Results that must outlive a killed body are kept outside run_process and checked
 * after it returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel.h"

namespace ose {
namespace {

SIGSELECT number(SIGNAL* s) {
    return s->sig_no;
}

TEST(OseHunt, HuntSignalArrivesWhenTheProcessIsCreatedLater) {
    auto r = run_process([] {
        // Starts at 1 so that the later 0 proves hunt wrote the result.
        PROCESS pid = 1;
        SIGNAL* hs = alloc(16, 512);
        EXPECT_FALSE(hunt("late", 0, &pid, &hs));
        EXPECT_EQ(pid, 0u);
        EXPECT_EQ(hs, nullptr);
        // Nothing may arrive while no process has the name.
        EXPECT_EQ(receive_w_tmo(10, nullptr), nullptr);
        // The new process is never started: creation alone completes the hunt.
        PROCESS late = create_process_fn(
            "late", [] { receive(nullptr); }, 20);
        SIGNAL* s = receive_w_tmo(10, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(number(s), 512u);
        EXPECT_EQ(sender(&s), late);
        free_buf(&s);
        EXPECT_TRUE(hunt("late", 0, &pid, nullptr));
        EXPECT_EQ(pid, late);
    });
    EXPECT_TRUE(r.body_finished);
}

// Neither twin is started, so a stopped process can be found as well.
TEST(OseHunt, FindsTheOldestLiveProcessOfTheName) {
    run_process([] {
        PROCESS a = create_process_fn(
            "twin", [] { receive(nullptr); }, 20);
        create_process_fn(
            "twin", [] { receive(nullptr); }, 20);
        PROCESS found = 0;
        EXPECT_TRUE(hunt("twin", 0, &found, nullptr));
        EXPECT_EQ(found, a);
        EXPECT_FALSE(hunt("nobody", 0, &found, nullptr));
    });
}

TEST(OseAttach, SignalOnKillAndAtOnceForDeadIdentity) {
    run_process([] {
        PROCESS v = create_process_fn(
            "victim", [] { receive(nullptr); }, 20);
        start(v);
        OSATTREF ref = attach(nullptr, v);
        EXPECT_NE(ref, 0u);
        SIGNAL* mine = alloc(8, 4711);
        attach(&mine, v);
        EXPECT_EQ(mine, nullptr);
        kill_proc(v);
        EXPECT_EQ(get_ptype(v), OS_ZOOMBIE);
        std::vector<SIGSELECT> got;
        // A time-out of 0 takes what is already queued and ends the loop on null; each buffer is
        // freed in the loop's step.
        for (SIGNAL* s; (s = receive_w_tmo(0, nullptr)) != nullptr; free_buf(&s)) {
            EXPECT_EQ(sender(&s), v);
            got.push_back(number(s));
        }
        // Signals go out in the order of the attach calls, so the default 252 comes before 4711.
        EXPECT_EQ(got, (std::vector<SIGSELECT>{OS_ATTACH_SIG, 4711}));
        // Already dead: at once.
        attach(nullptr, v);
        // Polling is enough, since attaching to a dead process queues the signal before attach
        // returns.
        SIGNAL* s = receive_w_tmo(0, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(number(s), OS_ATTACH_SIG);
        free_buf(&s);
    });
}

TEST(OseAttach, DetachCancels) {
    run_process([] {
        PROCESS v = create_process_fn(
            "victim", [] { receive(nullptr); }, 20);
        // This attach uses the default signal, so detach has to free a buffer the test never held.
        OSATTREF ref = attach(nullptr, v);
        detach(&ref);
        EXPECT_EQ(ref, 0u);
        kill_proc(v);
        EXPECT_EQ(receive_w_tmo(0, nullptr), nullptr);
    });
}

// Its destructor writes to the log, which shows that a killed process's stack was really unwound.
// The log must outlive the process.
struct Tracker {
    std::vector<std::string>* log;
    std::string name;
    ~Tracker() { log->push_back("unwound " + name); }
};

TEST(OseKill, BlockedProcessUnwindsBeforeKillReturns) {
    std::vector<std::string> log;
    run_process([&] {
        PROCESS v = create_process_fn(
            "blocked",
            [&] {
                Tracker t{&log, "blocked"};
                std::vector<std::string> some(100, "x");
                // Still owned when the process is killed, so its end also covers a buffer nobody
                // freed.
                SIGNAL* held = alloc(32, 1);
                (void)held;
                receive(nullptr);
                log.push_back("never");
            },
            20);
        start(v);
        // 30 ranks behind the helper's 20, so the helper runs up to its receive. Going back to 16
        // puts the test ahead again before the kill.
        set_pri(30);  // let it run and block
        set_pri(16);
        log.push_back("kill");
        kill_proc(v);
        log.push_back("killed");
        // Also covers hunt with both output pointers null; a dead process no longer answers to its
        // name.
        EXPECT_FALSE(hunt("blocked", 0, nullptr, nullptr));
    });
    EXPECT_EQ(log, (std::vector<std::string>{"kill", "unwound blocked", "killed"}));
}

// One member waits for a signal and the other sits in a long delay; "other" belongs to the
// caller's own block and must survive.
TEST(OseKill, BlockEndsAllItsProcesses) {
    run_process([] {
        PROCESS blk = create_block("b", 0, false, 0, false);
        PROCESS a = create_process_fn(
            "a", [] { receive(nullptr); }, 20, blk);
        PROCESS b = create_process_fn(
            "b", [] { delay(1000000); }, 20, blk);
        PROCESS other = create_process_fn(
            "other", [] { receive(nullptr); }, 20);
        start(a);
        start(b);
        EXPECT_EQ(get_bid(a), blk);
        kill_proc(blk);
        EXPECT_EQ(get_ptype(a), OS_ZOOMBIE);
        EXPECT_EQ(get_ptype(b), OS_ZOOMBIE);
        EXPECT_EQ(get_ptype(other), OS_PRI_PROC);
        // An identity that never existed reports OS_ILLEGAL, unlike a killed one, which reports
        // OS_ZOOMBIE.
        EXPECT_EQ(get_ptype(0x7fffffff), OS_ILLEGAL);
    });
}

// The caller is part of the segment, so kill_proc does not return and the outcome has to be read
// from the run's result.
TEST(OseKill, SegmentEndsTheBoard) {
    bool after = false;
    auto r = run_process([&] {
        PROCESS p = create_process_fn(
            "peer", [] { receive(nullptr); }, 20);
        start(p);
        kill_proc(get_segid(current_process()));
        after = true;
    });
    EXPECT_EQ(r.end, BoardEnd::segment_killed);
    EXPECT_FALSE(after);
    EXPECT_FALSE(r.body_finished);
}

TEST(OseKill, SelfKillDoesNotReturn) {
    bool after = false;
    std::vector<std::string> log;
    auto r = run_process([&] {
        PROCESS p = create_process_fn(
            "self",
            [&] {
                Tracker t{&log, "self"};
                kill_proc(current_process());
                after = true;
            },
            5);
        // At priority 5 the helper preempts the test, so it has run and killed itself by the time
        // start returns.
        start(p);
        EXPECT_EQ(get_ptype(p), OS_ZOOMBIE);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_FALSE(after);
    EXPECT_EQ(log, std::vector<std::string>{"unwound self"});
}

}  // namespace
}  // namespace ose

namespace ose {
namespace {

// The end of the victim readies the supervisor, whose priority 5 beats the caller's, so it logs
// before kill_proc gets back to the test. The 252 in the expected text is OS_ATTACH_SIG.
TEST(OseAttach, AttachSignalPreemptsForAHigherPrioritySupervisor) {
    std::vector<std::string> log;
    run_process([&] {
        PROCESS victim = create_process_fn(
            "victim", [] { receive(nullptr); }, 20);
        start(victim);
        PROCESS sup = create_process_fn(
            "supervisor",
            [&, victim] {
                attach(nullptr, victim);
                SIGNAL* s = receive(nullptr);
                log.push_back("supervisor saw " + std::to_string(s->sig_no));
                free_buf(&s);
            },
            5);
        start(sup);  // runs, attaches and waits
        kill_proc(victim);
        log.push_back("kill returned");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"supervisor saw 252", "kill returned"}));
}

}  // namespace
}  // namespace ose
