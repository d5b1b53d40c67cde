#include "loadmod/src/memory/heap_free_index.h"

#include <algorithm>
#include <bit>

namespace {

using heap_keys::fit_mask;
using heap_keys::group_max;
using heap_keys::highest;
using heap_keys::kGroup;
using heap_keys::kKeyMax;
constexpr std::size_t kMinCapacity = 64;

// Slots for `live` entries and as many appends again thrice over, so that
// renumbering, which costs every slot, comes seldom.
std::size_t room_for(std::size_t live) {
    return std::max(kMinCapacity, std::bit_ceil(4 * live + 1));
}

}  // namespace

std::size_t HeapFreeIndex::newest_below(unsigned l, std::size_t node, Key need,
                                        std::size_t needed) {
    const Key* group = level(l - 1) + node * kGroup;
    for (std::uint32_t m = fit_mask(group, need); m != 0; m &= ~(1u << highest(m))) {
        std::size_t child = node * kGroup + highest(m);
        if (l == 1) {
            if (need < kKeyMax || block_size(blocks_[child]) >= needed) return child;
            continue;
        }
        std::size_t found = newest_below(l - 1, child, need, needed);
        if (found != kNone) return found;
    }
    return kNone;  // only top keys lead here: none of their blocks is large enough
}

BlockHeader* HeapFreeIndex::search(std::uint32_t top, Key need, std::size_t needed) {
    // Group by group from the newest: the way down from a top key may meet
    // only blocks below the request.
    for (std::uint32_t m = top; m != 0; m &= ~(1u << highest(m))) {
        std::size_t node = highest(m);
        if (top_ == 0) {
            if (need < kKeyMax || block_size(blocks_[node]) >= needed) return blocks_[node];
            continue;
        }
        std::size_t found = newest_below(top_, node, need, needed);
        if (found != kNone) return blocks_[found];
    }
    return nullptr;
}

void HeapFreeIndex::remove_tail() {
    // The newest slots come back into use, so that renumbering is rare.
    while (next_ > 0 && blocks_[next_ - 1] == nullptr) --next_;
    // A list far shorter than the room kept gives most of it back.
    if (blocks_.size() > kMinCapacity && live_ < blocks_.size() / 16) renumber(room_for(live_));
}

void HeapFreeIndex::grow() {
    renumber(room_for(live_));
}

void HeapFreeIndex::renumber(std::size_t capacity) {
    // Entries move down or stay, in order, so the leaves move in place.
    std::size_t n = 0;
    for (std::size_t s = 0; s < next_; ++s) {
        if (blocks_[s] == nullptr) continue;
        blocks_[n] = blocks_[s];
        keys_[n] = keys_[s];
        set_slot(blocks_[n], n);
        ++n;
    }
    next_ = n;
    blocks_.resize(capacity);
    std::fill(blocks_.begin() + static_cast<std::ptrdiff_t>(n), blocks_.end(), nullptr);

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
    for (unsigned l = 0; l < top_; ++l) {
        std::size_t groups = (level_at_[l + 1] - level_at_[l]) / kGroup;
        for (std::size_t g = 0; g < groups; ++g) level(l + 1)[g] = group_max(level(l) + g * kGroup);
    }
}
