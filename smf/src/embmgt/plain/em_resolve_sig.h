// The name-resolution signals between a process and the broker.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/be.h"

// SMF_RESOLVE_NAME: name text then context text at `texts`.
struct em_ResolveName_t {
    ose::be_u32 sigNo;
    ose::be_u32 version;
    ose::be_u32 realm;
    ose::be_u32 nameOffset;     // from `texts`: 0
    ose::be_u32 contextOffset;  // from `texts`: behind the name's NUL
    char texts[1];
};
static_assert(offsetof(em_ResolveName_t, nameOffset) == 12 &&
              offsetof(em_ResolveName_t, contextOffset) == 16 &&
              offsetof(em_ResolveName_t, texts) == 20);

// SMF_RESOLVE_INDEX.
struct em_ResolveIndex_t {
    ose::be_u32 sigNo;
    ose::be_u32 version;
    ose::be_u32 realm;
    ose::be_u32 index;
    char context[1];
};
static_assert(offsetof(em_ResolveIndex_t, index) == 12 &&
              offsetof(em_ResolveIndex_t, context) == 16);

// SMF_RESOLVE_RESP: context and name texts at their offsets from `texts`.
struct em_ResolveResp_t {
    ose::be_u32 sigNo;
    ose::be_u32 version;
    ose::be_u32 realm;
    ose::be_u32 result;
    ose::be_u32 index;
    ose::be_u32 contextOffset;
    ose::be_u32 nameOffset;
    char texts[1];
};
static_assert(offsetof(em_ResolveResp_t, result) == 12 && offsetof(em_ResolveResp_t, index) == 16 &&
              offsetof(em_ResolveResp_t, contextOffset) == 20 &&
              offsetof(em_ResolveResp_t, nameOffset) == 24 &&
              offsetof(em_ResolveResp_t, texts) == 28);
inline constexpr std::size_t EM_RESOLVE_RESP_HDR = offsetof(em_ResolveResp_t, texts);

// Longest name em_resolveIndex hands back, without its NUL.
inline constexpr std::size_t EM_RESOLVE_NAME_MAX = 63;
