#include "loadmod/src/memory/heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/heap_testing.h"
#include "loadmod/src/memory/lm_malloc.h"

namespace {

// A heap over memory the test owns, for the allocator core alone.
struct LocalHeap {
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    explicit LocalHeap(std::size_t bytes)
        : memory(static_cast<char*>(std::aligned_alloc(4096, bytes))),
          mem(memory.get()),
          client(&heap) {
        heap.extendable = 0;  // no VUDE here
        heap.add_memory(mem, bytes, nullptr);
        heap.register_client();
    }
    std::unique_ptr<char, Free> memory;  // outlives the heap below
    char* mem;
    VudeHeap heap;
    MemoryClient client;
};

TEST(HeapCore, BlockSizesIncludeHostOverhead) {
    // Host figures: 40 bytes of bookkeeping per block with 8-byte pointers,
    // 36 with 4-byte ones (the target's 20), so malloc(1) takes 48 bytes (32
    // there) and malloc(9) 64 or 48 (48 there).
    struct Case {
        std::size_t size, block64, block32;
    } cases[] = {{0, 48, 48},  {1, 48, 48},     {8, 64, 48},       {9, 64, 64},
                 {24, 80, 64}, {100, 144, 144}, {1000, 1056, 1040}};
    for (const Case& row : cases) {
        const struct {
            std::size_t size, block;
        } c = {row.size, sizeof(void*) == 8 ? row.block64 : row.block32};
        LocalHeap h(0x4000);
        void* p = h.client.allocate(c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(block_size(header_of(p)), c.block) << c.size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(h.heap.allocated, c.block);
        EXPECT_EQ(h.client.bytes_owned, c.block);
        EXPECT_TRUE(heaptest::walk(h.heap).ok) << heaptest::walk(h.heap).why;
    }
}

TEST(HeapCore, RegionHoldsOneFreeBlockAndTakesFromTheTop) {
    LocalHeap h(0x4000);
    EXPECT_EQ(h.heap.total, 0x4000 - kRegionOverhead);
    void* a = h.client.allocate(100);
    void* b = h.client.allocate(100);
    // Split blocks leave the low part free, so later blocks sit lower.
    EXPECT_LT(b, a);
    EXPECT_EQ(static_cast<char*>(a) - static_cast<char*>(b), 144);
    EXPECT_EQ(static_cast<char*>(a) + 144 - sizeof(BlockHeader), h.mem + 0x4000 - 16);
}

TEST(HeapCore, SmallLeftoverStaysWithTheAllocation) {
    LocalHeap h(0x1000);
    std::size_t first = h.heap.total;
    // Leaves 32 bytes: too small to split off.
    void* p = h.client.allocate(first - 32 - kBlockOverhead - 19 + 15 - 15);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(block_size(header_of(p)), first);
    EXPECT_TRUE(dblempty(&h.heap.free_list));
    EXPECT_EQ(h.client.allocate(1), nullptr);
}

TEST(HeapCore, ThreeAdjacentBlocksFreedFirstThirdSecondMergeIntoOne) {
    LocalHeap h(0x4000);
    void* keep = h.client.allocate(16);  // bounds the three at the top
    void* a = h.client.allocate(64);
    void* b = h.client.allocate(64);
    void* c = h.client.allocate(64);
    ASSERT_TRUE(a && b && c && keep);
    h.client.free(a);
    h.client.free(c);
    EXPECT_EQ(heaptest::walk(h.heap).free_blocks, 2u);  // c merged with the low free block
    h.client.free(b);
    heaptest::Walk w = heaptest::walk(h.heap);
    EXPECT_TRUE(w.ok) << w.why;
    EXPECT_EQ(w.free_blocks, 1u);
    EXPECT_EQ(w.free_bytes, h.heap.total - block_size(header_of(keep)));
    h.client.free(keep);
    EXPECT_EQ(heaptest::walk(h.heap).free_bytes, h.heap.total);
    EXPECT_EQ(h.client.bytes_owned, 0u);
}

TEST(HeapCore, FirstFitTakesTheNewestFreeEntry) {
    LocalHeap h(0x8000);
    std::vector<void*> p;
    for (int i = 0; i < 6; ++i) p.push_back(h.client.allocate(200));
    h.client.free(p[1]);
    h.client.free(p[3]);  // appended last: found first
    void* q = h.client.allocate(100);
    EXPECT_GT(q, p[3]);
    EXPECT_LT(static_cast<char*>(q), static_cast<char*>(p[3]) + 256);
}

// Small newest entries that one walk passed over are passed over at once by
// later larger requests; an entry that grows among them by merging, or a
// large one freed after them, must still be found first.
TEST(HeapCore, EntriesPassedOverOnceStillServeWhenTheyGrowOrAreFreedAfter) {
    for (bool by_merge : {true, false}) {
        LocalHeap h(0x8000);
        void* large = h.client.allocate(600);
        std::vector<void*> a;
        for (int i = 0; i < 7; ++i) a.push_back(h.client.allocate(64));  // downwards in memory
        for (int i : {1, 3, 5}) h.client.free(a[i]);
        void* big = h.client.allocate(400);  // passes over a[5], a[3], a[1]
        ASSERT_NE(big, nullptr);
        void* host = nullptr;  // the entry the next request must come from
        if (by_merge) {
            h.client.free(a[2]);  // a[3] takes in a[2] and a[1]
            h.client.free(a[4]);  // a[5] takes in a[4] to a[1]: five blocks
            host = a[5];
        } else {
            h.client.free(large);
            host = large;
        }
        void* fit = heaptest::plain_first_fit(h.heap, 400);
        void* q = h.client.allocate(400);
        EXPECT_EQ(q, fit) << by_merge;
        EXPECT_GE(q, host) << by_merge;
        EXPECT_LT(static_cast<char*>(q), static_cast<char*>(host) + 5 * 112) << by_merge;
        heaptest::Walk w = heaptest::walk(h.heap);
        EXPECT_TRUE(w.ok) << w.why;
    }
}

// An overrun of a block that writes a free tag over the header behind it
// must not make the heap merge with that block: its size and trailer have to
// agree with the region, and the block must be one the heap listed as free.
TEST(HeapCore, ForgedFreeNeighbourIsNotMerged) {
    struct Forgery {
        const char* what;
        std::size_t size;      // forged block size; 0: the victim's own
        bool trailer_matches;  // the forger also wrote a matching trailer
    } forgeries[] = {
        {"size reaching past the region", 0x10000, false},
        {"size inside the region, trailer not pointing back", 0, false},
        {"size and trailer both forged", 64, true},
    };
    for (const Forgery& f : forgeries) {
        LocalHeap h(0x4000);
        void* keep = h.client.allocate(16);
        void* victim = h.client.allocate(64);
        void* overrun = h.client.allocate(64);  // just below the victim
        ASSERT_TRUE(keep && victim && overrun);
        BlockHeader* v = header_of(victim);
        ASSERT_EQ(reinterpret_cast<char*>(header_of(overrun)) + block_size(header_of(overrun)),
                  reinterpret_cast<char*>(v));
        const BlockHeader saved = *v;
        const std::size_t size = f.size != 0 ? f.size : block_size(v);
        auto* trailer = reinterpret_cast<std::uintptr_t*>(reinterpret_cast<char*>(v) + size -
                                                          sizeof(std::uintptr_t));
        const bool inside = size <= block_size(v);
        const std::uintptr_t saved_trailer = inside ? *trailer : 0;
        v->head = block_head(kTagFree, size);
        if (f.trailer_matches) *trailer = reinterpret_cast<std::uintptr_t>(v);

        h.client.free(overrun);

        *v = saved;
        if (inside) *trailer = saved_trailer;
        heaptest::Walk w = heaptest::walk(h.heap);
        EXPECT_TRUE(w.ok) << f.what << ": " << w.why;
        EXPECT_EQ(h.client.bytes_owned, block_size(v) + block_size(header_of(keep))) << f.what;
        // Everything the heap still hands out lies inside its region.
        for (void* p; (p = h.client.allocate(40)) != nullptr;) {
            EXPECT_GE(static_cast<char*>(p), h.mem) << f.what;
            EXPECT_LE(static_cast<char*>(p) + 40, h.mem + 0x4000) << f.what;
        }
        h.client.free(victim);  // still live: no double-free report
        EXPECT_TRUE(heaptest::walk(h.heap).ok) << f.what;
    }
}

// An overrun into a free neighbour's header, which keeps it tagged free but
// gives it a size that reaches over a live block (and writes the matching
// trailer there), must not make the live block part of a merge.
TEST(HeapCore, FreeNeighbourWithARewrittenSizeIsNotMerged) {
    LocalHeap h(0x4000);
    void* top = h.client.allocate(64);
    void* live = h.client.allocate(64);
    void* gone = h.client.allocate(64);
    void* overrun = h.client.allocate(64);  // just below `gone`
    ASSERT_TRUE(top && live && gone && overrun);
    h.client.free(gone);
    BlockHeader* g = header_of(gone);
    BlockHeader* l = header_of(live);
    ASSERT_EQ(block_tag(g), kTagFree);
    ASSERT_EQ(reinterpret_cast<char*>(g) + block_size(g), reinterpret_cast<char*>(l));

    const std::uint64_t saved_head = g->head;
    const std::size_t reach = block_size(g) + block_size(l);
    auto* trailer = reinterpret_cast<std::uintptr_t*>(reinterpret_cast<char*>(g) + reach -
                                                      sizeof(std::uintptr_t));
    const std::uintptr_t saved_trailer = *trailer;
    g->head = block_head(kTagFree, reach);
    *trailer = reinterpret_cast<std::uintptr_t>(g);

    h.client.free(overrun);

    g->head = saved_head;
    *trailer = saved_trailer;
    // The freed block went on the list alone: beside its neighbour, which is
    // the one thing the walk may find.
    heaptest::Walk w = heaptest::walk(h.heap);
    EXPECT_TRUE(w.ok || w.why == "two free blocks side by side") << w.why;
    EXPECT_EQ(block_tag(l), kTagUsed);
    // Nothing handed out from now on overlaps the live block.
    const char* l_start = reinterpret_cast<char*>(l);
    const char* l_end = l_start + block_size(l);
    for (void* p; (p = h.client.allocate(40)) != nullptr;) {
        const char* b = reinterpret_cast<char*>(header_of(p));
        EXPECT_TRUE(b + block_size(header_of(p)) <= l_start || b >= l_end);
    }
    h.client.free(live);  // still live: no double-free report
    w = heaptest::walk(h.heap);
    EXPECT_TRUE(w.ok || w.why == "two free blocks side by side") << w.why;
}

TEST(HeapCore, ReleaseFreesEverythingAndOrphansSurviveTheirClient) {
    LocalHeap h(0x8000);
    MemoryClient other(&h.heap);
    h.heap.register_client();
    for (int i = 0; i < 10; ++i) other.allocate(50 + i * 30);
    void* mine = h.client.allocate(10);
    other.release();
    EXPECT_EQ(other.bytes_owned, 0u);
    EXPECT_EQ(h.heap.allocated, block_size(header_of(mine)));

    auto* kept = new MemoryClient(&h.heap);
    void* orphan = kept->allocate(300);
    kept->release_on_exit = 0;
    kept->release();
    delete kept;
    EXPECT_EQ(header_of(orphan)->owner, nullptr);
    h.client.free(orphan);  // whoever frees it later
    EXPECT_EQ(h.heap.allocated, block_size(header_of(mine)));
    EXPECT_TRUE(heaptest::walk(h.heap).ok);
}

// A process that ends inside a call on another block's heap (the main heap
// holds the early events of every block) must not leave that heap locked.
TEST(HeapCore, ReleaseDropsTheLocksItsClientHoldsOnOtherHeaps) {
    LocalHeap own(0x4000), other(0x4000), third(0x4000);
    MemoryClient ending(&own.heap);
    own.heap.register_client();
    other.heap.lock(&ending);
    third.heap.lock(&third.client);
    ending.release();
    EXPECT_EQ(other.heap.owner, nullptr);
    EXPECT_EQ(third.heap.owner, &third.client);  // someone else's lock stays
    third.heap.unlock(&third.client);
    own.heap.deregister_client(&ending);
}

TEST(HeapCore, HugeRequestsFailWithoutTouchingTheHeap) {
    LocalHeap h(0x4000);
    EXPECT_EQ(h.client.allocate(SIZE_MAX), nullptr);
    EXPECT_EQ(h.client.allocate(SIZE_MAX - 40), nullptr);
    EXPECT_EQ(h.heap.allocated, 0u);
}

TEST(HeapCore, ForeignAndFreedPointersAreNotHeld) {
    LocalHeap h(0x4000);
    int local = 0;
    EXPECT_FALSE(h.heap.holds(&local));
    void* p = h.client.allocate(64);
    EXPECT_TRUE(h.heap.holds(p));
    EXPECT_FALSE(h.heap.holds(static_cast<char*>(p) + 8));  // not on the 16-byte grid
}

}  // namespace
