// An index over a heap's free list that finds the newest entry large enough
// for a request without walking the list.
//
// Every entry has a slot; slots rise with the list's order (an appended
// entry takes a slot above all others, and leaving or resizing keeps the
// order). The slots' block sizes, in units of 16 bytes (sizes of 512 KiB and
// more share the top key), form the lowest level of a tree of 32-wide groups:
// each key above is the largest key of the group below it. The newest fit
// is looked for first among the newest group of slots, where most requests
// end, and then from the top by taking, in each group, the highest key that
// is large enough: one group per level, two levels for up to 1024 slots,
// three for 32768. Only blocks of the top key can send that way down to a
// block that is too small after all; a search then tries the next keys.
//
// The slot number is kept in the block's owner word, which a free block
// does not use, so blocks carry nothing more. Each slot also holds the
// header word the heap wrote for its block: a neighbour is merged only when
// its header still says that, so a header an overrun has changed or forged
// is never believed. The index costs 18 bytes per slot (block, header word,
// 16-bit key) plus a 32nd of the keys per level above; it keeps at most 16
// slots per entry, and at least 64.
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

    HeapFreeIndex() = default;
    // It points into its own vectors: neither copied nor moved.
    HeapFreeIndex(const HeapFreeIndex&) = delete;
    HeapFreeIndex& operator=(const HeapFreeIndex&) = delete;

    static constexpr std::size_t kNone = ~std::size_t{0};

    // Adds a block appended to the free list (the newest entry), whose header
    // the heap has just written as free with `size` bytes.
    __attribute__((always_inline)) void append(BlockHeader* b, std::size_t size) {
        if (next_ == capacity_) [[unlikely]]
            grow();
        const std::size_t s = next_++;
        slot_at_[s] = {b, block_head(kTagFree, size)};
        set_slot(b, s);
        ++live_;
        raise_key(s, key_of(size));
    }
    // Takes an entry off, by its block or by its slot.
    void remove(const BlockHeader* b) { remove_at(slot_of(b)); }
    __attribute__((always_inline)) void remove_at(std::size_t s) {
        slot_at_[s].block = nullptr;
        lower_key(s, 0);
        --live_;
        if (s + 1 == next_ || live_ < capacity_ / 16) [[unlikely]]
            remove_tail();
    }
    // An entry's block changed its size in place (its header says so).
    void resized(const BlockHeader* b, std::size_t size) { resized_at(slot_of(b), size); }
    __attribute__((always_inline)) void resized_at(std::size_t s, std::size_t size) {
        slot_at_[s].head = block_head(kTagFree, size);
        const Key key = key_of(size);
        if (key > keys0_[s])
            raise_key(s, key);
        else if (key < keys0_[s])
            lower_key(s, key);
    }
    // The slot of the newest entry of at least `needed` bytes, or kNone.
    __attribute__((always_inline)) std::size_t newest_fit_at(std::size_t needed) {
        if (next_ == 0) return kNone;
        // The newest entry (the last slot is never unused), which is what
        // many requests get.
        if (size_at(next_ - 1) >= needed) return next_ - 1;
        const Key need = key_of(needed);
        // Then the newest 32 slots: their keys are exact, and most requests
        // are served by one of them. Slots above the last have key 0.
        const std::size_t low = next_ > kGroup ? next_ - kGroup : 0;
        std::uint32_t m = heap_keys::fit_mask(keys0_ + low, need);
        if (m != 0) {
            const std::size_t i = low + heap_keys::highest(m);
            if (need < heap_keys::kKeyMax || size_at(i) >= needed) return i;
            return search(need, needed);
        }
        // Then from the top, where the highest key that fits leads down to
        // the entry.
        if (top_ > 1) [[unlikely]]
            return descend(need, needed);
        m = heap_keys::fit_mask(keys1_, need);
        if (m == 0) return kNone;
        const std::size_t g = heap_keys::highest(m) * kGroup;
        m = heap_keys::fit_mask(keys0_ + g, need);  // not 0 while the maxima are exact
        if (m == 0) [[unlikely]]
            return search(need, needed);
        const std::size_t i = g + heap_keys::highest(m);
        if (need < heap_keys::kKeyMax || size_at(i) >= needed) return i;
        return search(need, needed);
    }
    BlockHeader* newest_fit(std::size_t needed) {
        const std::size_t s = newest_fit_at(needed);
        return s == kNone ? nullptr : slot_at_[s].block;
    }
    // A slot's block and its size.
    BlockHeader* block_at(std::size_t s) const { return slot_at_[s].block; }
    std::size_t size_at(std::size_t s) const {
        return static_cast<std::size_t>(slot_at_[s].head & kSizeMask);
    }
    // The slot of `b` when it is an entry whose header is as the heap wrote
    // it, or kNone. `b` must be readable.
    __attribute__((always_inline)) std::size_t slot_of_entry(const BlockHeader* b) const {
        const std::size_t s = slot_of(b);
        return s < capacity_ && slot_at_[s].block == b && slot_at_[s].head == b->head ? s : kNone;
    }
    bool holds(const BlockHeader* b) const { return slot_of_entry(b) != kNone; }

    // Gives up the index's own memory without reading or writing a block:
    // for a heap whose regions are gone.
    void forget();

    // Entries, and the slots the index keeps room for.
    std::size_t entries() const { return live_; }
    std::size_t capacity() const { return capacity_; }
    // Where an entry stands in the list's order (rising towards the newest).
    static std::size_t slot_of(const BlockHeader* b) {
        std::uintptr_t s;
        std::memcpy(&s, &b->owner, sizeof s);
        return s;
    }

  private:
    using Key = heap_keys::Key;
    static constexpr unsigned kMaxLevels = 16;

    struct Slot {
        BlockHeader* block;  // null: unused
        std::uint64_t head;  // the block's header word as the heap wrote it
    };

    // All sizes from 512 KiB on share the top key: a search for one of them
    // checks the block's own size.
    static Key key_of(std::size_t size) {
        return static_cast<Key>(std::min<std::size_t>(size / 16, heap_keys::kKeyMax));
    }
    static void set_slot(BlockHeader* b, std::size_t slot) {
        std::uintptr_t s = slot;
        std::memcpy(&b->owner, &s, sizeof s);
    }
    // Sets a slot's key that is above its old one (an unused slot's is 0)
    // and raises the keys above as far as they are lower.
    __attribute__((always_inline)) void raise_key(std::size_t slot, Key key) {
        keys0_[slot] = key;
        Key& up = keys1_[slot / kGroup];
        if (key <= up) return;
        up = key;
        if (top_ > 1) [[unlikely]]
            raise_from(2, slot / (kGroup * kGroup), key);
    }
    // Lowers a slot's key and every maximum above that it held.
    __attribute__((always_inline)) void lower_key(std::size_t slot, Key key) {
        const Key old = keys0_[slot];
        keys0_[slot] = key;
        Key& up = keys1_[slot / kGroup];
        if (old < up) return;  // another key of the group is the maximum
        const Key m = heap_keys::group_max(keys0_ + (slot & ~(kGroup - 1)));
        if (m == up) return;
        up = m;
        if (top_ > 1) [[unlikely]]
            lower_from(2, slot / (kGroup * kGroup), old);
    }
    // The same from level `l` up, for the key `i` there.
    void raise_from(unsigned l, std::size_t i, Key key);
    void lower_from(unsigned l, std::size_t i, Key old);
    // The way down from the top of three levels and more.
    std::size_t descend(Key need, std::size_t needed);
    // The search when the straight way down met a block of the top key that
    // is too small: the slot, or kNone.
    std::size_t search(Key need, std::size_t needed);
    // The newest fitting slot below key `i` of level `l` (l >= 1), or kNone.
    std::size_t newest_below(unsigned l, std::size_t i, Key need, std::size_t needed);
    // After a removal at the newest end or of most entries.
    void remove_tail();
    // Room for appends, when every slot up to the end has been used.
    void grow();
    // Gives the entries slots 0.. in order, in room for `capacity` slots.
    void renumber(std::size_t capacity);
    Key* level(unsigned l) { return keys_.data() + level_at_[l]; }
    const Key* level(unsigned l) const { return keys_.data() + level_at_[l]; }

    std::vector<Slot> slots_;
    std::vector<Key> keys_;  // every level, the slots' own first
    // The data of both and of the level above the slots', and the slots'
    // number: the paths every allocation and free takes read them directly.
    Slot* slot_at_ = nullptr;
    Key* keys0_ = nullptr;
    Key* keys1_ = nullptr;
    std::size_t capacity_ = 0;
    std::array<std::size_t, kMaxLevels> level_at_{};
    unsigned top_ = 0;      // highest level: one group
    std::size_t next_ = 0;  // slots from here on are unused
    std::size_t live_ = 0;
};
