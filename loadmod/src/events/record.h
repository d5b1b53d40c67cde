// Event definition records, the event signal and the format registration
// signal. Records are static, read-only data built from the unit description
// files (vude_evt.def, embmgt_evt.def) by evt_unit.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/be.h"
#include "platform/ose.h"

// Token that a caller may hand through an event unchanged.
using em_Ack = std::uint32_t;

// Parameter descriptor: word 0 holds the registered bit (31), the kind (30..29)
// and the slot offset from the start of the event signal (28..0).
struct EventParam {
    std::uint32_t desc;
    std::uint32_t length;
};

inline constexpr std::uint32_t EVT_PARAM_REGISTERED = 0x80000000u;
inline constexpr std::uint32_t EVT_PARAM_KIND_MASK = 0x60000000u;
inline constexpr std::uint32_t EVT_PARAM_STRING = 0x20000000u;
inline constexpr std::uint32_t EVT_PARAM_BLOCK = 0x40000000u;  // bit 30: block (kind 2 or 3)
inline constexpr std::uint32_t EVT_PARAM_OFFSET_MASK = 0x1FFFFFFFu;

// The definition record. The target's seven 32-bit words; the two text and
// array pointers are pointer-sized here.
struct EventRecord {
    std::uint32_t id;
    std::uint32_t sig_size;
    std::uint32_t spare;
    std::uint32_t severity;  // 0 emergency .. 7 debug
    const char* format;      // null: not loggable
    std::uint32_t nparams;
    const EventParam* params;
};

// One word of a unit's `events` table: word 0 links to the next unit's
// table, the words after it point to the unit's records, a null ends them.
union EventTableWord {
    EventTableWord* next;
    const EventRecord* record;
};

// Head of the list of unit tables, most recently initialised unit first.
extern EventTableWord* EventRecordList;

inline constexpr ose::SIGSELECT EVT_SIGNAL = 0x505;
inline constexpr ose::SIGSELECT EVT_FORMAT_REGISTER = 0x305;
inline constexpr ose::SIGSELECT EVT_FORMAT_ACK = 0x306;
inline constexpr ose::SIGSELECT EVT_LOGMGR_HUNT = 0x200;
inline constexpr ose::SIGSELECT EVT_LOGMGR_GONE = 0x201;
inline constexpr ose::SIGSELECT EVT_EVTMGR_HUNT = 0x50B;
inline constexpr ose::SIGSELECT EVT_EVTMGR_GONE = 0x50C;
inline constexpr ose::SIGSELECT EVT_FC_REQUEST = 0x1828;
inline constexpr ose::SIGSELECT EVT_FC_GRANT = 0x1829;
inline constexpr ose::SIGSELECT EVT_FILTERS_REPLAYED = 0xA19;

inline constexpr std::uint32_t EVT_HEADER_SIZE = 80;
inline constexpr std::uint32_t EVT_NOT_LOGGABLE = 0xFFFFFFFFu;
inline constexpr std::uint32_t EVT_MAX_REGISTERED = 20;

// Header of the event signal 0x505; the parameter slots follow at 80.
struct evt_Basic {
    ose::be_u32 sig_no;
    ose::be_u32 reserved1;
    ose::be_u16 reserved2;
    ose::be_u16 reserved3;
    ose::be_u32 event_id;
    ose::be_u64 profile_mask;
    std::uint8_t subscriber;
    std::uint8_t realm;
    ose::be_u16 reserved4;
    ose::be_u32 header_code;
    std::uint8_t loggable;
    std::uint8_t reserved5[3];
    ose::be_u32 severity;
    ose::be_u32 ack;
    ose::be_u32 module_address;
    ose::be_u32 sender_pid;
    std::uint8_t reserved6[20];
    ose::be_u32 timestamp;
    ose::be_u32 reserved7;
};
static_assert(offsetof(evt_Basic, reserved2) == 8 && offsetof(evt_Basic, event_id) == 12 &&
              offsetof(evt_Basic, profile_mask) == 16 && offsetof(evt_Basic, subscriber) == 24 &&
              offsetof(evt_Basic, realm) == 25 && offsetof(evt_Basic, header_code) == 28 &&
              offsetof(evt_Basic, loggable) == 32 && offsetof(evt_Basic, severity) == 36 &&
              offsetof(evt_Basic, ack) == 40 && offsetof(evt_Basic, module_address) == 44 &&
              offsetof(evt_Basic, sender_pid) == 48 && offsetof(evt_Basic, timestamp) == 72 &&
              sizeof(evt_Basic) == EVT_HEADER_SIZE);

// Head of the format registration 0x305; the format text with its NUL
// follows at 188, and 4 unused bytes after it.
struct evt_FormatRegister {
    ose::be_u32 sig_no;
    ose::be_u32 zero;
    std::uint8_t wait_ack;
    std::uint8_t reserved9[3];
    ose::be_u32 event_id;
    std::uint8_t zero16;
    std::uint8_t reserved17[3];
    ose::be_u32 severity;
    ose::be_u32 offsets[EVT_MAX_REGISTERED];  // relative to 80 of the event signal
    ose::be_u32 lengths[EVT_MAX_REGISTERED];
    ose::be_u32 format_len;  // with the NUL
};
static_assert(offsetof(evt_FormatRegister, wait_ack) == 8 &&
              offsetof(evt_FormatRegister, event_id) == 12 &&
              offsetof(evt_FormatRegister, zero16) == 16 &&
              offsetof(evt_FormatRegister, severity) == 20 &&
              offsetof(evt_FormatRegister, offsets) == 24 &&
              offsetof(evt_FormatRegister, lengths) == 104 &&
              offsetof(evt_FormatRegister, format_len) == 184 && sizeof(evt_FormatRegister) == 188);
// Allocated size of a registration for a format of `len` characters.
inline constexpr std::uint32_t evt_format_register_size(std::size_t len) {
    return static_cast<std::uint32_t>(len + 193);
}

// Four-byte signals carrying only their number (announcements, credits).
struct evt_NumberOnly {
    ose::be_u32 sig_no;
};
static_assert(sizeof(evt_NumberOnly) == 4);
