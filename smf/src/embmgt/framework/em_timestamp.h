// A row's time stamp from a tick count: microseconds per tick times ticks,
// a 32-bit product with a zero upper word as the broker expects it (it
// wraps after 2^32 microseconds, as on the target).
#pragma once

#include <cstdint>

inline std::uint64_t em_rowTimestamp(std::uint32_t ticks, std::uint32_t microsPerTick) {
    return std::uint32_t(ticks * microsPerTick);
}
