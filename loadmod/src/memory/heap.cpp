#include "loadmod/src/memory/heap.h"

#include "loadmod/src/memory/heap_report.h"
#include "loadmod/src/memory/mms_region.h"

namespace {

// Entries from the newest end that an allocation tries before the index.
constexpr int kWalkFirst = 2;

dblq& live_heaps() {
    static dblq head = {&head, &head};
    return head;
}

std::uintptr_t& trailer_of(BlockHeader* h, std::size_t size) {
    return *reinterpret_cast<std::uintptr_t*>(reinterpret_cast<char*>(h) + size -
                                              sizeof(std::uintptr_t));
}

void set_free(BlockHeader* h, std::size_t size) {
    h->head = block_head(kTagFree, size);
    trailer_of(h, size) = reinterpret_cast<std::uintptr_t>(h);
}

// Where the end marker of a region sits.
const char* blocks_end(const HeapRegionHeader* r) {
    return reinterpret_cast<const char*>(r) + r->bytes - 16;
}

}  // namespace

VudeHeap::VudeHeap() : Allocator(kHeapMagic) {
    dblinit(&free_list);
    live_link.heap = this;
    dblins(&live_heaps(), &live_link.q);
}

VudeHeap::~VudeHeap() {
    dblrm(&live_link.q);
    while (regions != nullptr) {
        HeapRegionHeader* r = regions;
        regions = r->next;
        if (r->region != nullptr) MMSRegion::free(r->region);
    }
}

bool VudeHeap::is_live(const VudeHeap* heap) {
    if (heap == nullptr) return false;
    dblq& head = live_heaps();
    // Only compared, never dereferenced: `heap` may be any number at all.
    for (dblq* n = head.next; n != &head; n = n->next)
        if (reinterpret_cast<LiveLink*>(n)->heap == heap) return true;
    return false;
}

VudeHeap* VudeHeap::holder_of(const void* block) {
    dblq& head = live_heaps();
    for (dblq* n = head.next; n != &head; n = n->next) {
        VudeHeap* heap = reinterpret_cast<LiveLink*>(n)->heap;
        if (heap->holds(block)) return heap;
    }
    return nullptr;
}

void VudeHeap::unlock_all(const MemoryClient* client) {
    if (client == nullptr) return;  // unlock(null) would free any holder's lock
    dblq& head = live_heaps();
    for (dblq* n = head.next; n != &head; n = n->next) {
        VudeHeap* heap = reinterpret_cast<LiveLink*>(n)->heap;
        if (heap->owner == client) heap->owner = nullptr;
    }
}

void VudeHeap::add_region(MMSRegion* region) {
    add_memory(region->base, region->size, region);
}

void VudeHeap::add_memory(void* base, std::size_t size, MMSRegion* region) {
    size &= ~std::size_t{15};
    auto* r = static_cast<HeapRegionHeader*>(base);
    r->region = region;
    r->bytes = size;
    r->no_block_trailer = 0;
    std::size_t first = size - kRegionOverhead;
    auto* h = reinterpret_cast<BlockHeader*>(r + 1);
    set_free(h, first);
    auto* end = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(h) + first);
    end->head = block_head(kTagUsed, 0);
    total += first;
    append_entry(h, first);
    r->next = regions;
    regions = r;
}

void VudeHeap::wait_for_lock(MemoryClient* client) {
    // No queue: whoever polls first after the owner lets go gets it.
    while (owner != nullptr && owner != client) ose::delay(10);
}

__attribute__((always_inline)) inline void* VudeHeap::first_fit(MemoryClient* client,
                                                                std::size_t size) {
    if (size > kMaxRequest) return nullptr;
    lock(client);
    sanity_check();
    const std::size_t needed = heap_needed(size);
    // The entry a walk of the free list from its newest end would stop at:
    // often one of the newest few (just freed or just split), which the walk
    // itself reaches soonest, else the index's.
    BlockHeader* b = nullptr;
    dblq* q = free_list.prev;
    for (int steps = kWalkFirst; steps > 0 && q != &free_list; --steps, q = q->prev) {
        if (block_size(header_of_link(q)) >= needed) {
            b = header_of_link(q);
            break;
        }
    }
    if (b == nullptr && q != &free_list) b = index_.newest_fit(needed);
    if (b != nullptr) {
        const std::size_t have = block_size(b);
        std::size_t rest = (have - needed) & ~std::size_t{15};
        BlockHeader* taken = b;
        std::size_t taken_size = have;
        if (rest <= kMaxLeftover) {
            unlink_entry(b);
        } else {
            // The free part keeps the low end and its place on the list.
            set_free(b, rest);
            index_.resized(b, rest);
            taken = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(b) + rest);
            taken_size = have - rest;
        }
        taken->head = block_head(kTagUsed, taken_size);
        trailer_of(taken, taken_size) = 0;
        taken->owner = client;
        dblinit(&taken->link);
        allocated += taken_size;
        unlock(client);
        return user_of(taken);
    }
    sanity_check();
    unlock(client);
    return nullptr;
}

