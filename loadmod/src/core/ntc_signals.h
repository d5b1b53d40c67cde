// Signals of the NTC file service: the list, open, seek, read and close
// requests VUDE serves, and the attach and hunt signals around them.
#pragma once

#include <cstddef>

#include "loadmod/src/core/vude_requests.h"
#include "platform/be.h"
#include "platform/ose.h"

inline constexpr ose::SIGSELECT kNtcClientAttachSig = 6158;  // the server ended
inline constexpr ose::SIGSELECT kNtcOpenerAttachSig = 6159;  // an opener ended
inline constexpr ose::SIGSELECT kNtcHuntSig = 6160;          // vude_timed_hunt
inline constexpr ose::SIGSELECT kNtcListReq = 6162;
inline constexpr ose::SIGSELECT kNtcListAnswer = 6163;
inline constexpr ose::SIGSELECT kNtcOpenReq = 6164;
inline constexpr ose::SIGSELECT kNtcSeekReq = 6166;
inline constexpr ose::SIGSELECT kNtcReadReq = 6168;
inline constexpr ose::SIGSELECT kNtcCloseReq = 6170;
inline constexpr ose::SIGSELECT kNtcParserFoundSig = 6172;
inline constexpr ose::SIGSELECT kNtcParserGoneSig = 6173;

// Size the client allocates for every request.
inline constexpr ose::OSBUFSIZE kNtcRequestSize = 160;
inline constexpr std::size_t kNtcSlots = 16;
inline constexpr std::size_t kNtcOpenNameRoom = 32;
inline constexpr std::size_t kNtcListNameRoom = 28;
inline constexpr std::size_t kNtcReadStep = 484;
inline constexpr ose::OSBUFSIZE kNtcReadAnswerSize = 512;

// Error codes of the client (ntc_error) and statuses of the server.
enum NtcError : int {
    NTC_ESERVER_ENDED = 1,
    NTC_ENOMEM = 2,
    NTC_ENOTFOUND = 4,
    NTC_ENOSLOT = 5,
    NTC_EBADF = 7,
    NTC_ENAMETOOLONG = 8,
    NTC_ENEGPOS = 9,
};

// Open: +16 the file name; the answer carries the slot index there.
struct NtcOpenReq {
    VudeRequestHeader h;
    union {
        char name[kNtcOpenNameRoom];
        ose::be_u32 slot;
    } u;
};
static_assert(offsetof(NtcOpenReq, u.name) == 16 && sizeof(NtcOpenReq) == 48);

// Seek (+20 position), read (+20 bytes wanted) and close (+20 unused).
struct NtcSlotReq {
    VudeRequestHeader h;
    ose::be_u32 slot;
    ose::be_u32 value;
};
static_assert(offsetof(NtcSlotReq, slot) == 16 && offsetof(NtcSlotReq, value) == 20);

struct NtcReadAnswer {
    VudeRequestHeader h;
    ose::be_u32 count;
    ose::be_u32 more;
    char data[kNtcReadStep];
};
static_assert(offsetof(NtcReadAnswer, count) == 16 && offsetof(NtcReadAnswer, more) == 20);
static_assert(offsetof(NtcReadAnswer, data) == 24 && sizeof(NtcReadAnswer) <= kNtcReadAnswerSize);

// The server's attach signal on an opener: the slot to free.
struct NtcOpenerAttach {
    VudeRequestHeader h;
    ose::be_u32 slot;
};
static_assert(offsetof(NtcOpenerAttach, slot) == 16 && sizeof(NtcOpenerAttach) == 20);

struct NtcListEntry {
    ose::be_u32 length;
    char name[kNtcListNameRoom];  // NUL-terminated when shorter
};
static_assert(sizeof(NtcListEntry) == 32);

// One buffer of the list answer; the entries follow the header.
struct NtcListAnswer {
    VudeRequestHeader h;
    ose::be_u32 count;
    ose::be_u32 more;
    char argv[64];
    std::uint8_t pad1;
    char vude_name[31];
    std::uint8_t pad2[4];
    ose::be_u32 slot;
};
static_assert(offsetof(NtcListAnswer, count) == 16 && offsetof(NtcListAnswer, more) == 20);
static_assert(offsetof(NtcListAnswer, argv) == 24 && offsetof(NtcListAnswer, vude_name) == 89);
static_assert(offsetof(NtcListAnswer, slot) == 124 && sizeof(NtcListAnswer) == 128);

inline NtcListEntry* ntc_list_entries(NtcListAnswer* a) {
    return reinterpret_cast<NtcListEntry*>(a + 1);
}

// Hunt signal for the parser and, renumbered, VUDE's attach signal on it.
// The relocation offset is pointer-sized here (32-bit at +16 on the target),
// which moves the slot from +20 to +24.
struct NtcParserHunt {
    ose::be_u32 sig_no;
    ose::be_u32 w4[3];
    ose::be_u64 relocation;
    ose::be_u16 slot;
    std::uint8_t pad[6];
};
static_assert(offsetof(NtcParserHunt, relocation) == 16 && offsetof(NtcParserHunt, slot) == 24);
static_assert(sizeof(NtcParserHunt) == 32);
