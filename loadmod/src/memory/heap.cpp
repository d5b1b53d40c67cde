#include "loadmod/src/memory/heap.h"

#include "loadmod/src/memory/heap_report.h"
#include "loadmod/src/memory/mms_region.h"

namespace {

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
    dblins(&free_list, &h->link);
    entry_grew(h);
    r->next = regions;
    regions = r;
}

void VudeHeap::lock(MemoryClient* client) {
    // No queue: whoever polls first after the owner lets go gets it.
    while (owner != nullptr && owner != client) ose::delay(10);
    owner = client;
}

void VudeHeap::unlock(MemoryClient* client) {
    if (client == nullptr || client == owner) owner = nullptr;
}

void* VudeHeap::internal_allocate(MemoryClient* client, std::size_t size) {
    if (size > kMaxRequest) return nullptr;
    lock(client);
    sanity_check();
    const std::size_t needed = heap_needed(size);
    // Every entry carries the free tag, so whole header words compare as
    // sizes: the walk reads one word per entry besides its link.
    const std::uint64_t fits = block_head(kTagFree, needed);
    // The newest entries that are known to be too small are passed over at
    // once; the walk then goes on exactly as it would have.
    dblq* n = free_list.prev;
    dblq* last_small = nullptr;
    if (skip_to != nullptr && fits >= skip_fits) {
        last_small = skip_to;
        n = skip_to->prev;
    }
    for (; n != &free_list && header_of_link(n)->head < fits; n = n->prev) last_small = n;
    // Everything from the newest entry to the last one passed is below `fits`.
    if (last_small != nullptr) {
        skip_to = last_small;
        skip_fits = fits;
    }
    if (n != &free_list) {
        BlockHeader* b = header_of_link(n);
        const std::size_t have = block_size(b);
        std::size_t rest = (have - needed) & ~std::size_t{15};
        BlockHeader* taken = b;
        std::size_t taken_size = have;
        if (rest <= kMaxLeftover) {
            unlink_entry(n);
        } else {
            // The free part keeps the low end and its place on the list.
            set_free(b, rest);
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

const char* VudeHeap::check_live(const BlockHeader* h) const {
    static constexpr const char* kTwice = "free: Attempting to free memory twice";
    static constexpr const char* kInvalid = "free: Address is not a valid memory block";
    const HeapRegionHeader* r = region_of(h);
    if (r == nullptr) return kInvalid;
    if (block_tag(h) == kTagFree) return kTwice;
    if (block_tag(h) != kTagUsed) return kInvalid;
    // A forged header must not lead the merge outside the region.
    const char* p = reinterpret_cast<const char*>(h);
    std::size_t s = block_size(h);
    if (s < 32 || s % 16 != 0 || p + s > blocks_end(r)) return kInvalid;
    std::uintptr_t before = *reinterpret_cast<const std::uintptr_t*>(p - sizeof(std::uintptr_t));
    if (before != 0) {
        const auto* b = reinterpret_cast<const BlockHeader*>(before);
        if (before >= reinterpret_cast<std::uintptr_t>(p) || !on_grid(r, b) ||
            block_tag(b) != kTagFree || reinterpret_cast<const char*>(b) + block_size(b) != p)
            return kInvalid;
    }
    return nullptr;
}

void VudeHeap::free(MemoryClient* client, void* block) {
    if (vude_heap_trace) heap_trace_free(client, block, "");
    if (block == nullptr) return;
    BlockHeader* h = header_of(block);
    lock(client);
    sanity_check();
    if (const char* why = check_live(h)) {
        owner = nullptr;
        if (vude_heap_trace && block_tag(h) == kTagFree && region_of(h) != nullptr)
            heap_trace_free(client, block, " - Attempting to free memory twice");
        heap_error1(why, block);
    }
    std::size_t size = block_size(h);
    allocated -= size;
    auto* behind = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(h) + size);
    if (block_tag(behind) == kTagFree) {
        sanity_check();
        unlink_entry(&behind->link);
        size += block_size(behind);
    }
    BlockHeader* merged = h;
    std::uintptr_t before =
        *reinterpret_cast<std::uintptr_t*>(reinterpret_cast<char*>(h) - sizeof(std::uintptr_t));
    if (before != 0) {
        merged = reinterpret_cast<BlockHeader*>(before);
        h->head = block_head(kTagFree, 0);
        size += block_size(merged);
    } else {
        dblins(&free_list, &h->link);
    }
    set_free(merged, size);
    entry_grew(merged);
    sanity_check();
    unlock(client);
}
