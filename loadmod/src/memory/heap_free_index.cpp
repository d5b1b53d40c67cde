#include "loadmod/src/memory/heap_free_index.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Key = std::int16_t;
constexpr std::size_t kGroup = HeapFreeIndex::kGroup;
constexpr std::size_t kMinCapacity = 64;
constexpr Key kKeyMax = INT16_MAX;

static_assert(kGroup == 32, "the group scans below take 32 keys");

// Bit i set when g[i] >= need (need >= 1), for the 32 keys of a group.
inline std::uint32_t fit_mask(const Key* g, Key need) {
#if defined(__SSE2__)
    const __m128i lim = _mm_set1_epi16(static_cast<Key>(need - 1));
    const auto* v = reinterpret_cast<const __m128i*>(g);
    __m128i a = _mm_cmpgt_epi16(_mm_loadu_si128(v), lim);
    __m128i b = _mm_cmpgt_epi16(_mm_loadu_si128(v + 1), lim);
    __m128i c = _mm_cmpgt_epi16(_mm_loadu_si128(v + 2), lim);
    __m128i d = _mm_cmpgt_epi16(_mm_loadu_si128(v + 3), lim);
    auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
    auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(c, d)));
    return low | high << 16;
#else
    std::uint32_t m = 0;
    for (std::size_t i = 0; i < kGroup; ++i) m |= static_cast<std::uint32_t>(g[i] >= need) << i;
    return m;
#endif
}

inline Key group_max(const Key* g) {
#if defined(__SSE2__)
    const auto* v = reinterpret_cast<const __m128i*>(g);
    __m128i m = _mm_max_epi16(_mm_max_epi16(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                              _mm_max_epi16(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, 0xB1));
    m = _mm_max_epi16(m, _mm_shufflelo_epi16(m, 0xB1));
    return static_cast<Key>(_mm_extract_epi16(m, 0));
#else
    Key m = g[0];
    for (std::size_t i = 1; i < kGroup; ++i) m = std::max(m, g[i]);
    return m;
#endif
}

inline std::size_t highest(std::uint32_t mask) {
    return static_cast<std::size_t>(std::bit_width(mask)) - 1;
}

// Slots for `live` entries and as many appends again thrice over, so that
// renumbering, which costs every slot, comes seldom.
std::size_t room_for(std::size_t live) {
    return std::max(kMinCapacity, std::bit_ceil(4 * live + 1));
}

}  // namespace

std::size_t HeapFreeIndex::slot_of(const BlockHeader* b) {
    std::uintptr_t s;
    std::memcpy(&s, &b->owner, sizeof s);
    return s;
}

void HeapFreeIndex::set_slot(BlockHeader* b, std::size_t slot) {
    std::uintptr_t s = slot;
    std::memcpy(&b->owner, &s, sizeof s);
}

HeapFreeIndex::Key HeapFreeIndex::key_of(std::size_t size) {
    // All larger sizes share the top key: a search for one of them checks
    // the block's own size.
    return static_cast<Key>(std::min<std::size_t>(size / 16, kKeyMax));
}

void HeapFreeIndex::append(BlockHeader* b, std::size_t size) {
    if (next_ == blocks_.size()) renumber(room_for(live_));
    std::size_t s = next_++;
    blocks_[s] = b;
    set_slot(b, s);
    ++live_;
    set_key(s, key_of(size));
}

void HeapFreeIndex::remove(const BlockHeader* b) {
    std::size_t s = slot_of(b);
    blocks_[s] = nullptr;
    set_key(s, 0);
    --live_;
    // The newest slots come back into use, so that renumbering is rare.
    while (next_ > 0 && blocks_[next_ - 1] == nullptr) --next_;
    // A list far shorter than the room kept gives most of it back.
    if (blocks_.size() > kMinCapacity && live_ < blocks_.size() / 16) renumber(room_for(live_));
}

void HeapFreeIndex::resized(const BlockHeader* b, std::size_t size) {
    set_key(slot_of(b), key_of(size));
}

void HeapFreeIndex::set_key(std::size_t slot, Key key) {
    // Keys above only need to stay at least the largest below them: a rise
    // is carried up at once, a fall is left for newest_fit to find.
    level(0)[slot] = key;
    std::size_t i = slot;
    for (unsigned l = 0; l < top_; ++l) {
        i /= kGroup;
        Key& up = level(l + 1)[i];
        if (key <= up) return;
        up = key;
    }
}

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
    // None below fits after all: the key comes down to what is there.
    if (need < kKeyMax) level(l)[node] = group_max(group);
    return kNone;
}

BlockHeader* HeapFreeIndex::newest_fit(std::size_t needed) {
    if (blocks_.empty()) return nullptr;
    const Key need = key_of(needed);
    std::uint32_t top = fit_mask(level(top_), need);
    if (top == 0) return nullptr;
    // Mostly the highest key that fits leads straight down to the entry.
    std::size_t i = highest(top);
    for (unsigned l = top_; l > 0; --l) {
        std::uint32_t m = fit_mask(level(l - 1) + i * kGroup, need);
        if (m == 0) break;
        i = i * kGroup + highest(m);
        if (l == 1 && (need < kKeyMax || block_size(blocks_[i]) >= needed)) return blocks_[i];
    }
    if (top_ == 0 && (need < kKeyMax || block_size(blocks_[i]) >= needed)) return blocks_[i];
    // A key on the way was too high: search group by group, bringing such
    // keys down.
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
