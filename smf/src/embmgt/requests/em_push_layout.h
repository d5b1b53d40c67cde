// The push message to a management session. Its TLV length and data lie 4
// bytes later than in the other management signals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/be.h"

struct em_PushMsg_t {
    ose::be_u32 sigNo;  // SMF_APPPUSHMSG
    ose::be_u32 version;
    ose::be_u32 zero8;
    ose::be_u32 reqId;  // the session reference
    std::uint8_t unused16[8];
    ose::be_u32 zero24;
    ose::be_u32 zero28;
    ose::be_u32 result;  // SMF_ERR_PUSHSESSION while more follow, else the final result
    std::uint8_t unused36[2];
    std::uint8_t cleared;  // 0
    std::uint8_t unused39[33];
    std::uint8_t final;   // 1 in the final message
    std::uint8_t closed;  // 0 from the library; the session's answer sets it to close
    std::uint8_t unused74[2];
    ose::be_u32 tlvLen;
    std::uint8_t data[4];
};
static_assert(offsetof(em_PushMsg_t, reqId) == 12 && offsetof(em_PushMsg_t, zero24) == 24);
static_assert(offsetof(em_PushMsg_t, result) == 32 && offsetof(em_PushMsg_t, cleared) == 38);
static_assert(offsetof(em_PushMsg_t, final) == 72 && offsetof(em_PushMsg_t, closed) == 73);
static_assert(offsetof(em_PushMsg_t, tlvLen) == 76 && offsetof(em_PushMsg_t, data) == 80);
static_assert(alignof(em_PushMsg_t) == 1);

inline constexpr std::uint32_t EM_PUSH_HDR_SIZE = offsetof(em_PushMsg_t, data);
// Signal bytes beyond the text: header, entry header, the NUL, padding.
inline constexpr std::uint32_t EM_PUSH_OVERHEAD = 93;
// Bytes a value entry (tag 2) adds.
inline constexpr std::uint32_t EM_PUSH_VALUE_ENTRY = 12;
// The reserve push message kept for the final message.
inline constexpr std::uint32_t EM_PUSH_RESERVE_SIZE = 172;
// Characters of text the reserve message carries.
inline constexpr std::uint32_t EM_PUSH_RESERVE_TEXT = 78;