void* VudeHeap::internal_allocate(MemoryClient* client, std::size_t size) {
    return first_fit(client, size);
}

void* VudeHeap::allocate_adopted(MemoryClient* client, std::size_t size) {
    void* p = first_fit(client, size);
    if (p == nullptr || vude_heap_trace != 0) [[unlikely]]
        p = allocate_further(client, size, p);
    if (p != nullptr) client->adopt(p);
    return p;
}

const HeapRegionHeader* VudeHeap::find_region(const void* header) const {
    for (const HeapRegionHeader* r = regions; r != nullptr; r = r->next) {
        if (on_grid(r, header)) {
            last_region = r;
            return r;
        }
    }
    return nullptr;
}

std::size_t VudeHeap::user_size(void* block) const {
    return block_size(header_of(block)) - kBlockOverhead;
}

inline bool VudeHeap::is_free_entry(const BlockHeader* b, const HeapRegionHeader* r) const {
    if (block_tag(b) != kTagFree) return false;
    const char* p = reinterpret_cast<const char*>(b);
    const std::size_t s = block_size(b);
    if (s < heap_needed(0) || s % 16 != 0 || s > static_cast<std::size_t>(blocks_end(r) - p))
        return false;
    if (*reinterpret_cast<const std::uintptr_t*>(p + s - sizeof(std::uintptr_t)) !=
        reinterpret_cast<std::uintptr_t>(b))
        return false;
    // A header and trailer forged in a block's data still name no entry.
    return index_.holds(b);
}

inline const char* VudeHeap::check_live(const BlockHeader* h, const HeapRegionHeader* r) const {
    static constexpr const char* kTwice = "free: Attempting to free memory twice";
    static constexpr const char* kInvalid = "free: Address is not a valid memory block";
    if (r == nullptr) return kInvalid;
    if (block_tag(h) == kTagFree) return kTwice;
    if (block_tag(h) != kTagUsed) return kInvalid;
    // A forged header must not lead the merge outside the region.
    const char* p = reinterpret_cast<const char*>(h);
    std::size_t s = block_size(h);
    if (s < 32 || s % 16 != 0 || s > static_cast<std::size_t>(blocks_end(r) - p)) return kInvalid;
    std::uintptr_t before = *reinterpret_cast<const std::uintptr_t*>(p - sizeof(std::uintptr_t));
    if (before != 0) {
        const auto* b = reinterpret_cast<const BlockHeader*>(before);
        if (before >= reinterpret_cast<std::uintptr_t>(p) || !on_grid(r, b) ||
            !is_free_entry(b, r) || reinterpret_cast<const char*>(b) + block_size(b) != p)
            return kInvalid;
    }
    return nullptr;
}

// Inlined into both callers: the one above has checked some of what it
// checks again.
__attribute__((always_inline)) inline void VudeHeap::free_in(MemoryClient* client, BlockHeader* h,
                                                             const HeapRegionHeader* r) {
    void* block = user_of(h);
    if (vude_heap_trace) heap_trace_free(client, block, "");
    lock(client);
    sanity_check();
    if (const char* why = check_live(h, r)) {
        owner = nullptr;
        if (vude_heap_trace && r != nullptr && block_tag(h) == kTagFree)
            heap_trace_free(client, block, " - Attempting to free memory twice");
        heap_error1(why, block);
    }
    std::size_t size = block_size(h);
    allocated -= size;
    auto* behind = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(h) + size);
    // The tag alone does not make a free neighbour: an overrun of this block
    // may have written it.
    if (is_free_entry(behind, r)) {
        sanity_check();
        unlink_entry(behind);
        size += block_size(behind);
    }
    std::uintptr_t before =
        *reinterpret_cast<std::uintptr_t*>(reinterpret_cast<char*>(h) - sizeof(std::uintptr_t));
    if (before != 0) {
        auto* merged = reinterpret_cast<BlockHeader*>(before);
        h->head = block_head(kTagFree, 0);
        size += block_size(merged);
        set_free(merged, size);
        index_.resized(merged, size);
    } else {
        set_free(h, size);
        append_entry(h, size);
    }
    sanity_check();
    unlock(client);
}

void VudeHeap::free(MemoryClient* client, void* block) {
    if (block == nullptr) {
        if (vude_heap_trace) heap_trace_free(client, block, "");
        return;
    }
    BlockHeader* h = header_of(block);
    free_in(client, h, region_of(h));
}

bool VudeHeap::free_if_owned(MemoryClient* client, void* block) {
    BlockHeader* h = header_of(block);
    const HeapRegionHeader* r = region_of(h);
    if (r == nullptr || h->owner != client || block_tag(h) != kTagUsed) return false;
    client->bytes_owned -= block_size(h);
    dblrm(&h->link);
    free_in(client, h, r);
    return true;
}
