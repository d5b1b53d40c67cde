// The block heap: first fit over a free list of regions' blocks, newest free
// entry first, no size classes. An index over the list (heap_free_index.h)
// finds the entry a walk from the newest end would stop at, without the walk.
//
// Host figures: a block costs 40 bytes (32-byte header, 8-byte trailer; the
// target's is 20 with 32-bit words) plus the padding to a multiple of 16, and
// a region keeps 48 bytes for its header and end marker (32 on the target).
// Sizes are 56-bit in the header word here, so that a region above 16 MiB
// cannot overflow its block size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loadmod/src/memory/allocator.h"
#include "loadmod/src/memory/heap_free_index.h"
#include "loadmod/src/memory/heap_report.h"
#include "platform/ose.h"

class MMSRegion;

// Start of a region's memory. The word before the first block stands as the
// trailer of a block that does not exist (0: not free).
struct HeapRegionHeader {
    HeapRegionHeader* next;
    MMSRegion* region;
#if UINTPTR_MAX == 0xFFFFFFFFu
    std::uint32_t pad[2];  // 4-byte pointers: the same 32 bytes
#endif
    std::uint64_t bytes;  // unused on the target; the host bounds-checks frees with it
    std::uint64_t no_block_trailer;
};
static_assert(sizeof(HeapRegionHeader) == 32);

// Memory a region loses to its header and the end marker behind its blocks.
inline constexpr std::size_t kRegionOverhead = sizeof(HeapRegionHeader) + 16;
// Bytes a block loses to bookkeeping: header plus trailer.
inline constexpr std::size_t kBlockOverhead = sizeof(BlockHeader) + sizeof(std::uintptr_t);
// A remainder this small stays with the allocation instead of being split off.
inline constexpr std::size_t kMaxLeftover = 32;
// Largest request the heap considers at all.
inline constexpr std::size_t kMaxRequest = 0x40000000;

// Size of the block an allocation of `size` user bytes takes (the target's
// size + 39 rounded down to 16, with the host's 20 further header bytes).
inline constexpr std::size_t heap_needed(std::size_t size) {
    return (size + kBlockOverhead + 19) & ~std::size_t{15};
}

// Final, so that its own calls of lock, unlock and sanity_check are direct.
class VudeHeap final : public Allocator {
  public:
    VudeHeap();
    // Frees every region in the list.
    ~VudeHeap() override;

    // Adds an obtained region (its memory and size) to the heap.
    void add_region(MMSRegion* region);
    // Adds `size` bytes at `base` (16-byte aligned); `region` is what gets
    // freed with the heap, or null for memory the caller keeps.
    void add_memory(void* base, std::size_t size, MMSRegion* region);

    // First fit without extension; null when nothing fits.
    void* internal_allocate(MemoryClient* client, std::size_t size);
    // First fit, asking VUDE for a further region once when nothing fits.
    void* allocate(MemoryClient* client, std::size_t size) override {
        void* p = internal_allocate(client, size);
        return p != nullptr && vude_heap_trace == 0 ? p : allocate_further(client, size, p);
    }
    // `allocate`, and the block adopted by `client` (MemoryClient::allocate
    // in one call). Defined in heap_paths.h (included below), as
    // free_if_owned is.
    void* allocate_adopted(MemoryClient* client, std::size_t size);
    // Its way through extension and the trace; `fit_failed` when its own
    // first fit found nothing.
    void* allocate_adopted_further(MemoryClient* client, std::size_t size, bool fit_failed);
    // Merges with free neighbours. A block that is not live is fatal.
    void free(MemoryClient* client, void* block) override;
    // Frees `block` when it is in this heap and `client` owns it (taking it
    // off the client's list first), as `free` does; false, with nothing
    // touched, for any other pointer.
    bool free_if_owned(MemoryClient* client, void* block);
    void sanity_check() override {}
    // The owner word is the lock: polls every 10 ms while another holds it.
    void lock(MemoryClient* client) override {
        if (owner != nullptr && owner != client) [[unlikely]]
            wait_for_lock(client);
        owner = client;
    }
    void unlock(MemoryClient* client) override {
        if (client == nullptr || client == owner) owner = nullptr;
    }
    bool holds(const void* block) const override {
        // As a number: `block` may be any pointer at all.
        auto header = reinterpret_cast<std::uintptr_t>(block) - sizeof(BlockHeader);
        return region_of(reinterpret_cast<const void*>(header)) != nullptr;
    }
    std::size_t user_size(void* block) const override;
    // Frees the free list's index without touching the regions (a heap left
    // behind by a load module that ended, whose regions went with it).
    void forget_free_index() { index_.forget(); }
    // The index over the free list, for checks of its agreement.
    const HeapFreeIndex& free_index() const { return index_; }

