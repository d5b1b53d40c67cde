#include "loadmod/src/memory/heap_free_index.h"

#include <algorithm>
#include <bit>

namespace {

using heap_keys::fit_mask;
using heap_keys::group_max;
using heap_keys::highest;
using heap_keys::kGroup;
using heap_keys::kKeyMax;
// At least two groups, so that there is a level above the slots'.
constexpr std::size_t kMinCapacity = 64;

// Slots for `live` entries and as many appends again thrice over, so that
// renumbering, which costs every slot, comes seldom.
std::size_t room_for(std::size_t live) {
    return std::max(kMinCapacity, std::bit_ceil(4 * live + 1));
}

}  // namespace

std::size_t HeapFreeIndex::newest_below(unsigned l, std::size_t i, Key need, std::size_t needed) {
    const Key* group = level(l - 1) + i * kGroup;
    for (std::uint32_t m = fit_mask(group, need); m != 0; m &= ~(1u << highest(m))) {
        const std::size_t child = i * kGroup + highest(m);
        if (l == 1) {
            if (need < kKeyMax || size_at(child) >= needed) return child;
            continue;
        }
        const std::size_t found = newest_below(l - 1, child, need, needed);
        if (found != kNone) return found;
    }
    return kNone;  // only top keys lead here: none of their blocks is large enough
}

void HeapFreeIndex::raise_from(unsigned l, std::size_t i, Key key) {
    for (; l <= top_; ++l, i /= kGroup) {
        Key& up = level(l)[i];
        if (key <= up) return;
        up = key;
    }
}

void HeapFreeIndex::lower_from(unsigned l, std::size_t i, Key old) {
    for (; l <= top_; ++l, i /= kGroup) {
        Key& up = level(l)[i];
        if (old < up) return;
        const Key m = group_max(level(l - 1) + i * kGroup);
        if (m == up) return;
        old = up;
        up = m;
    }
}

std::size_t HeapFreeIndex::descend(Key need, std::size_t needed) {
    std::size_t i = 0;
    for (unsigned l = top_ + 1; l > 0; --l) {
        const std::uint32_t m = fit_mask(level(l - 1) + i * kGroup, need);
        if (m == 0) return l == top_ + 1 ? kNone : search(need, needed);
        i = i * kGroup + highest(m);
    }
    if (need < kKeyMax || size_at(i) >= needed) return i;
    return search(need, needed);
}

std::size_t HeapFreeIndex::search(Key need, std::size_t needed) {
    if (top_ == 0) return newest_below(1, 0, need, needed);
    // Group by group from the newest: the way down from a top key may meet
    // only blocks below the request.
    for (std::uint32_t m = fit_mask(level(top_), need); m != 0; m &= ~(1u << highest(m))) {
        const std::size_t found = newest_below(top_, highest(m), need, needed);
        if (found != kNone) return found;
    }
    return kNone;
}

void HeapFreeIndex::forget() {
    std::vector<Slot>().swap(slots_);
    std::vector<Key>().swap(keys_);
    slot_at_ = nullptr;
    keys0_ = keys1_ = nullptr;
    capacity_ = next_ = live_ = 0;
    level_at_ = {};
    top_ = 0;
}

void HeapFreeIndex::remove_tail() {
    // The newest slots come back into use, so that renumbering is rare.
    while (next_ > 0 && slot_at_[next_ - 1].block == nullptr) --next_;
    // A list far shorter than the room kept gives most of it back.
    if (capacity_ > kMinCapacity && live_ < capacity_ / 16) renumber(room_for(live_));
}

void HeapFreeIndex::grow() {
    renumber(room_for(live_));
}

void HeapFreeIndex::renumber(std::size_t capacity) {
    // Entries move down or stay, in order, so the leaves move in place. An
    // entry's key is never 0 (a block has at least 48 bytes), an unused
    // slot's always is: the keys say where the entries are.
    const std::size_t old_next = next_;
    std::size_t n = 0;
    for (std::size_t g = 0; g < old_next; g += kGroup) {
        for (std::uint32_t m = fit_mask(keys0_ + g, 1); m != 0; m &= m - 1) {
            const std::size_t s = g + static_cast<std::size_t>(std::countr_zero(m));
            slots_[n] = slots_[s];
            keys_[n] = keys_[s];
            set_slot(slots_[n].block, n);
            ++n;
        }
    }
    next_ = n;
    if (capacity == capacity_) {
        std::fill(slots_.begin() + static_cast<std::ptrdiff_t>(n),
                  slots_.begin() + static_cast<std::ptrdiff_t>(old_next), Slot{nullptr, 0});
        std::fill(keys_.begin() + static_cast<std::ptrdiff_t>(n),
                  keys_.begin() + static_cast<std::ptrdiff_t>(old_next), 0);
    } else {
        slots_.resize(capacity);
        std::fill(slots_.begin() + static_cast<std::ptrdiff_t>(n), slots_.end(), Slot{nullptr, 0});
        // Level sizes, each padded to whole groups; the top is a single group.
        std::size_t at = 0, count = capacity;
        top_ = 0;
        for (;;) {
            level_at_[top_] = at;
            at += (count + kGroup - 1) / kGroup * kGroup;
            if (count <= kGroup) break;
            count = (count + kGroup - 1) / kGroup;
            ++top_;
        }
        keys_.resize(at);
        std::fill(keys_.begin() + static_cast<std::ptrdiff_t>(n), keys_.end(), 0);
        slot_at_ = slots_.data();
        keys0_ = level(0);
        keys1_ = level(1);
        capacity_ = capacity;
    }
    for (unsigned l = 0; l < top_; ++l) {
        std::size_t groups = (level_at_[l + 1] - level_at_[l]) / kGroup;
        for (std::size_t g = 0; g < groups; ++g) level(l + 1)[g] = group_max(level(l) + g * kGroup);
    }
}
