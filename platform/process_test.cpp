/*
 * Runs small process bodies on a board through run_process and checks creation, records, kills,
 * buffer takeover, background scheduling and signal redirection. Results come back in two ways:
 * EXPECT lines inside the body, and the run's result, which tells whether the body finished and
 * which errors were reported. The order of events rests on priorities: a started process with a
 * lower number than the body runs before start returns, others wait until the body blocks.
 */
#include <gtest/gtest.h>

#include "platform/kernel.h"
#include "platform/proc_name.h"

namespace ose {
namespace {

// Carries the parent's id to entry_point, which takes no arguments and can capture nothing; it
// must be set before the process is started.
PROCESS g_parent = 0;

void entry_point() {
    SIGNAL* s = alloc(8, 42);
    send(&s, g_parent);
    // Nothing is ever sent here, so the process stays alive and waiting for the status check and
    // the kill.
    receive(nullptr);
}

TEST(OseProcess, CreateProcessRunsEntryPointWithRecord) {
    auto r = run_process([] {
        g_parent = current_process();
        PROCESS blk = create_block("pblk", 0, false, 0, false);
        PROCESS p =
            create_process(OS_PRI_PROC, "entry", entry_point, 8192, 12, 0, blk, nullptr, 0, 0);
        ASSERT_NE(p, 0u);
        OS_pcb* pcb = get_pcb(p);
        ASSERT_NE(pcb, nullptr);
        EXPECT_EQ(pcb->status, 2u);  // created stopped
        EXPECT_EQ(pcb->stack_size, 8192u);
        EXPECT_EQ(pcb->bid, blk);
        free_buf(reinterpret_cast<SIGNAL**>(&pcb));
        EXPECT_EQ(process_name(p), "entry");
        start(p);
        SIGNAL* s = receive(nullptr);
        EXPECT_EQ(s->sig_no, 42u);
        EXPECT_EQ(sender(&s), p);
        EXPECT_EQ(addressee(&s), current_process());
        free_buf(&s);
        EXPECT_EQ(get_pri(p), 12u);
        EXPECT_EQ(get_bid(p), blk);
        EXPECT_EQ(get_segid(p), get_segid(current_process()));
        EXPECT_EQ(get_ptype(blk), OS_BLOCK);
        pcb = get_pcb(p);
        // Priority 12 runs ahead of the body, so by now the process has sent its signal and gone
        // on to its own receive.
        EXPECT_EQ(pcb->status, 1u);  // waiting in receive
        free_buf(reinterpret_cast<SIGNAL**>(&pcb));
        kill_proc(p);
        pcb = get_pcb(p);
        ASSERT_NE(pcb, nullptr);
        EXPECT_EQ(pcb->type, OS_ZOOMBIE);
        free_buf(reinterpret_cast<SIGNAL**>(&pcb));
        // An id without any record gives null and raises no error, which the empty error_reports
        // below also confirms.
        EXPECT_EQ(get_pcb(0x7ffffff0), nullptr);
        EXPECT_EQ(process_name(0x7ffffff0), "");
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

TEST(OseProcess, RestoreTakesOverAHeldBuffer) {
    auto r = run_process([] {
        SIGNAL* shared = nullptr;
        PROCESS me = current_process();
        // Priority 5 lets the giver run as far as its receive, so shared is set by the time its
        // note arrives.
        PROCESS p = create_process_fn(
            "giver",
            [&] {
                shared = alloc(16, 5);
                SIGNAL* note = alloc(4, 6);
                send(&note, me);
                receive(nullptr);  // stays, holding the buffer until it is taken over
            },
            5);
        start(p);
        SIGNAL* note = receive(nullptr);
        free_buf(&note);
        ASSERT_NE(shared, nullptr);
        restore(shared);
        EXPECT_EQ(sigsize(&shared), 16u);
        free_buf(&shared);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

TEST(OseProcess, BackgroundRunsOnlyWhenNoPrioritisedIsReady) {
    std::vector<std::string> log;
    run_process([&] {
        // Created with priority 0, yet expected after "low" at 31: the background type puts it
        // behind prioritised processes whatever its number.
        start(create_process_fn(
            "bg", [&] { log.push_back("bg"); }, 0, 0, OS_BG_PROC));
        start(create_process_fn(
            "low", [&] { log.push_back("low"); }, 31));
        log.push_back("test");
        // Blocks the body so that the two others get the token; neither could preempt it.
        delay(1);
    });
    EXPECT_EQ(log, (std::vector<std::string>{"test", "low", "bg"}));
}

}  // namespace
}  // namespace ose

namespace ose {
namespace {

// Echoes each signal in the same buffer with 1000 added, so 7 comes back as 1007.
void idle_entry() {
    for (;;) {
        SIGNAL* s = receive(nullptr);
        s->sig_no = s->sig_no + 1000;  // mark what reached the process itself
        send(&s, sender(&s));
    }
}

TEST(OseProcess, RedirectionTableSendsListedSignalsElsewhere) {
    auto r = run_process([] {
        PROCESS me = current_process();
        // The first entry gives the count, 2, and the default, 0; the second sends 6146 to the
        // test process.
        const OS_redir_entry redir[] = {{2, 0}, {6146, me}};
        PROCESS p = create_process(OS_PRI_PROC, "redirected", idle_entry, 0, 20, 0, 0, redir, 0, 0);
        start(p);
        // The receiver runs at 20, behind the body, so 7 is handled only once the body blocks,
        // after 6146 has already arrived.
        for (SIGSELECT no : {6146u, 7u}) {
            SIGNAL* s = alloc(16, no);
            send(&s, p);
        }
        std::vector<std::pair<SIGSELECT, PROCESS>> got;
        for (int i = 0; i < 2; ++i) {
            SIGNAL* s = receive(nullptr);
            got.push_back({s->sig_no, addressee(&s)});
            free_buf(&s);
        }
        // 6146 came straight to us, still addressed to p; 7 went through p.
        EXPECT_EQ(got, (std::vector<std::pair<SIGSELECT, PROCESS>>{{6146, p}, {1007, me}}));
        // A count of 0 leaves out even the header entry, so creation is refused with a kernel
        // error and the body does not finish.
        const OS_redir_entry bad[] = {{0, 0}};
        create_process(OS_PRI_PROC, "bad", idle_entry, 0, 20, 0, 0, bad, 0, 0);
    });
    EXPECT_FALSE(r.body_finished);
    ASSERT_EQ(r.error_reports.size(), 1u);
    EXPECT_NE(r.error_reports[0].find("error 0x27"), std::string::npos);
}

}  // namespace
}  // namespace ose
