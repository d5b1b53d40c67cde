// Random allocate/free sequences on a heap over local memory that grows by
// regions as it runs out: every allocation takes the block a plain first-fit
// walk picks, and after every step the blocks, trailers, free list, its
// index and the byte counts must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "loadmod/src/memory/heap.h"
#include "loadmod/src/memory/heap_plain_fit.h"

namespace {

// Drives a heap from the input bytes and aborts at the first disagreement. A step takes three
// bytes, one for the action and two for a size or a victim. After an allocation or a free,
// consistent() walks the free list and then the regions block by block, so that two separate views
// must give the same counts. The heap starts with two regions and gets the others when an
// allocation returns null.
bool consistent(const VudeHeap& heap) {
    std::size_t free_bytes = 0, used = 0, free_blocks = 0, listed = 0;
    std::size_t last_slot = 0;
    for (const dblq* n = heap.free_list.next; n != &heap.free_list; n = n->next) {
        const BlockHeader* h = header_of_link(const_cast<dblq*>(n));
        if (block_tag(h) != kTagFree) return false;
        // The index holds every entry, in the list's order.
        const std::size_t slot = HeapFreeIndex::slot_of(h);
        if (!heap.free_index().holds(h) || (listed > 0 && slot <= last_slot)) return false;
        last_slot = slot;
        // Four regions of 65536 bytes hold at most 8192 blocks of 32 bytes, so only a broken list
        // gets this far.
        if (++listed > 100000) return false;
    }
    if (listed != heap.free_index().entries()) return false;
    for (const HeapRegionHeader* r = heap.regions; r != nullptr; r = r->next) {
        const char* p = reinterpret_cast<const char*>(r + 1);
        const char* end = reinterpret_cast<const char*>(r) + r->bytes - 16;
        bool prev_free = false;
        while (p < end) {
            const auto* h = reinterpret_cast<const BlockHeader*>(p);
            const std::size_t s = block_size(h);
            // A size of 0 would never move p on, and one past end would put the trailer read below
            // outside the blocks.
            if (s < 32 || s % 16 != 0 || p + s > end) return false;
            const auto t = *reinterpret_cast<const std::uintptr_t*>(p + s - sizeof(std::uintptr_t));
            if (block_tag(h) == kTagFree) {
                // A free block's last word holds the address of its own header; two free blocks
                // side by side mean a merge was missed.
                if (prev_free || t != reinterpret_cast<std::uintptr_t>(h)) return false;
                free_bytes += s;
                ++free_blocks;
                prev_free = true;
            } else {
                if (block_tag(h) != kTagUsed || t != 0) return false;
                used += s;
                prev_free = false;
            }
            p += s;
        }
    }
    return listed == free_blocks && used == heap.allocated && used + free_bytes == heap.total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kBytes = 1 << 16;
    constexpr int kRegions = 4;  // two at the start, two more as it runs out
    auto* mem = static_cast<char*>(std::aligned_alloc(4096, kRegions * kBytes));
    {
        // The inner scope ends the heap and its client before mem, which holds their regions, is
        // freed.
        VudeHeap heap;
        // With this off, allocate_further leaves a failed request null instead of asking VUDE, and
        // the loop below adds regions itself.
        heap.extendable = 0;
        heap.add_memory(mem, kBytes, nullptr);
        heap.add_memory(mem + kBytes, kBytes, nullptr);
        int regions = 2;
        MemoryClient client(&heap);
        heap.register_client();
        std::vector<std::pair<char*, std::size_t>> live;
        for (std::size_t i = 0; i + 2 < size; i += 3) {
            const unsigned what = data[i] % 4;
            // Bytes 0xFF 0xFF give 65535 % 9000 = 2535; a size of 0 can come up too.
            const std::size_t arg = (std::size_t{data[i + 1]} << 8 | data[i + 2]) % 9000;
            if (what < 2 || live.empty()) {
                // The walk has to look first, since allocate changes the free list it reads.
                void* fit = plain_first_fit(heap, arg);
                auto* p = static_cast<char*>(client.allocate(arg));
                if (p != fit) std::abort();  // the index chose otherwise than the walk
                if (p == nullptr && regions < kRegions) {
                    heap.add_memory(mem + regions++ * kBytes, kBytes, nullptr);
                    fit = plain_first_fit(heap, arg);
                    p = static_cast<char*>(client.allocate(arg));
                    // A fresh region has room for the largest request, 8999 bytes, so null is no
                    // longer accepted.
                    if (p != fit || p == nullptr) std::abort();
                }
                if (p == nullptr) continue;
                // Filling every requested byte lets a block that is too short spoil its trailer or
                // the next header, where consistent() looks.
                std::memset(p, static_cast<int>(arg), arg);
                live.emplace_back(p, arg);
            } else {
                std::size_t k = arg % live.size();
                client.free(live[k].first);
                live[k] = live.back();
                live.pop_back();
            }
            if (!consistent(heap)) std::abort();
        }
        client.release();
        // The blocks still in live were not freed one by one; release must have returned them all.
        if (heap.allocated != 0 || !consistent(heap)) std::abort();
    }
    std::free(mem);
    return 0;
}
