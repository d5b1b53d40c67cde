// Management signals: the fixed header that every signal between the
// management library and the broker starts with, its flag bits, the signal
// numbers and the reserved TLV tags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/be.h"
#include "platform/ose.h"

// Header of every management signal; TLV data follows at byte 76.
struct smf_Signal_t {
    ose::be_u32 sigNo;
    ose::be_u32 version;
    ose::be_u32 subRealm;
    ose::be_u32 reqId;
    ose::be_u32 mgmtPid;
    ose::be_u32 mgmtRef;
    ose::be_u32 tableId;
    ose::be_u32 tableVersion;
    ose::be_u32 err;
    ose::be_u16 flags;
    std::uint8_t cleared;  // 0 in everything the library builds
    std::uint8_t unused;
    std::uint8_t broker[32];  // the broker's; left untouched
    ose::be_u32 tlvLen;
};
static_assert(sizeof(smf_Signal_t) == 76 && alignof(smf_Signal_t) == 1);
static_assert(offsetof(smf_Signal_t, version) == 4 && offsetof(smf_Signal_t, subRealm) == 8);
static_assert(offsetof(smf_Signal_t, reqId) == 12 && offsetof(smf_Signal_t, mgmtPid) == 16);
static_assert(offsetof(smf_Signal_t, mgmtRef) == 20 && offsetof(smf_Signal_t, tableId) == 24);
static_assert(offsetof(smf_Signal_t, tableVersion) == 28 && offsetof(smf_Signal_t, err) == 32);
static_assert(offsetof(smf_Signal_t, flags) == 36 && offsetof(smf_Signal_t, cleared) == 38);
static_assert(offsetof(smf_Signal_t, broker) == 40 && offsetof(smf_Signal_t, tlvLen) == 72);

inline constexpr std::uint32_t SMF_HDR_SIZE = sizeof(smf_Signal_t);
// Header, no data and 4 spare bytes: the smallest management signal.
inline constexpr std::uint32_t SMF_MIN_SIGSIZE = SMF_HDR_SIZE + 4;
// Largest signal a pool hands out; bigger management signals live on the heap.
inline constexpr std::uint32_t SMF_MAX_POOL_SIGSIZE = 8192;

inline smf_Signal_t* smf_hdr(ose::SIGNAL* sig) {
    return reinterpret_cast<smf_Signal_t*>(sig);
}
inline const smf_Signal_t* smf_hdr(const ose::SIGNAL* sig) {
    return reinterpret_cast<const smf_Signal_t*>(sig);
}
inline std::uint8_t* smf_tlvdata(ose::SIGNAL* sig) {
    return reinterpret_cast<std::uint8_t*>(sig) + SMF_HDR_SIZE;
}
inline const std::uint8_t* smf_tlvdata(const ose::SIGNAL* sig) {
    return reinterpret_cast<const std::uint8_t*>(sig) + SMF_HDR_SIZE;
}

inline constexpr std::uint32_t SMF_VERSION = 6;
inline constexpr std::uint32_t SMF_REPLAY_VERSION = 7;

// `flags` bits.
inline constexpr std::uint16_t SMF_FLAG_REGTYPE1 = 0x0001;
inline constexpr std::uint16_t SMF_FLAG_REGEXTRA = 0x0004;
inline constexpr std::uint16_t SMF_FLAG_NORESPONSE = 0x0008;
inline constexpr std::uint16_t SMF_FLAG_INTERACTIVE = 0x0010;
inline constexpr std::uint16_t SMF_FLAG_PUSHPERM = 0x0020;
inline constexpr std::uint16_t SMF_FLAG_REPLAY = 0x0100;
inline constexpr std::uint16_t SMF_FLAG_MOREFRAGS = 0x0200;
inline constexpr std::uint16_t SMF_FLAG_HEAPHELD = 0x0400;  // local only, never on the wire

// Signal numbers.
inline constexpr ose::SIGSELECT SMF_GET = 0xA00;
inline constexpr ose::SIGSELECT SMF_NEXT = 0xA01;
inline constexpr ose::SIGSELECT SMF_CREATE = 0xA02;
inline constexpr ose::SIGSELECT SMF_MODIFY = 0xA03;
inline constexpr ose::SIGSELECT SMF_DELETE = 0xA04;
inline constexpr ose::SIGSELECT SMF_RSP = 0xA05;
inline constexpr ose::SIGSELECT SMF_EXTERNALIZE = 0xA06;
inline constexpr ose::SIGSELECT SMF_UPGRADE = 0xA07;
inline constexpr ose::SIGSELECT SMF_DOWNGRADE = 0xA08;
inline constexpr ose::SIGSELECT SMF_REGISTER = 0xA09;
inline constexpr ose::SIGSELECT SMF_DEREGISTER = 0xA0A;
inline constexpr ose::SIGSELECT SMF_REG_RESP = 0xA0B;
inline constexpr ose::SIGSELECT SMF_REPLAY = 0xA0E;
inline constexpr ose::SIGSELECT SMF_REPLAY_DONE = 0xA0F;
inline constexpr ose::SIGSELECT SMF_PURGE = 0xA10;
inline constexpr ose::SIGSELECT SMF_APPPUSHMSG = 0xA11;
inline constexpr ose::SIGSELECT SMF_RESOLVE_NAME = 0xA12;
inline constexpr ose::SIGSELECT SMF_RESOLVE_INDEX = 0xA13;
inline constexpr ose::SIGSELECT SMF_RESOLVE_RESP = 0xA14;
inline constexpr ose::SIGSELECT SMF_HUNT_SIG = 0xA16;
inline constexpr ose::SIGSELECT SMF_ATTACH_SIG = 0xA17;
inline constexpr ose::SIGSELECT SMF_RETRY_TIMER = 0xA1A;
inline constexpr ose::SIGSELECT SMF_FRAGMENT = 0xA1C;

// Name of a management signal number as the library's messages write it;
// null for a number that is not one.
const char* smf_signame(ose::SIGSELECT sigNo);

// Reserved tags below the table fields.
inline constexpr std::uint32_t SMF_TAG_TABLENAME = 1;
inline constexpr std::uint32_t SMF_TAG_VALUE = 2;
inline constexpr std::uint32_t SMF_TAG_REGSTATUS = 3;
inline constexpr std::uint32_t SMF_TAG_FAILEDFIELD = 9;
inline constexpr std::uint32_t SMF_TAG_PUSHTEXT = 16;
inline constexpr std::uint32_t SMF_TAG_QUESTION = 18;
inline constexpr std::uint32_t SMF_TAG_TICKS = 23;
inline constexpr std::uint32_t SMF_TAG_TIMESTAMP = 24;
// Field i of a table has tag SMF_TAG_FIELD0 + i.
inline constexpr std::uint32_t SMF_TAG_FIELD0 = 0x100;
// Searches compare only these bits of a tag.
inline constexpr std::uint32_t SMF_TAG_MASK = 0x00FFFFFF;
