#include <gtest/gtest.h>

#include "platform/kernel.h"

namespace ose {
namespace {

PROCESS g_parent = 0;

void entry_point() {
    SIGNAL* s = alloc(8, 42);
    send(&s, g_parent);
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
        EXPECT_EQ(pcb->status, 1u);  // waiting in receive
        free_buf(reinterpret_cast<SIGNAL**>(&pcb));
        kill_proc(p);
        pcb = get_pcb(p);
        ASSERT_NE(pcb, nullptr);
        EXPECT_EQ(pcb->type, OS_ZOOMBIE);
        free_buf(reinterpret_cast<SIGNAL**>(&pcb));
        EXPECT_EQ(get_pcb(0x7ffffff0), nullptr);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

TEST(OseProcess, RestoreTakesOverAHeldBuffer) {
    auto r = run_process([] {
        SIGNAL* shared = nullptr;
        PROCESS me = current_process();
        PROCESS p = create_process_fn(
            "giver",
            [&] {
                shared = alloc(16, 5);
                SIGNAL* note = alloc(4, 6);
                send(&note, me);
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
        start(create_process_fn(
            "bg", [&] { log.push_back("bg"); }, 0, 0, OS_BG_PROC));
        start(create_process_fn(
            "low", [&] { log.push_back("low"); }, 31));
        log.push_back("test");
        delay(1);
    });
    EXPECT_EQ(log, (std::vector<std::string>{"test", "low", "bg"}));
}

}  // namespace
}  // namespace ose
