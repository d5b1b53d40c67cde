// An index over a heap's free list that finds the newest entry large enough
// for a request without walking the list.
//
// Every entry has a slot; slots rise with the list's order (an appended
// entry takes a slot above all others, and leaving or resizing keeps the
// order). The slots' block sizes, in units of 16 bytes (sizes of 512 KiB and
// more share the top key), form the lowest level of a tree of 32-wide groups:
// each key above is the largest key of the group below it. The newest fit
// is found from the top by taking, in each group, the highest key that is
// large enough: one group per level, two levels for up to 1024 slots, three
// for 32768. Only blocks of the top key can send that way down to a block
// that is too small after all; a search then tries the next keys.
//
// The slot number is kept in the block's owner word, which a free block
// does not use, so blocks carry nothing more. The index itself costs
// 10 bytes per slot (a block pointer and a 16-bit key) plus a 32nd of the
// keys per level above; it keeps at most 16 slots per entry, and at least 64.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "loadmod/src/memory/allocator.h"
#include "loadmod/src/memory/heap_key_scan.h"

class HeapFreeIndex {
  public:
    static constexpr std::size_t kGroup = heap_keys::kGroup;

    // Adds a block appended to the free list (the newest entry). Its header
    // holds `size` already: for the largest blocks a search reads it there.
    void append(BlockHeader* b, std::size_t size) {
        if (next_ == blocks_.size()) grow();
        std::size_t s = next_++;
        blocks_[s] = b;
        set_slot(b, s);
        ++live_;
        set_key(s, key_of(size));
    }
    // Takes an entry off.
    void remove(const BlockHeader* b) {
        std::size_t s = slot_of(b);
        blocks_[s] = nullptr;
        lower_key(s, 0);
        --live_;
        if (s + 1 == next_ || live_ < blocks_.size() / 16) remove_tail();
    }
    // An entry's block changed its size in place.
    void resized(const BlockHeader* b, std::size_t size) {
        const std::size_t s = slot_of(b);
        const Key key = key_of(size);
        if (key > level(0)[s])
            set_key(s, key);
        else if (key < level(0)[s])
            lower_key(s, key);
    }
    // The newest entry of at least `needed` bytes, or null.
    __attribute__((always_inline)) BlockHeader* newest_fit(std::size_t needed) {
        if (blocks_.empty()) return nullptr;
        const Key need = key_of(needed);
        const std::uint32_t top = heap_keys::fit_mask(level(top_), need);
        if (top == 0) return nullptr;
        // Mostly the highest key that fits leads straight down to the entry.
        std::size_t i = heap_keys::highest(top);
        for (unsigned l = top_; l > 0; --l) {
            std::uint32_t m = heap_keys::fit_mask(level(l - 1) + i * kGroup, need);
            if (m == 0) break;
            i = i * kGroup + heap_keys::highest(m);
            if (l == 1 && (need < heap_keys::kKeyMax || block_size(blocks_[i]) >= needed))
                return blocks_[i];
        }
        return search(top, need, needed);
    }
    // True when `b` is an entry. `b` must be readable.
    bool holds(const BlockHeader* b) const {
        std::size_t s = slot_of(b);
        return s < next_ && blocks_[s] == b;
    }

    // Gives up the index's own memory without reading or writing a block:
    // for a heap whose regions are gone.
    void forget() { *this = HeapFreeIndex(); }

    // Entries, and the slots the index keeps room for.
    std::size_t entries() const { return live_; }
    std::size_t capacity() const { return blocks_.size(); }
    // Where an entry stands in the list's order (rising towards the newest).
    static std::size_t slot_of(const BlockHeader* b) {
        std::uintptr_t s;
        std::memcpy(&s, &b->owner, sizeof s);
        return s;
    }

  private:
    using Key = heap_keys::Key;
    static constexpr unsigned kMaxLevels = 16;
    static constexpr std::size_t kNone = ~std::size_t{0};

    // All sizes from 512 KiB on share the top key: a search for one of them
    // checks the block's own size.
    static Key key_of(std::size_t size) {
        return static_cast<Key>(std::min<std::size_t>(size / 16, heap_keys::kKeyMax));
    }
    static void set_slot(BlockHeader* b, std::size_t slot) {
        std::uintptr_t s = slot;
        std::memcpy(&b->owner, &s, sizeof s);
    }
    // Sets a slot's key that is not below its old one (an unused slot's is 0)
    // and carries the rise up as far as it makes a new maximum.
    void set_key(std::size_t slot, Key key) {
        level(0)[slot] = key;
        std::size_t i = slot;
        for (unsigned l = 0; l < top_; ++l) {
            i /= kGroup;
            Key& up = level(l + 1)[i];
            if (key <= up) return;
            up = key;
        }
    }
    // Lowers a slot's key and every maximum above that it held.
    void lower_key(std::size_t slot, Key key) {
        Key old = level(0)[slot];
        level(0)[slot] = key;
        std::size_t i = slot;
        for (unsigned l = 0; l < top_; ++l) {
            i /= kGroup;
            Key& up = level(l + 1)[i];
            if (old < up) return;  // another key of the group is the maximum
            const Key m = heap_keys::group_max(level(l) + i * kGroup);
            if (m == up) return;
            old = up;
            up = m;
        }
    }
    // The search when the straight way down met a key that was too high.
    BlockHeader* search(std::uint32_t top, Key need, std::size_t needed);
    // After a removal at the newest end or of most entries.
    void remove_tail();
    // Room for appends, when every slot up to the end has been used.
    void grow();
    // The highest slot below node `node` of level `l` (l >= 1) that fits.
    std::size_t newest_below(unsigned l, std::size_t node, Key need, std::size_t needed);
    // Gives the entries slots 0.. in order, in room for `capacity` slots.
    void renumber(std::size_t capacity);
    Key* level(unsigned l) { return keys_.data() + level_at_[l]; }
    const Key* level(unsigned l) const { return keys_.data() + level_at_[l]; }

    std::vector<BlockHeader*> blocks_;  // by slot; null for an unused one
    std::vector<Key> keys_;             // every level, the slots' own first
    std::array<std::size_t, kMaxLevels> level_at_{};
    unsigned top_ = 0;      // highest level: one group
    std::size_t next_ = 0;  // slots from here on are unused
    std::size_t live_ = 0;
};
