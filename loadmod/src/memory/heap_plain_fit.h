// For checks of the heap: what first fit from the newest free entry hands
// out, found by a plain walk of the whole free list. The heap's index must
// agree with it.
#pragma once

#include <cstddef>

#include "loadmod/src/memory/heap.h"

// The user pointer an allocation of `size` bytes gets, or null when no
// entry fits.
inline void* plain_first_fit(const VudeHeap& heap, std::size_t size) {
    if (size > kMaxRequest) return nullptr;
    const std::size_t needed = heap_needed(size);
    for (const dblq* n = heap.free_list.prev; n != &heap.free_list; n = n->prev) {
        auto* b = reinterpret_cast<char*>(header_of_link(const_cast<dblq*>(n)));
        const std::size_t have = block_size(reinterpret_cast<BlockHeader*>(b));
        if (have < needed) continue;
        const std::size_t rest = (have - needed) & ~std::size_t{15};
        return b + (rest <= kMaxLeftover ? 0 : rest) + sizeof(BlockHeader);
    }
    return nullptr;
}
