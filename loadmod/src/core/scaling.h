// Per-platform and per-POC scaling of the heap a definition asks for.
#pragma once

#include <cstdint>

struct ScaleInfo {
    std::uint32_t platform_type;  // 0: every platform
    const char* poc_name;         // ALL_POCS: every POC; LIST_END ends the table
    std::uint16_t scale;          // heap multiplier in 1/256
    std::uint16_t reserved;
};

extern const char ALL_POCS[];
extern const char LIST_END[];
extern ScaleInfo vude_heap_scale_list[8];

// First row that applies to the POC on this platform, or null.
const ScaleInfo* find_scale_info(const char* poc_name);
