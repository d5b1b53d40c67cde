// Stand-alone calls to the memory manager "ose_mms" and its clean-up process
// "mms_cleanup", for users other than the load module's regions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ose.h"

// allocateMmsMemory flags.
inline constexpr std::uint32_t kMmsZeroFill = 1u << 0;
inline constexpr std::uint32_t kMmsDomainZero = 1u << 1;
inline constexpr std::uint32_t kMmsOption2 = 1u << 2;

// Memory of `size` bytes (raised to the page size) from "ose_mms", at
// `address` when given; with an owner, "mms_cleanup" frees it when the owner
// ends. Null on any failure (printed).
void* allocateMmsMemory(std::size_t size, void* address, const char* name, ose::PROCESS owner,
                        std::uint32_t flags);
void freeMmsMemory(void* address, ose::PROCESS owner);
// Free bytes of the memory manager, waiting for it to exist; 0 on failure.
std::uint32_t get_mms_free();
std::uint32_t mmsPageSize();

inline constexpr int kMmsMaxRanges = 200;

// Address ranges [start, end); a table ends at the first pair whose start is
// not below its end.
struct MmsRange {
    std::uintptr_t start, end;
};
struct MmsCodeRecord {
    std::uint32_t domain;
    std::uint32_t access;
    std::uintptr_t address;
};
struct MmsCodeRecords {
    int count;
    MmsCodeRecord rec[kMmsMaxRanges];
};

// Lists the domains and regions of memory manager `mms` as text into `text`
// (only what fits), and collects the code and data ranges (tables of
// kMmsMaxRanges + 1 entries) and the code records; each output may be null.
// Returns the number of code records.
int dumpDomList(char* text, std::size_t size, MmsRange* code, MmsRange* data,
                MmsCodeRecords* records, ose::PROCESS mms);

// For each of `systems` slots, sets the access of the code regions of that
// slot's memory manager (writable or read-only) when they differ from
// `saved[index]` or `force` is set; `saved` keeps what was set.
void changeCodeRegionAccess(MmsCodeRecords* saved, int systems, bool writable, bool force);

// Asks "mms_cleanup" to update the code-region access of `slot`: 0 when it
// answered, 1 when it is missing or did not answer.
int updateMmsCodeRegionAccess(std::uint8_t slot);
