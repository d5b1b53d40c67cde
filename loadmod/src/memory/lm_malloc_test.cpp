/*
 * Runs the load module's malloc family inside processes on a test board and checks results, heap
 * accounting and error reports. Each test body runs through heaptest::run and first becomes VUDE,
 * which gives it the block's heap and makes it the server for heap requests. Bodies that start
 * workers must then receive signals, because a worker's request to extend the heap is answered
 * there. Findings travel back through captured locals, which have to outlive the workers. An
 * ASSERT inside a body leaves only that lambda, so the check of `body_finished` afterwards catches
 * something else: a body that was stopped on its way.
 */
#include "loadmod/src/memory/lm_malloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loadmod/src/events/delivery.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/heap_testing.h"

namespace {

using heaptest::become_vude;

TEST(Malloc, FamilyBasics) {
    heaptest::Board b;
    auto r = heaptest::run(b, [] {
        VudeHeap* heap = become_vude();
        ASSERT_NE(heap, nullptr);
        // Setting up the heap may itself leave blocks allocated, so later checks compare with this
        // figure and not with 0.
        const std::size_t base = heap->allocated;

        EXPECT_EQ(lm::realloc(nullptr, 0), nullptr);
        void* p = lm::realloc(nullptr, 10);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(lm::realloc(p, 0), nullptr);  // frees p
        EXPECT_EQ(heap->allocated, base);

        // Dirties and frees 300 bytes first, so that the calloc of 30 * 10 bytes can land on
        // memory that is not zero already.
        auto* z = static_cast<unsigned char*>(lm::malloc(300));
        std::memset(z, 0xAB, 300);
        lm::free(z);
        auto* c = static_cast<unsigned char*>(lm::calloc(30, 10));
        ASSERT_NE(c, nullptr);
        for (int i = 0; i < 300; ++i) ASSERT_EQ(c[i], 0) << i;
        // The product is 0x100010000. Cut to 32 bits it would be 0x10000, and the caller would get
        // a block far smaller than it asked for.
        EXPECT_EQ(lm::calloc(0x10000, 0x10001), nullptr);  // product beyond 32 bits
        EXPECT_EQ(lm::calloc(SIZE_MAX / 2, 4), nullptr);

        for (int i = 0; i < 300; ++i) c[i] = static_cast<unsigned char>(i);
        // Growing takes a new block, copies the smaller of the old and new sizes, then frees the
        // old block. The pattern wraps after 256 bytes, hence the cast in the comparison.
        auto* g = static_cast<unsigned char*>(lm::realloc(c, 5000));
        ASSERT_NE(g, nullptr);
        for (int i = 0; i < 300; ++i) ASSERT_EQ(g[i], static_cast<unsigned char>(i));
        // Shrinking goes the same way through a new block, and here the new size, 20, limits the
        // copy.
        auto* s = static_cast<unsigned char*>(lm::realloc(g, 20));
        for (int i = 0; i < 20; ++i) ASSERT_EQ(s[i], static_cast<unsigned char>(i));

        // A realloc that cannot grow keeps the old block.
        EXPECT_EQ(vude_set_heap_extend(0), 1);
        // 1 MiB cannot come from a main heap of 64 KiB that may not grow. The new block is
        // requested before the old one is freed, so `s` stays valid and still has to be freed
        // below.
        EXPECT_EQ(lm::realloc(s, 0x100000), nullptr);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(s[i], static_cast<unsigned char>(i));
        lm::free(s);
        EXPECT_EQ(heap->allocated, base);
        EXPECT_TRUE(heaptest::walk(*heap).ok);

        std::size_t total = 0, free = 0;
        EXPECT_TRUE(vude_heap_status(&total, &free));
        EXPECT_EQ(total, heap->total);
        EXPECT_EQ(free, heap->total - heap->allocated);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(Malloc, DebugPrefixIsRecognisedByFree) {
    heaptest::Board b;
    auto r = heaptest::run(b, [] {
        VudeHeap* heap = become_vude();
        const std::size_t base = heap->allocated;
        // Changing a variable also moves the board's change count, which makes the next malloc
        // read the remembered setting again.
        ose::set_envp(ose::current_process(), "VUDE_MALLOC_DEBUG", 1);
        auto* p = static_cast<std::uintptr_t*>(lm::malloc(10));
        ASSERT_NE(p, nullptr);
        // Host figures: 416-byte prefix, so the last word is 417 (205 on the
        // target's 204-byte prefix).
        EXPECT_EQ(p[-1], kDebugPrefix + 1);
        const auto* start = reinterpret_cast<const char*>(p) - kDebugPrefix;
        EXPECT_EQ(std::memcmp(start, "STCK", 4), 0);
        EXPECT_EQ(reinterpret_cast<const std::uintptr_t*>(start)[1], kDebugMagic);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
        // The prefix is taken off the old size before copying, so only user data moves. The new
        // block gets a prefix of its own, since the setting is still on.
        void* q = lm::realloc(p, 100);
        ASSERT_NE(q, nullptr);
        lm::free(q);
        EXPECT_EQ(heap->allocated, base);
        EXPECT_TRUE(heaptest::walk(*heap).ok);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

// The debug prefix holds the allocating call stack: the return addresses
// of the calls that led to the allocation, the test's own among them.
std::uintptr_t returns_into_test = 0;
// Kept out of line so that it has a frame of its own and its return address lies in the calling
// test. The barrier after the call keeps malloc from becoming a tail call.
__attribute__((noinline)) void* allocate_for_test() {
    returns_into_test = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    void* p = lm::malloc(24);
    asm volatile("" ::: "memory");
    return p;
}

TEST(Malloc, DebugPrefixRecordsTheAllocatingCallStack) {
    heaptest::Board b;
    auto r = heaptest::run(b, [] {
        become_vude();
        ose::set_envp(ose::current_process(), "VUDE_MALLOC_DEBUG", 1);
        void* p = allocate_for_test();
        ASSERT_NE(p, nullptr);
        const auto* words =
            reinterpret_cast<const std::uintptr_t*>(static_cast<char*>(p) - kDebugPrefix);
        // Words 0 and 1 hold the label and the magic number; the 48 words after them are return
        // addresses, innermost first.
        const std::uintptr_t* callers = words + 2;
        const auto* end = callers + 48;
        const auto* found = std::find(callers, end, returns_into_test);
        EXPECT_NE(found, end);
        // Only malloc's own frames and allocate_for_test lie between the recording and the test,
        // so the address must turn up early.
        EXPECT_LT(found - callers, 8);  // near the top of the recorded stack
        // Words that the stack does not fill stay 0, so a zero in the first one would mean that
        // nothing was recorded.
        EXPECT_NE(callers[0], 0u);
        lm::free(p);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

// A change of "VUDE_MALLOC_DEBUG", of the process's own variable or of its
// block's, reaches a process that keeps allocating at its next allocation,
// however many allocations and frees came before, and holds from then on.
TEST(Malloc, DebugSettingReachesARunningProcessAtItsNextAllocation) {
    heaptest::Board b;
    auto r = heaptest::run(b, [] {
        become_vude();
        const ose::PROCESS self = ose::current_process();
        // Five changes with 300 allocations each and three frees per allocation use up exactly
        // 4500 blocks.
        std::vector<void*> to_free(5 * 900);          // three frees per allocation below
        for (void*& p : to_free) p = lm::malloc(16);  // the setting is now remembered as off
        // In a block without a prefix this word is the owner word, which never equals 417.
        auto has_prefix = [](void* p) {
            return reinterpret_cast<std::uintptr_t*>(p)[-1] == kDebugPrefix + 1;
        };
        struct Change {
            ose::PROCESS where;
            const char* value;  // null: removed
            bool debug;
        };
        const ose::PROCESS block = ose::get_bid(self);
        // The changes add up, and the setting is on if either the process or its block has a value
        // other than 0. In the third step the process still has 0 and the block 1, which gives on;
        // the fourth leaves the block's 1 alone in force; the fifth removes that too.
        const Change changes[] = {{self, "1", true},
                                  {self, "0", false},
                                  {block, "1", true},  // a 0 of the process is not on
                                  {self, nullptr, true},
                                  {block, nullptr, false}};
        for (const Change& c : changes) {
            ose::set_env(c.where, "VUDE_MALLOC_DEBUG", c.value);
            for (int i = 0; i < 300; ++i) {
                void* p = lm::malloc(24);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(has_prefix(p), c.debug)
                    << "allocation " << i << " after setting " << (c.value ? c.value : "none");
                lm::free(p);
                // These blocks were allocated without a prefix and are freed under either setting,
                // so free must go by the block and not by the setting. A free does not compare the
                // change count either, which leaves it to the next malloc to notice a change.
                for (int k = 0; k < 3; ++k) {
                    lm::free(to_free.back());
                    to_free.pop_back();
                }
            }
        }
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

// Processes taking turns on one heap each allocate through their own
// client, however many there are.
TEST(Malloc, ProcessesTakingTurnsEachAllocateThroughTheirOwnClient) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        VudeHeap* heap = become_vude();
        constexpr int kWorkers = 70;
        std::vector<int> wrong(kWorkers, 0);
        for (int k = 0; k < kWorkers; ++k) {
            // `k` is copied because the loop moves on before the worker runs to its end. `wrong`
            // is shared by reference, with one element for each worker, and stays alive because
            // serve_heap waits for all of them.
            heaptest::start_worker("turns" + std::to_string(k), [&wrong, k] {
                MemoryClient* mine = getmc();
                void* kept = nullptr;
                for (int round = 0; round < 3; ++round) {
                    void* p = lm::malloc(40 + k);
                    // The owner word in the block's header shows which client was charged. A
                    // client remembered from another process would show up here.
                    if (p == nullptr || mine == nullptr || header_of(p)->owner != mine) ++wrong[k];
                    // Each worker holds one block across the delay, so blocks of many owners lie
                    // mixed in the heap when they are freed.
                    lm::free(kept);
                    kept = p;
                    ose::delay(1);  // the others allocate in between
                }
                lm::free(kept);
            });
        }
        heaptest::serve_heap(kWorkers);
        for (int k = 0; k < kWorkers; ++k) EXPECT_EQ(wrong[k], 0) << "worker " << k;
        EXPECT_TRUE(heaptest::walk(*heap).ok);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

// Each way of freeing what is not a live block stops the freeing process
// with its text, and leaves the heap sound for everyone else.
TEST(Malloc, BadFreesStopTheProcessAndSpareTheHeap) {
    enum class Kind { twice, twice_merged_before, twice_merged_behind, middle, stack, host };
    struct Case {
        Kind kind;
        const char* text;
    } cases[] = {
        {Kind::twice, "free: Attempting to free memory twice"},
        {Kind::twice_merged_before, "free: Attempting to free memory twice"},
        {Kind::twice_merged_behind, "free: Attempting to free memory twice"},
        {Kind::middle, "free: Address is not a valid memory block"},
        {Kind::stack, "free: Address is not a valid memory block"},
        {Kind::host, "free: Address is not a valid memory block"},
    };
    for (const Case& c : cases) {
        heaptest::Board b;
        // This block comes from the C library, so no heap of the load module holds it.
        void* host_block = std::malloc(64);
        void* freed = nullptr;  // what the failing free was given
        // Each case must start with no queued events, because exactly one is expected after the
        // bad free.
        evt_delivery_reset();
        auto r = heaptest::run(b, [&] {
            VudeHeap* heap = become_vude();
            // The bad free stops the process that makes it, so it happens in a worker and the body
            // survives to inspect the heap.
            heaptest::start_worker("bad_free", [&] {
                // Blocks are cut from the top of a free block, so later ones sit lower: on a fresh
                // heap `keep` is highest, followed by `lo` and `p`, with `hi` lowest and free
                // space beneath it. `keep` stays live to bound the others from above.
                void* keep = lm::malloc(16);
                void* lo = lm::malloc(64);
                void* p = lm::malloc(64);
                void* hi = lm::malloc(64);
                std::memset(p, 0x5A, 64);
                switch (c.kind) {
                    case Kind::twice:
                        lm::free(p);
                        // The argument is stored in `freed` as part of the call, since nothing
                        // after the call is expected to run.
                        lm::free(freed = p);
                        break;
                    case Kind::twice_merged_before:  // p merges into the free block below it
                        // With both neighbours free, `p` is absorbed and its old header ends up
                        // inside a larger free block. The second free must still report a double
                        // free and not an invalid address.
                        lm::free(hi);
                        lm::free(lo);
                        lm::free(p);
                        lm::free(freed = p);
                        break;
                    case Kind::twice_merged_behind:  // the block above merges into p
                        // `p` is freed while both its neighbours are live, so it goes on the list
                        // alone; only the next free joins it to another block.
                        lm::free(p);
                        lm::free(hi);
                        lm::free(freed = p);
                        break;
                    case Kind::middle:
                        // An offset of 32 keeps the pointer on the 16-byte grid, so alignment
                        // alone cannot give it away. The word before it is 0x5A fill, which is
                        // even and so is not taken for the distance word of a debug prefix.
                        lm::free(freed = static_cast<char*>(p) + 32);
                        break;
                    case Kind::stack: {
                        alignas(16) char local[64] = {};
                        lm::free(freed = local + 32);
                        break;
                    }
                    case Kind::host:
                        lm::free(freed = host_block);
                        break;
                }
                (void)keep;
                ADD_FAILURE() << "free returned";
            });
            heaptest::serve_heap(1);
            // The stop was preceded by the heap error event, queued until
            // the event manager is known, with the text and the block.
            ASSERT_EQ(evt_pending_count(), 1u);
            const auto* e = reinterpret_cast<const SavedEvent*>(pending_events->next);
            EXPECT_STREQ(reinterpret_cast<const char*>(e->data + 80), c.text);
            // The event carries the address as a big-endian 32-bit word, so a 64-bit host pointer
            // is compared by its low half.
            EXPECT_EQ(ose::load_be32(e->data + 212),
                      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(freed)));
            heaptest::Walk w = heaptest::walk(*heap);
            EXPECT_TRUE(w.ok) << w.why;
            EXPECT_EQ(heap->owner, nullptr);  // the lock did not stay with the dead process
            void* after = lm::malloc(1000);
            EXPECT_NE(after, nullptr);
            lm::free(after);
        });
        // The heap refused this block, so it still belongs to the test.
        std::free(host_block);
        EXPECT_TRUE(r.body_finished) << r.err;
        EXPECT_TRUE(heaptest::reports_have(r.error_reports, c.text))
            << c.text << " / " << (r.error_reports.empty() ? "" : r.error_reports[0]);
    }
}

TEST(Malloc, ExtensionInVudeItselfAddsARegionOfAtLeastTheSizePlus4096) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        VudeHeap* heap = become_vude(0x4000);
        const std::size_t before = heap->total;
        // A main heap of 16384 bytes cannot hold 100000, so this request forces an extension. The
        // caller is VUDE itself, so no signals need to be served.
        void* p = lm::malloc(100000);
        ASSERT_NE(p, nullptr);
        // The region is at least 104096 bytes long, but its header and end marker are not counted
        // in the heap's total.
        EXPECT_GE(heap->total - before, 100000u + 4096 - kRegionOverhead);
        char name[32];
        std::snprintf(name, sizeof name, "heap_ext@%x", ose::current_process());
        bool found = false;
        for (const auto& [addr, reg] : b.mms->regions())
            if (reg.name == name && reg.size >= 100000 + 4096) found = true;
        EXPECT_TRUE(found);
        lm::free(p);
        EXPECT_TRUE(heaptest::walk(*heap).ok);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(Malloc, ExtensionThroughVudeBySignal) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        VudeHeap* heap = become_vude(0x4000);
        bool got = false;
        ose::PROCESS worker = heaptest::start_worker("grower", [&] {
            void* p = lm::malloc(50000);
            got = p != nullptr;
            // Writing all 50000 bytes shows that the worker can use the whole of the memory that
            // VUDE obtained for it.
            std::memset(p, 1, 50000);
            lm::free(p);
        });
        // The body has to serve signals while the worker waits inside malloc for its extension;
        // the loop ends with the worker.
        heaptest::serve_heap(1);
        EXPECT_TRUE(got);
        char name[32];
        // The region is named after the process that asked for the memory, not after the one that
        // served the request.
        std::snprintf(name, sizeof name, "heap_ext@%x", worker);
        bool found = false;
        for (const auto& [addr, reg] : b.mms->regions()) found |= reg.name == name;
        EXPECT_TRUE(found);
        EXPECT_TRUE(heaptest::walk(*heap).ok);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(Malloc, NoExtensionBeforeVudeRunsAndARefusedRegionFailsCleanly) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        become_vude(0x4000);
        // Without a server the heap is in the state it has before VUDE runs. The 32768 bytes
        // requested next exceed the 16384 of the main heap, so the request fails and leaves a log
        // line.
        vude_set_heap_server(0);
        EXPECT_EQ(lm::malloc(0x8000), nullptr);
        char text[96];
        std::snprintf(text, sizeof text,
                      "RAROZE %x: Cannot extend VUDE heap during load module startup.",
                      ose::current_process());
        EXPECT_TRUE(heaptest::log_has(b.kernel, text));

        vude_set_heap_server(ose::current_process());
        // The server is back, so this failure comes from the memory manager. The same request
        // succeeds once the refusal is lifted, which shows that the failed attempts did no lasting
        // harm to the heap.
        b.mms->set_refuse(true);
        EXPECT_EQ(lm::malloc(0x8000), nullptr);
        b.mms->set_refuse(false);
        EXPECT_NE(lm::malloc(0x8000), nullptr);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(Malloc, SpinStopsAProcessThatRunsOutOfMemory) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        become_vude(0x4000);
        // With extension off, the worker's request for 65536 bytes cannot be met from a heap of
        // 16384.
        vude_set_heap_extend(0);
        bool returned = false;
        // Created without attaching, because this process is stopped and does not end, so no
        // attach signal would come. The loop below waits for 200 ms of silence instead.
        ose::PROCESS w = ose::create_process_fn(
            "spinner",
            [&] {
                // The spin setting is read from the process's own environment only; unlike the
                // debug setting, it is not looked up in the block.
                ose::set_envp(ose::current_process(), "VUDE_MALLOC_SPIN", 1);
                lm::malloc(0x10000);
                returned = true;
            },
            16);
        ose::start(w);
        static const ose::SIGSELECT any[] = {0};
        while (ose::SIGNAL* sig = ose::receive_w_tmo(200, any)) {
            vude_handle_heap_signal(&sig);
            if (sig != nullptr) ose::free_buf(&sig);
        }
        EXPECT_FALSE(returned);
        ose::OS_pcb* pcb = ose::get_pcb(w);
        ASSERT_NE(pcb, nullptr);
        EXPECT_EQ(pcb->status, 2u);  // stopped
        // The process record comes in a signal buffer and is returned as one, after its status has
        // been read.
        auto* rec = reinterpret_cast<ose::SIGNAL*>(pcb);
        ose::free_buf(&rec);
        char text[64];
        std::snprintf(text, sizeof text, "Process 0x%x is out of memory.  Process stopped.", w);
        EXPECT_TRUE(heaptest::log_has(b.kernel, text));
        EXPECT_TRUE(heaptest::log_has(b.kernel, "Stack end, pid ="));
        EXPECT_TRUE(heaptest::log_has(b.kernel, "Callers, pid ="));
#if MODPAK_WITH_LIBDW
        // The handler is called from malloc itself, so malloc's frame must be among the callers.
        // Its name can be checked only where function names can be looked up.
        EXPECT_TRUE(heaptest::log_has(b.kernel, " lm::malloc(unsigned long)+0x"));
#endif
        // A stopped process does not go away by itself, so the test removes it.
        ose::kill_proc(w);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

}  // namespace
