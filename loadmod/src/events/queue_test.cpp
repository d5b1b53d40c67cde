#include <gtest/gtest.h>

#include <cstring>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/testing.h"
#include "loadmod/src/events/units.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/heap_signals.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "loadmod/src/memory/mms_region.h"

namespace {

using evttest::Capture;

// Serves heap signals until the client of an ended process has been released.
void serve_until_client_ended() {
    static const ose::SIGSELECT heap_sigs[] = {2, kRegisterHeapUserSig, kHeapUserEndedSig};
    for (bool ended = false; !ended;) {
        ose::SIGNAL* sig = ose::receive_w_tmo(1000, heap_sigs);
        ASSERT_NE(sig, nullptr);
        ended = sig->sig_no == kHeapUserEndedSig;
        vude_handle_heap_signal(&sig);
        if (sig != nullptr) ose::free_buf(&sig);
    }
}

// An instance of a POC raises an event before the load module is ready and is
// then killed without restart: its client, its block and its block's heap
// (with the heap's regions) all go. The queued event must still reach the
// event manager whole at the release, and the release frees it cleanly.
TEST(EvtQueue, QueuedEventOutlivesTheHeapOfTheInstanceThatRaisedIt) {
    auto cap = std::make_shared<Capture>();
    ose::PROCESS em = 0;
    auto r = evttest::run(
        [&] {
            VudeHeap* main = vude_block_heap(ose::get_bid(ose::current_process()));
            ASSERT_NE(main, nullptr);
            const std::size_t main_before = main->allocated;

            ose::PROCESS bid = ose::create_block("inst.blk:1.0", 0, false, 0, false);
            ASSERT_NE(bid, 0u);
            auto* heap = new VudeHeap();
            heap->add_region(new MMSRegion("inst_heap", 0x4000, false));
            vude_set_block_heap(bid, heap);
            std::size_t inst_used = 0;
            ose::PROCESS w = ose::create_process_fn(
                "inst",
                [&] {
                    EXPECT_EQ(genevent(&amcpevt_no_memory, "gone"), 1);
                    inst_used = heap->allocated;
                },
                16, bid);
            ose::start(w);
            serve_until_client_ended();
            ASSERT_EQ(evt_pending_count(), 1u);
            EXPECT_EQ(inst_used, 0u) << "the record went onto the instance's own heap";
            EXPECT_GT(main->allocated, main_before);

            // The instance ends for good: as when VUDE drops it.
            heap->shutdown();
            ose::kill_proc(bid);
            // Whatever memory that heap had is handed out and written again.
            auto* reuse = new MMSRegion("reuse", 0x4000, false);
            ASSERT_NE(reuse->base, nullptr);
            std::memset(reuse->base, 0x5A, reuse->size);

            evttest::make_ready(em);
            send_saved_early_events();
            ose::delay(10);
            ASSERT_EQ(cap->event_count(), 1u);
            const std::vector<std::uint8_t>& e = cap->events[0];
            EXPECT_EQ(ose::load_be32(e.data() + 12), 0x2000Du);
            EXPECT_STREQ(reinterpret_cast<const char*>(e.data() + 80), "gone");
            EXPECT_EQ(evt_pending_count(), 0u);
            heaptest::Walk walk = heaptest::walk(*main);
            EXPECT_TRUE(walk.ok) << walk.why;
            MMSRegion::free(reuse);
        },
        [&](ose::Kernel& k) { em = evttest::spawn_capture(k, "evtmgr", cap); });
    EXPECT_TRUE(r.body_finished) << r.err << ::testing::PrintToString(r.error_reports);
}

// A further board in the same host process starts with no queue: the last
// board's queue went with that board's main heap.
TEST(EvtQueue, FurtherBoardForgetsTheQueueOfTheLastOne) {
    auto first = evttest::run([] { EXPECT_EQ(genevent(&amcpevt_no_memory, "first"), 1); });
    ASSERT_TRUE(first.body_finished) << first.err;
    heaptest::Board b;
    auto second = heaptest::run(b, [] {
        heaptest::become_vude();
        EXPECT_EQ(evt_pending_count(), 0u);
        EXPECT_EQ(genevent(&amcpevt_no_memory, "second"), 1);
        ASSERT_EQ(evt_pending_count(), 1u);
        const auto* e = reinterpret_cast<const SavedEvent*>(pending_events->next);
        EXPECT_STREQ(reinterpret_cast<const char*>(e->data + 80), "second");
    });
    EXPECT_TRUE(second.body_finished) << second.err;
}

}  // namespace
