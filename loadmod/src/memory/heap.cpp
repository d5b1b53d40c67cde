/*
 * Manages the memory regions from which blocks are carved and the owner word that serves as lock.
 * Each region starts as one free block between a header and an end marker; first fit takes from
 * the free entries, and a free looks up the block's region before its header is used. Heaps also
 * link themselves into one list, through which the static functions test a heap pointer, find a
 * block's holder or drop a client's locks.
 */
#include "loadmod/src/memory/heap.h"

#include "loadmod/src/memory/heap_report.h"
#include "loadmod/src/memory/mms_region.h"

namespace {

using heap_paths::set_free;

dblq& live_heaps() {
    static dblq head = {&head, &head};
    return head;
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
        // Read before the region is freed, because this header lies inside the region's own
        // memory.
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
    // Unsigned, so size must be above 48 here. For 65536 bytes the block gets 65488: it starts at
    // offset 32 and the end marker sits at 65520, in the last 16 bytes.
    std::size_t first = size - kRegionOverhead;
    auto* h = reinterpret_cast<BlockHeader*>(r + 1);
    set_free(h, first);
    auto* end = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(h) + first);
    // Only the head word is written, as a whole BlockHeader would run past the region. Tagged
    // used, it is no free neighbour for the last block to merge with.
    end->head = block_head(kTagUsed, 0);
    total += first;
    append_entry(h, first);
    r->next = regions;
    regions = r;
}

// Returns without taking the lock; lock() writes the owner word itself afterwards.
void VudeHeap::wait_for_lock(MemoryClient* client) {
    // No queue: whoever polls first after the owner lets go gets it.
    while (owner != nullptr && owner != client) ose::delay(10);
}

__attribute__((always_inline)) inline void* VudeHeap::first_fit(MemoryClient* client,
                                                                std::size_t size) {
    if (size > kMaxRequest) return nullptr;
    lock(client);
    sanity_check();
    BlockHeader* taken = take_first_fit(size);
    if (taken != nullptr) {
        taken->owner = client;
        // Self-linked until a client adopts it, so that unlinking the block before then touches no
        // other list node.
        dblinit(&taken->link);
    } else {
        sanity_check();
    }
    unlock(client);
    return taken != nullptr ? user_of(taken) : nullptr;
}

void* VudeHeap::internal_allocate(MemoryClient* client, std::size_t size) {
    return first_fit(client, size);
}

void* VudeHeap::allocate_adopted_further(MemoryClient* client, std::size_t size, bool fit_failed) {
    // A first fit that found nothing goes straight on to extension.
    void* p = fit_failed ? allocate_further(client, size, nullptr) : allocate(client, size);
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

// Can exceed the request: 100 bytes take a 144-byte block, which gives 104 here.
std::size_t VudeHeap::user_size(void* block) const {
    return block_size(header_of(block)) - kBlockOverhead;
}

void VudeHeap::refuse_free(MemoryClient* client, BlockHeader* h, const HeapRegionHeader* r) {
    void* block = user_of(h);
    const char* why = check_live(h, r);
    // Dropped before the report, since this function does not return to a caller that could
    // unlock.
    owner = nullptr;
    if (vude_heap_trace && r != nullptr && block_tag(h) == kTagFree)
        heap_trace_free(client, block, " - Attempting to free memory twice");
    heap_error1(why, block);
}

void VudeHeap::free(MemoryClient* client, void* block) {
    if (block == nullptr) {
        if (vude_heap_trace) heap_trace_free(client, block, "");
        return;
    }
    BlockHeader* h = header_of(block);
    free_in(client, h, region_of(h));
}
