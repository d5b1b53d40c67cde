// The heap's block work alone, for the heap benchmark: what every allocation
// and free does to headers, trailers, the free list, the owner's list and
// the byte counts, and the checks of a freed block, with the block each
// allocation takes known in advance. It has no index, no lock and no
// per-process record, so its time is what the block layout and its rules
// cost by themselves, under any way of finding the first fit. The choices
// come from a plain walk of its free list (newest entry first) before the
// timed run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "loadmod/src/memory/allocator.h"
#include "loadmod/src/memory/heap.h"

class FloorHeap {
  public:
    explicit FloorHeap(std::size_t bytes)
        : bytes_(bytes), words_(bytes / sizeof(std::max_align_t)) {
        reset();
    }

    // One free block over all of the memory, as a new region has.
    void reset() {
        dblinit(&free_list_);
        dblinit(&owned_);
        auto* first = reinterpret_cast<BlockHeader*>(memory() + 16);
        const std::size_t size = bytes_ - 32;
        heap_paths::set_free(first, size);
        end_marker() = block_head(kTagUsed, 0);
        reinterpret_cast<std::uintptr_t*>(first)[-1] = 0;
        dblins(&free_list_, &first->link);
        allocated_ = owned_bytes_ = 0;
    }

    // The newest free entry of at least `needed` bytes, or null.
    BlockHeader* walk(std::size_t needed) {
        for (dblq* q = free_list_.prev; q != &free_list_; q = q->prev)
            if (block_size(header_of_link(q)) >= needed) return header_of_link(q);
        return nullptr;
    }
    std::size_t entries() const {
        std::size_t n = 0;
        for (const dblq* q = free_list_.next; q != &free_list_; q = q->next) ++n;
        return n;
    }

    // An allocation of `needed` bytes from the free entry `b`.
    __attribute__((noinline)) void* take(BlockHeader* b, std::size_t needed) {
        const std::size_t have = block_size(b);
        const std::size_t rest = (have - needed) & ~std::size_t{15};
        BlockHeader* taken = b;
        std::size_t taken_size = have;
        if (rest <= kMaxLeftover) {
            dblrm(&b->link);
        } else {
            heap_paths::set_free(b, rest);
            taken = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(b) + rest);
            taken_size = have - rest;
        }
        taken->head = block_head(kTagUsed, taken_size);
        heap_paths::trailer_of(taken, taken_size) = 0;
        allocated_ += taken_size;
        taken->owner = owner();
        owned_bytes_ += taken_size;
        dblins(&owned_, &taken->link);
        return user_of(taken);
    }

    // The free of a block `take` gave, with the checks the heap makes.
    __attribute__((noinline)) void release(void* user) {
        BlockHeader* h = header_of(user);
        const char* p = reinterpret_cast<const char*>(h);
        const std::uintptr_t off = static_cast<std::uintptr_t>(p - (memory() + 16));
        if (off >= bytes_ - 32 || off % 16 != 0 || h->owner != owner() || block_tag(h) != kTagUsed)
            std::abort();
        std::size_t size = block_size(h);
        if (size < 32 || size % 16 != 0 || p + size > reinterpret_cast<char*>(&end_marker()))
            std::abort();
        const std::uintptr_t before = reinterpret_cast<const std::uintptr_t*>(h)[-1];
        auto* merged = reinterpret_cast<BlockHeader*>(before);
        if (before != 0 &&
            (before >= reinterpret_cast<std::uintptr_t>(p) || block_tag(merged) != kTagFree ||
             reinterpret_cast<const char*>(merged) + block_size(merged) != p))
            std::abort();
        owned_bytes_ -= size;
        dblrm(&h->link);
        allocated_ -= size;
        auto* behind = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(h) + size);
        if (block_tag(behind) == kTagFree) {
            size += block_size(behind);
            dblrm(&behind->link);
        }
        if (before != 0) {
            h->head = block_head(kTagFree, 0);
            size += block_size(merged);
            heap_paths::set_free(merged, size);
        } else {
            heap_paths::set_free(h, size);
            dblins(&free_list_, &h->link);
        }
    }

  private:
    std::uint64_t& end_marker() {
        return *reinterpret_cast<std::uint64_t*>(memory() + bytes_ - 16);
    }
    MemoryClient* owner() { return reinterpret_cast<MemoryClient*>(&owned_); }

    char* memory() { return reinterpret_cast<char*>(words_.data()); }

    std::size_t bytes_;
    std::vector<std::max_align_t> words_;  // 16-byte aligned, as a region is
    dblq free_list_;
    dblq owned_;
    std::size_t allocated_ = 0;
    std::size_t owned_bytes_ = 0;
};
