/*
 * Runs VUDE's side of the heap requests inside the test process, with worker processes as its
 * clients. The tests send valid, forged and short signals, let workers end with blocks still
 * allocated, and compare the heap's totals, client count and free list afterwards. Most of them
 * first make the test process VUDE and then serve requests until the workers are done; the last
 * one runs with neither a heap nor VUDE.
 */
#include "loadmod/src/memory/heap_service.h"

#include <gtest/gtest.h>

#include <cstring>

#include "loadmod/src/memory/heap_report.h"
#include "loadmod/src/memory/heap_signals.h"
#include "loadmod/src/memory/heap_testing.h"
#include "loadmod/src/memory/lm_malloc.h"

namespace {

// A process of its own sends VUDE (the test process) an extension request
// for `heap` and returns the answer's status, or -1 when none came.
int ask_vude_to_extend(std::uintptr_t heap, std::uint32_t size) {
    // Stays -1 when no answer arrives within the 1000 of the timed receive.
    int status = -1;
    // Fetched out here because inside the worker current_process would name the asker.
    ose::PROCESS vude = ose::current_process();
    heaptest::start_worker("asker", [&] {
        ose::SIGNAL* sig = ose::alloc(sizeof(ExtendHeapRequest), kExtendHeapSig);
        // Clears all behind the 4-byte signal number, so status and the unused words hold no
        // leftovers.
        std::memset(reinterpret_cast<char*>(sig) + 4, 0, sizeof(ExtendHeapRequest) - 4);
        auto* req = reinterpret_cast<ExtendHeapRequest*>(sig);
        req->heap = heap;
        req->size = size;
        ose::send(&sig, vude);
        const ose::SIGSELECT sel[] = {1, kExtendHeapReplySig};
        if (ose::SIGNAL* answer = ose::receive_w_tmo(1000, sel)) {
            status = static_cast<int>(reinterpret_cast<ExtendHeapRequest*>(answer)->status);
            ose::free_buf(&answer);
        }
    });
    // The worker writes to status by reference, so it has to be done before this function returns.
    heaptest::serve_heap(1);
    return status;
}

TEST(HeapService, ForgedAndShortRequestsChangeNothing) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        VudeHeap* heap = heaptest::become_vude();
        const std::size_t total = heap->total;

        int local = 0;
        // The address of a local variable is readable memory but no live heap, so the request is
        // refused with status 1.
        EXPECT_EQ(ask_vude_to_extend(reinterpret_cast<std::uintptr_t>(&local), 0x10000), 1);
        EXPECT_EQ(heap->total, total);
        // The same request for the real heap grows it.
        EXPECT_EQ(ask_vude_to_extend(reinterpret_cast<std::uintptr_t>(heap), 0x10000), 0);
        // A region's own bookkeeping is not usable space, so the total grows by 65536 less
        // kRegionOverhead.
        EXPECT_EQ(heap->total, total + 0x10000 - kRegionOverhead);

        // Too short to hold the heap: not answered, left to the caller.
        ose::SIGNAL* sig = ose::alloc(12, kExtendHeapSig);
        ose::SIGNAL* kept = sig;
        // The 12 bytes end before the heap field at offset 16. The signal still counts as handled,
        // but the unchanged pointer shows that it was not sent back.
        EXPECT_TRUE(vude_handle_heap_signal(&kept));
        EXPECT_EQ(kept, sig);
        ose::free_buf(&kept);

        // A 6177 naming no client is ignored.
        sig = ose::alloc(sizeof(HeapUserEnded), kHeapUserEndedSig);
        reinterpret_cast<HeapUserEnded*>(sig)->client = reinterpret_cast<std::uintptr_t>(&local);
        EXPECT_TRUE(vude_handle_heap_signal(&sig));
        ose::free_buf(&sig);
        // The one client is the test process's own, so the bogus signal has deregistered nobody.
        EXPECT_EQ(heap->clients, 1u);

        ose::SIGNAL* other = ose::alloc(8, 6180);
        EXPECT_FALSE(vude_handle_heap_signal(&other));
        ose::free_buf(&other);
        EXPECT_TRUE(heaptest::walk(*heap).ok);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

// Two workers end with a block each and differ only in the setting made by vude_set_heap_return,
// which decides whether the block goes with its owner.
TEST(HeapService, BlocksKeptPastTheirOwnersEndCanBeFreedByOthers) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        VudeHeap* heap = heaptest::become_vude();
        const std::size_t base = heap->allocated;
        char* kept = nullptr;
        char* released = nullptr;
        heaptest::start_worker("keeper", [&] {
            // This also registers the worker, since the setting is kept in its client.
            vude_set_heap_return(0);
            kept = static_cast<char*>(lm::malloc(500));
            std::memset(kept, 'k', 500);
        });
        heaptest::start_worker("leaver", [&] { released = static_cast<char*>(lm::malloc(700)); });
        heaptest::serve_heap(2);
        ASSERT_TRUE(kept && released);
        // The leaver's block went with it; the keeper's stayed, ownerless.
        EXPECT_EQ(heap->allocated, base + block_size(header_of(kept)));
        EXPECT_EQ(header_of(kept)->owner, nullptr);
        // The last byte is still the worker's, so the block was not reused or cut short when its
        // owner ended.
        EXPECT_EQ(kept[499], 'k');
        EXPECT_EQ(heap->clients, 1u);
        // Freed from the test process, which never owned the block.
        lm::free(kept);
        EXPECT_EQ(heap->allocated, base);
        EXPECT_TRUE(heaptest::walk(*heap).ok);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(HeapService, TracePrintsEveryAllocateAndFree) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        heaptest::become_vude();
        // Fetched before tracing starts, because its address is part of both expected lines.
        MemoryClient* mc = getmc();
        vude_heap_trace = 1;
        void* p = lm::malloc(10);
        lm::free(p);
        // Switched off again because the flag is global and would affect later tests in this host
        // process.
        vude_heap_trace = 0;
        char text[160];
        // The 10 bytes asked for appear as 0xa: the trace shows the request, not the rounded block
        // size.
        std::snprintf(text, sizeof text,
                      "0x%lx = VudeHeap::allocate(mc = 0x%lx, size = 0xa) process test",
                      reinterpret_cast<unsigned long>(p), reinterpret_cast<unsigned long>(mc));
        EXPECT_TRUE(heaptest::log_has(b.kernel, text)) << text;
        std::snprintf(text, sizeof text, "VudeHeap::free(mc = 0x%lx, blk = 0x%lx) process test",
                      reinterpret_cast<unsigned long>(mc), reinterpret_cast<unsigned long>(p));
        EXPECT_TRUE(heaptest::log_has(b.kernel, text)) << text;
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(HeapService, StatusAndSettingsWithoutAHeap) {
    // No heap and no VUDE, also after other tests in this host process.
    malloc_env_reset();
    // The server is kept in a static variable, so an earlier test's VUDE would otherwise still be
    // set.
    vude_set_heap_server(0);
    auto r = ose::run_process([] {
        std::size_t total = 0, free = 0;
        EXPECT_FALSE(vude_heap_status(&total, &free));
        EXPECT_EQ(vude_set_heap_extend(1), -1);
        EXPECT_EQ(lm::malloc(10), nullptr);  // no heap, no VUDE: nothing to allocate from
        // The text parses without error as 0x1234, so only the check for a live heap can turn it
        // down.
        ose::set_env(ose::get_bid(ose::current_process()), "H", "0x1234");
        EXPECT_EQ(vude_block_heap(ose::get_bid(ose::current_process())), nullptr);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

}  // namespace