    // True when `heap` is a live heap (checked before a pointer taken from a
    // signal or the environment is used as one).
    static bool is_live(const VudeHeap* heap);
    // The live heap whose memory holds `block`, or null.
    static VudeHeap* holder_of(const void* block);
    // Drops the lock of every live heap that `client` holds: a client also
    // locks heaps other than its own (the main heap, a heap it frees an
    // ownerless block into), and its process may end in such a call.
    static void unlock_all(const MemoryClient* client);

    HeapRegionHeader* regions = nullptr;
    std::uint8_t extendable = 1;
    dblq free_list;
    std::size_t allocated = 0;  // bytes in allocated blocks
    std::size_t total = 0;      // bytes of all regions usable for blocks
    MemoryClient* owner = nullptr;
    struct LiveLink {
        dblq q;  // first: the list node is the LiveLink
        VudeHeap* heap;
    } live_link;  // on the list of all live heaps

  private:
    // internal_allocate, inlined into its callers.
    void* first_fit(MemoryClient* client, std::size_t size);
    // The locked part of it: the block taken for `size` bytes, with its
    // header and trailer written, or null.
    __attribute__((always_inline)) BlockHeader* take_first_fit(std::size_t size);
    // Polls until no other client holds the lock.
    void wait_for_lock(MemoryClient* client);
    // The rest of `allocate` after the first fit gave `p`: extension when it
    // is null, and the trace.
    void* allocate_further(MemoryClient* client, std::size_t size, void* p);
    // The region whose blocks `header` may start, or null. The last one
    // found is tried first: most frees hit the region of the one before.
    const HeapRegionHeader* region_of(const void* header) const {
        if (last_region != nullptr && on_grid(last_region, header)) return last_region;
        return find_region(header);
    }
    const HeapRegionHeader* find_region(const void* header) const;
    // `header` at or after the region's first block, before its end marker,
    // on the 16-byte grid.
    static bool on_grid(const HeapRegionHeader* r, const void* header) {
        const std::uintptr_t off =
            reinterpret_cast<std::uintptr_t>(header) - reinterpret_cast<std::uintptr_t>(r + 1);
        return off < r->bytes - kRegionOverhead && off % 16 == 0;
    }
    mutable const HeapRegionHeader* last_region = nullptr;

    // Finds the newest free-list entry that fits; kept in step with the list
    // at every append, removal and change of an entry's size.
    HeapFreeIndex index_;
    void append_entry(BlockHeader* h, std::size_t size) {
        dblins(&free_list, &h->link);
        index_.append(h, size);
    }
    // True when `b`, a readable header in a region, is a free-list entry
    // whose header is as the heap wrote it: only then may a neighbour merge
    // with it.
    bool is_free_entry(const BlockHeader* b) const;
    // Why a block in region `r` (null: in none) cannot be freed, or null
    // when it can.
    const char* check_live(const BlockHeader* h, const HeapRegionHeader* r) const;
    // `free` of the block at `h`, found in region `r` (null: in none).
    __attribute__((always_inline)) void free_in(MemoryClient* client, BlockHeader* h,
                                                const HeapRegionHeader* r);
    // Reports why the block at `h` cannot be freed, and ends the caller.
    [[noreturn]] __attribute__((noinline, cold)) void refuse_free(MemoryClient* client,
                                                                  BlockHeader* h,
                                                                  const HeapRegionHeader* r);
};

// The allocation and free paths, inline for every caller.
#include "loadmod/src/memory/heap_paths.h"
