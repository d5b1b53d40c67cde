// Heap signals between processes and VUDE. The heap and client pointers are
// pointer-sized on the host, so 6156 and 6177 grow to keep them 8-byte
// aligned (24 and 20 bytes on the target).
#pragma once

#include <cstddef>

#include "platform/be.h"

inline constexpr std::uint32_t kExtendHeapSig = 6156, kExtendHeapReplySig = 6157;
inline constexpr std::uint32_t kVudeGoneSig = 6158;
inline constexpr std::uint32_t kRegisterHeapUserSig = 6174, kRegisterHeapUserReplySig = 6175;
inline constexpr std::uint32_t kHeapUserEndedSig = 6177;

struct ExtendHeapRequest {
    ose::be_u32 sig_no;
    ose::be_u32 w4;
    ose::be_u32 status;  // answer: 0 extended, 1 not
    ose::be_u32 w12;
    ose::be_u64 heap;
    ose::be_u32 size;  // bytes wanted
    ose::be_u32 pad;
};
static_assert(offsetof(ExtendHeapRequest, status) == 8 && offsetof(ExtendHeapRequest, heap) == 16);
static_assert(offsetof(ExtendHeapRequest, size) == 24 && sizeof(ExtendHeapRequest) == 32);

struct HeapUserEnded {
    ose::be_u32 sig_no;
    ose::be_u32 w4[3];
    ose::be_u64 client;
};
static_assert(offsetof(HeapUserEnded, client) == 16 && sizeof(HeapUserEnded) == 24);
