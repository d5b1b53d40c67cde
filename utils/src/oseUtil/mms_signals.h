// Signals of the memory manager "ose_mms" and its clean-up process
// "mms_cleanup". Addresses are host pointers here, so each signal that
// carries one keeps it in an 8-byte aligned 64-bit field behind the 32-bit
// words of the target's layout.
#pragma once

#include <cstddef>

#include "platform/be.h"

namespace mms {

inline constexpr std::uint32_t kAllocate = 30702, kAllocateReply = 30703;
inline constexpr std::uint32_t kFree = 30710, kFreeReply = 30711;
inline constexpr std::uint32_t kFreeMemory = 30714, kFreeMemoryReply = 30715;
inline constexpr std::uint32_t kListDomains = 30718, kListReply = 30719;
inline constexpr std::uint32_t kSetWritable = 30741, kSetWritableReply = 30742;
inline constexpr std::uint32_t kSetReadOnly = 30743, kSetReadOnlyReply = 30744;
inline constexpr std::uint32_t kOwnerRegister = 7169, kOwnerDeregister = 7170;
inline constexpr std::uint32_t kUpdateCodeAccess = 7171, kUpdateCodeAccessReply = 7172;

inline constexpr std::uint32_t kPageSize = 4096;
inline constexpr std::size_t kRegionNameSize = 32;

// 30702, answered in the same buffer as 30703 (see AllocateReply).
struct AllocateRequest {
    ose::be_u32 sig_no;
    ose::be_u32 domain;        // -1: any
    ose::be_u32 want_address;  // 1: `address` is asked for
    ose::be_u32 address32;     // the target's address word; 0 here
    ose::be_u32 size;          // a multiple of the page size
    ose::be_u32 attributes;    // 15, or 10 for a write-protected region
    ose::be_u32 w24;
    ose::be_u32 w28;
    ose::be_u32 option;
    char name[kRegionNameSize];
    ose::be_u32 pad;
    ose::be_u64 address;  // host: requested address
};
static_assert(offsetof(AllocateRequest, size) == 16 && offsetof(AllocateRequest, option) == 32);
static_assert(offsetof(AllocateRequest, name) == 36 && offsetof(AllocateRequest, address) == 72);
static_assert(sizeof(AllocateRequest) == 80);

struct AllocateReply {
    ose::be_u32 sig_no;
    ose::be_u32 status;  // 0: allocated
    ose::be_u32 address32;
    ose::be_u32 attributes;
    char rest[56];
    ose::be_u64 address;  // host: the region
};
static_assert(offsetof(AllocateReply, attributes) == 12 && offsetof(AllocateReply, address) == 72);
static_assert(sizeof(AllocateReply) == sizeof(AllocateRequest));

// 30710 and its answer 30711 (status).
struct FreeRequest {
    ose::be_u32 sig_no;
    ose::be_u32 status;  // answer: 0 freed
    ose::be_u64 address;
};
static_assert(offsetof(FreeRequest, address) == 8 && sizeof(FreeRequest) == 16);

// 30714 and its answer 30715.
struct FreeMemory {
    ose::be_u32 sig_no;
    ose::be_u32 status;
    ose::be_u32 w8;
    ose::be_u32 free_bytes;
};
static_assert(offsetof(FreeMemory, free_bytes) == 12 && sizeof(FreeMemory) == 16);

// Records of the 30719 answers to 30718, 56 bytes each.
struct DomainRecord {
    ose::be_u32 id;
    ose::be_u32 used;
    ose::be_u32 lock_count;
    ose::be_u32 reserved;
    char name[40];
};
static_assert(sizeof(DomainRecord) == 56);

struct RegionRecord {
    ose::be_u64 address;
    ose::be_u64 size;
    ose::be_u32 resident;
    ose::be_u32 access;      // 0..15, indexes the access names
    ose::be_u32 mem_type;    // 1: ram, else io
    ose::be_u32 cache_mode;  // 0 copy-back, 1 write-through, else inhibited
    char name[24];
};
static_assert(sizeof(RegionRecord) == 56);

inline constexpr std::uint32_t kMaxRegionsPerDomain = 256;
inline constexpr std::uint32_t kListEnd = 1;  // status of the last 30719

// One 30719 answer: a domain and `region_count` region records behind it.
struct ListReply {
    ose::be_u32 sig_no;
    ose::be_u32 status;  // 0 a domain follows, 1 end of list, else an error code
    ose::be_u32 region_count;
    ose::be_u32 reserved;
    DomainRecord domain;
    // RegionRecord regions[region_count] follow
};
static_assert(offsetof(ListReply, domain) == 16 && sizeof(ListReply) == 72);

// 30741 / 30743 and their answers 30742 / 30744 (status).
struct AccessRequest {
    ose::be_u32 sig_no;
    ose::be_u32 domain;
    ose::be_u32 status;  // answer: 0 changed
    ose::be_u32 pad;
    ose::be_u64 address;
};
static_assert(offsetof(AccessRequest, address) == 16 && sizeof(AccessRequest) == 24);

// 7169 / 7170.
struct OwnerRequest {
    ose::be_u32 sig_no;
    ose::be_u32 owner;
    ose::be_u64 address;
};
static_assert(offsetof(OwnerRequest, address) == 8 && sizeof(OwnerRequest) == 16);

// 7171 and its answer 7172.
struct UpdateCodeAccess {
    ose::be_u32 sig_no;
    std::uint8_t slot;
    std::uint8_t pad[3];
};
static_assert(offsetof(UpdateCodeAccess, slot) == 4 && sizeof(UpdateCodeAccess) == 8);

}  // namespace mms
