// Scans of a group of 32 keys of the heap's free index: which keys reach a
// value, and the largest. SSE2 where there is one.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace heap_keys {

using Key = std::int16_t;
inline constexpr std::size_t kGroup = 32;
inline constexpr Key kKeyMax = INT16_MAX;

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

// The highest set bit of a mask that is not 0.
inline std::size_t highest(std::uint32_t mask) {
    return static_cast<std::size_t>(31 ^ __builtin_clz(mask));
}

}  // namespace heap_keys
