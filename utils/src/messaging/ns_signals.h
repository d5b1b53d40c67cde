// Signals exchanged with the name server "ose_ns". Each layout is the fixed
// head of the signal; the NUL-terminated names follow at the offsets given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/ose.h"

inline constexpr ose::SIGSELECT NS_ADD_SERVICE_REQUEST = 0x7B70;
inline constexpr ose::SIGSELECT NS_ADD_SERVICE_REPLY = 0x7B71;
inline constexpr ose::SIGSELECT NS_REMOVE_SERVICE_REQUEST = 0x7B72;
inline constexpr ose::SIGSELECT NS_REMOVE_SERVICE_REPLY = 0x7B73;
inline constexpr ose::SIGSELECT NS_SUBSCRIBE_SERVICE_PATH_REQUEST = 0x7B78;
inline constexpr ose::SIGSELECT NS_SUBSCRIBE_SERVICE_PATH_REPLY = 0x7B7A;
inline constexpr ose::SIGSELECT NS_SUBSCRIBE_SERVICE_ADDED_PATH = 0x7B7B;
inline constexpr ose::SIGSELECT NS_SUBSCRIBE_SERVICE_REMOVED_PATH = 0x7B7C;
inline constexpr ose::SIGSELECT NS_CANCEL_SUBSCRIPTION_REQUEST = 0x7B7F;
inline constexpr ose::SIGSELECT NS_CANCEL_SUBSCRIPTION_REPLY = 0x7B80;
// The client's own hunt and attach signals for the name server.
inline constexpr ose::SIGSELECT EZNS_HUNT_REPLY_SIG = 0xB00;
inline constexpr ose::SIGSELECT EZNS_ATTACH_SIG = 0xB01;

// 0x7B70 and 0x7B72: the full name at 4; size is name length + 8.
struct NSServiceRequest {
    ose::be_u32 sigNo;
};
inline constexpr std::size_t NS_SERVICE_REQUEST_NAME = 4;
static_assert(sizeof(NSServiceRequest) == NS_SERVICE_REQUEST_NAME);

// 0x7B71 and 0x7B73: the full name at 8.
struct NSServiceReply {
    ose::be_u32 sigNo;
    ose::be_u32 status;  // 0: success
};
inline constexpr std::size_t NS_SERVICE_REPLY_NAME = 8;
static_assert(offsetof(NSServiceReply, status) == 4 &&
              sizeof(NSServiceReply) == NS_SERVICE_REPLY_NAME);

// 0x7B78: the full name at 8; size is name length + 12.
struct NSSubscribeServicePathRequest {
    ose::be_u32 sigNo;
    ose::be_u32 reserved;  // written as 0
};
inline constexpr std::size_t NS_SUBSCRIBE_REQUEST_NAME = 8;
static_assert(offsetof(NSSubscribeServicePathRequest, reserved) == 4 &&
              sizeof(NSSubscribeServicePathRequest) == NS_SUBSCRIBE_REQUEST_NAME);

// 0x7B7A: the full name at 12.
struct NSSubscribeServicePathReply {
    ose::be_u32 sigNo;
    ose::be_u32 subscriptionId;
    ose::be_u32 unused;
};
inline constexpr std::size_t NS_SUBSCRIBE_REPLY_NAME = 12;
static_assert(offsetof(NSSubscribeServicePathReply, subscriptionId) == 4 &&
              offsetof(NSSubscribeServicePathReply, unused) == 8 &&
              sizeof(NSSubscribeServicePathReply) == NS_SUBSCRIBE_REPLY_NAME);

// 0x7B7B and 0x7B7C: both offsets count from the string area at 16.
struct NSSubscribeServicePath {
    ose::be_u32 sigNo;
    ose::be_u32 subscriptionId;
    ose::be_u32 pathOffset;
    ose::be_u32 nameOffset;
};
inline constexpr std::size_t NS_PATH_STRING_AREA = 16;
static_assert(offsetof(NSSubscribeServicePath, subscriptionId) == 4 &&
              offsetof(NSSubscribeServicePath, pathOffset) == 8 &&
              offsetof(NSSubscribeServicePath, nameOffset) == 12 &&
              sizeof(NSSubscribeServicePath) == NS_PATH_STRING_AREA);

// 0x7B7F and 0x7B80.
struct NSCancelSubscription {
    ose::be_u32 sigNo;
    ose::be_u32 subscriptionId;
};
static_assert(offsetof(NSCancelSubscription, subscriptionId) == 4 &&
              sizeof(NSCancelSubscription) == 8);

// The NUL-terminated text at `offset` of a received signal, or null when the
// offset lies outside the signal or no NUL ends the text inside it.
// The offset is 64-bit so that an offset from a signal plus its area's start
// cannot wrap round on a 32-bit build.
inline const char* ns_sig_string(ose::SIGNAL* sig, std::uint64_t offset) {
    if (sig == nullptr) return nullptr;
    ose::SIGNAL* s = sig;
    const std::size_t size = ose::sigsize(&s);
    if (offset >= size) return nullptr;
    const char* text = reinterpret_cast<const char*>(sig) + offset;
    return std::memchr(text, '\0', size - offset) != nullptr ? text : nullptr;
}

// A signal of `size` bytes, zeroed after its number; null when the pool has
// no room.
ose::SIGNAL* ns_alloc_zeroed(ose::SIGSELECT signo, std::size_t size);

// A signal `signo` with `name` at `nameOffset` and the head zeroed, sized
// name length + nameOffset + 4 as the requests are; null when the pool has
// no room.
ose::SIGNAL* ns_alloc_named(ose::SIGSELECT signo, std::size_t nameOffset, const char* name);

// A path notification carrying `path` and `name` in its string area.
ose::SIGNAL* ns_alloc_path(ose::SIGSELECT signo, std::uint32_t subscriptionId, const char* path,
                           const char* name);
