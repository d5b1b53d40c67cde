// The paths every allocation and free of a heap block takes, inline so that
// lm::malloc and lm::free run them without a further call.
#pragma once

#include "loadmod/src/memory/heap.h"
#include "loadmod/src/memory/heap_report.h"

namespace heap_paths {

inline std::uintptr_t& trailer_of(BlockHeader* h, std::size_t size) {
    return *reinterpret_cast<std::uintptr_t*>(reinterpret_cast<char*>(h) + size -
                                              sizeof(std::uintptr_t));
}

inline void set_free(BlockHeader* h, std::size_t size) {
    h->head = block_head(kTagFree, size);
    trailer_of(h, size) = reinterpret_cast<std::uintptr_t>(h);
}

// Where the end marker of a region sits.
inline const char* blocks_end(const HeapRegionHeader* r) {
    return reinterpret_cast<const char*>(r) + r->bytes - 16;
}

}  // namespace heap_paths

// The block an allocation of `size` bytes takes, its header and trailer
// written; the caller sets the owner and its list link.
inline BlockHeader* VudeHeap::take_first_fit(std::size_t size) {
    const std::size_t needed = heap_needed(size);
    // The entry a walk of the free list from its newest end would stop at.
    const std::size_t s = index_.newest_fit_at(needed);
    if (s == HeapFreeIndex::kNone) return nullptr;
    BlockHeader* b = index_.block_at(s);
    const std::size_t have = index_.size_at(s);
    const std::size_t rest = (have - needed) & ~std::size_t{15};
    BlockHeader* taken = b;
    std::size_t taken_size = have;
    if (rest <= kMaxLeftover) {
        index_.remove_at(s);
        dblrm(&b->link);
    } else {
        // The free part keeps the low end and its place on the list.
        heap_paths::set_free(b, rest);
        index_.resized_at(s, rest);
        taken = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(b) + rest);
        taken_size = have - rest;
    }
    taken->head = block_head(kTagUsed, taken_size);
    heap_paths::trailer_of(taken, taken_size) = 0;
    allocated += taken_size;
    return taken;
}

__attribute__((always_inline)) inline void* VudeHeap::allocate_adopted(MemoryClient* client,
                                                                       std::size_t size) {
    if (size <= kMaxRequest && vude_heap_trace == 0) [[likely]] {
        lock(client);
        sanity_check();
        if (BlockHeader* taken = take_first_fit(size)) [[likely]] {
            owner = nullptr;
            client->adopt_taken(taken);
            return user_of(taken);
        }
        unlock(client);
        return allocate_adopted_further(client, size, true);
    }
    return allocate_adopted_further(client, size, false);
}

inline bool VudeHeap::is_free_entry(const BlockHeader* b) const {
    // The tag first: the end marker behind a region's last block is only a
    // head word.
    return block_tag(b) == kTagFree && index_.holds(b);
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
    if (s < 32 || s % 16 != 0 || s > static_cast<std::size_t>(heap_paths::blocks_end(r) - p))
        return kInvalid;
    std::uintptr_t before = *reinterpret_cast<const std::uintptr_t*>(p - sizeof(std::uintptr_t));
    if (before != 0) {
        const auto* b = reinterpret_cast<const BlockHeader*>(before);
        if (before >= reinterpret_cast<std::uintptr_t>(p) || !on_grid(r, b) || !is_free_entry(b) ||
            reinterpret_cast<const char*>(b) + block_size(b) != p)
            return kInvalid;
    }
    return nullptr;
}

// `free` and `free_if_owned`; the latter has checked some of what it checks
// again.
inline void VudeHeap::free_in(MemoryClient* client, BlockHeader* h, const HeapRegionHeader* r) {
    if (vude_heap_trace) [[unlikely]]
        heap_trace_free(client, user_of(h), "");
    lock(client);
    sanity_check();
    if (check_live(h, r) != nullptr) [[unlikely]]
        refuse_free(client, h, r);
    std::size_t size = block_size(h);
    const std::uintptr_t before = reinterpret_cast<const std::uintptr_t*>(h)[-1];
    auto* merged = reinterpret_cast<BlockHeader*>(before);
    allocated -= size;
    // The tag alone does not make a free neighbour: an overrun of this block
    // may have written it.
    auto* behind = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(h) + size);
    if (block_tag(behind) == kTagFree) {
        const std::size_t s = index_.slot_of_entry(behind);
        if (s != HeapFreeIndex::kNone) {
            size += index_.size_at(s);
            index_.remove_at(s);
            dblrm(&behind->link);
        }
    }
    if (before != 0) {
        h->head = block_head(kTagFree, 0);
        size += block_size(merged);
        heap_paths::set_free(merged, size);
        index_.resized(merged, size);  // its slot may have moved with the removal
    } else {
        heap_paths::set_free(h, size);
        append_entry(h, size);
    }
    sanity_check();
    owner = nullptr;
}

__attribute__((always_inline)) inline bool VudeHeap::free_if_owned(MemoryClient* client,
                                                                   void* block) {
    BlockHeader* h = header_of(block);
    const HeapRegionHeader* r = region_of(h);
    if (r == nullptr || h->owner != client || block_tag(h) != kTagUsed) return false;
    client->bytes_owned -= block_size(h);
    dblrm(&h->link);
    free_in(client, h, r);
    return true;
}
