// Signals exchanged with the platform process "platProc" and the platform
// record it answers with. Shared by the client and the peer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/be.h"
#include "platform/ose.h"

// Numbers the signals of the platProc protocol and fixes the byte layout of their bodies. A struct
// that starts with sig_no maps a signal buffer from its first byte, while PlatStats and PlatRecord
// are bodies placed behind such a number. Nothing here converts or checks a value at run time; the
// static_asserts stop the build when a checked field or size moves. Client and peer read the same
// bytes through these structs, so both must be built with the same layout.
inline constexpr ose::SIGSELECT PLAT_PROC_SIG_REQUEST = 0x2600;
inline constexpr ose::SIGSELECT PLAT_PROC_SIG_REPLY = 0x2601;
inline constexpr ose::SIGSELECT PLAT_PROC_RESET_REQUEST = 0x2602;
inline constexpr ose::SIGSELECT PLAT_PROC_STATS_REQUEST = 0x2604;
inline constexpr ose::SIGSELECT PLAT_PROC_STATS_REPLY = 0x2605;
inline constexpr ose::SIGSELECT PLAT_PROC_GETHWCONFIGINFO_REQUEST = 0x2606;
inline constexpr ose::SIGSELECT PLAT_PROC_GETHWCONFIGINFO_REPLY = 0x2607;
inline constexpr ose::SIGSELECT PLAT_PROC_PUTHWCONFIGINFO_REQUEST = 0x2608;
inline constexpr ose::SIGSELECT PLAT_PROC_PUTHWCONFIGINFO_REPLY = 0x2609;
inline constexpr ose::SIGSELECT PLAT_PROC_HUNT = 0x260A;
inline constexpr ose::SIGSELECT PLAT_PROC_CLOCK_REQUEST = 0x260B;
inline constexpr ose::SIGSELECT PLAT_PROC_CLOCK_REPLY = 0x260C;
inline constexpr ose::SIGSELECT PLAT_PROC_SHUTDOWN_REQUEST = 0x260D;
inline constexpr ose::SIGSELECT PLAT_PROC_ATTACH = 0x260E;
inline constexpr ose::SIGSELECT PLAT_PROC_NVRAM_REQUEST = 0x260F;
inline constexpr ose::SIGSELECT PLAT_PROC_NVRAM_REPLY = 0x2610;
inline constexpr ose::SIGSELECT PLAT_PROC_SWT_BNA_REQUEST = 0x2611;
inline constexpr ose::SIGSELECT PLAT_PROC_SWT_BNA_REPLY = 0x2612;
inline constexpr ose::SIGSELECT PLAT_PROC_CPU_LOAD = 0x2613;
inline constexpr ose::SIGSELECT PLAT_PROC_SOFTWARE_WATCHDOG_REQUEST = 0x2614;
inline constexpr ose::SIGSELECT PLAT_PROC_SOFTWARE_WATCHDOG_REPLY = 0x2615;

// Used both inside PlatRecord and behind the number in PlatStatsReply, so a new size here shifts
// hw_config, clock and clock_status in the record too. The pad bytes bring fan_speed_hi to 4 + 4 +
// 1 + 3 = 12.
struct PlatStats {
    ose::be_u32 status;  // non-zero: readings unavailable
    std::uint8_t temp[4];
    std::uint8_t fan_oper;
    std::uint8_t pad[3];
    ose::be_u32 fan_speed_hi;
    ose::be_u32 power[6];  // A AC, A DC, B AC, B DC, optional A DC, optional B DC
};
static_assert(sizeof(PlatStats) == 40 && offsetof(PlatStats, fan_speed_hi) == 12);

// Length of the hardware configuration block; the three constants after it are byte offsets into
// that block. The part number starts at 213 and the serial number at 223, which leaves ten bytes:
// nine characters and the terminating zero.
inline constexpr std::size_t kHwConfigSize = 276;
inline constexpr std::size_t kHwPartNumber = 213;
inline constexpr std::size_t kHwSerialNumber = 223;
inline constexpr std::size_t kHwRevision = 235;

struct PlatController {
    ose::be_u32 dimm_count;  // of the controller
    // Room for two modules of 256 bytes is kept whatever dimm_count says, so a group has the fixed
    // size 4 + 2 × (4 + 512) = 1036.
    std::uint8_t spd[2][256];
};
struct PlatMemGroup {
    ose::be_u32 controller_count;
    PlatController controller[2];
};
static_assert(sizeof(PlatMemGroup) == 1036);

struct PlatRecord {
    ose::be_u32 filled;
    ose::be_u32 board_type;
    char system_name[64];
    std::uint8_t mac[8];
    ose::be_u32 stand_alone;
    ose::be_u32 max_slots;
    std::uint8_t boot_flags;
    // The padding is spelled out because it is part of the layout: boot_flags at 88 and these
    // three bytes put num_nps at 92.
    std::uint8_t pad1[3];
    ose::be_u32 num_nps;
    std::uint8_t pad2[4];
    ose::be_u32 cycles_per_usec;  // only the low 16 bits are used for time
    ose::be_u32 ip_address;
    ose::be_u32 ip_mask;
    ose::be_u32 complete1;
    std::uint8_t slot;
    std::uint8_t slice;
    std::uint8_t proc_index;
    std::uint8_t pad3;
    ose::be_u32 complete2;
    ose::be_u32 sys_mem_size;
    ose::be_u32 complete3;
    // Four groups of 1036 bytes take 4144, which puts stats at 132 + 4144 = 4276.
    PlatMemGroup memory[4];
    PlatStats stats;
    std::uint8_t hw_config[kHwConfigSize];
    std::uint8_t clock[36];
    ose::be_u32 clock_status;
};
static_assert(offsetof(PlatRecord, system_name) == 8 && offsetof(PlatRecord, mac) == 72);
static_assert(offsetof(PlatRecord, stand_alone) == 80 && offsetof(PlatRecord, boot_flags) == 88);
static_assert(offsetof(PlatRecord, num_nps) == 92 && offsetof(PlatRecord, cycles_per_usec) == 100);
static_assert(offsetof(PlatRecord, ip_address) == 104 && offsetof(PlatRecord, complete1) == 112);
static_assert(offsetof(PlatRecord, slot) == 116 && offsetof(PlatRecord, complete2) == 120);
static_assert(offsetof(PlatRecord, sys_mem_size) == 124 && offsetof(PlatRecord, complete3) == 128);
static_assert(offsetof(PlatRecord, memory) == 132 && offsetof(PlatRecord, stats) == 4276);
static_assert(offsetof(PlatRecord, hw_config) == 4316 && offsetof(PlatRecord, clock) == 4592);
static_assert(offsetof(PlatRecord, clock_status) == 4628 && sizeof(PlatRecord) == 4632);

// Information reply, reset/shutdown, hardware configuration and clock requests
// all carry a whole record behind the signal number.
struct PlatRecordSig {
    ose::be_u32 sig_no;
    PlatRecord record;
};
static_assert(sizeof(PlatRecordSig) == 4636);
// Offsets in the signal are those in the record plus four for sig_no, so slot moves from 116 to
// 120.
static_assert(offsetof(PlatRecordSig, record.slot) == 120);
static_assert(offsetof(PlatRecordSig, record.hw_config) == 4320);
static_assert(offsetof(PlatRecordSig, record.clock) == 4596);
static_assert(offsetof(PlatRecordSig, record.clock_status) == 4632);

struct PlatStatsReply {
    ose::be_u32 sig_no;
    PlatStats stats;
};
static_assert(sizeof(PlatStatsReply) == 44);

// Fixed front of a signal of variable size: the whole takes 24 + length bytes. That sum has to be
// guarded against wrapping in 32 bits, where a length of 0xFFFFFFF0 would give a size of 8.
struct PlatNvramHeader {
    ose::be_u32 sig_no;
    ose::be_u32 read;    // request: 1 read, 0 write
    ose::be_u32 status;  // reply: 0 success (zero in the request)
    ose::be_u32 length;
    ose::be_u32 area;
    ose::be_u32 offset;
    // data follows
};
static_assert(sizeof(PlatNvramHeader) == 24);

struct PlatSwtReq {
    ose::be_u32 sig_no;
    // One word with two meanings, so sig_no has to be looked at before it is read.
    ose::be_u32 position;  // request: position; reply: status
};
static_assert(sizeof(PlatSwtReq) == 8);

struct PlatCpuLoad {
    ose::be_u32 sig_no;
    ose::be_u32 status;
    ose::be_u32 load;
};
static_assert(sizeof(PlatCpuLoad) == 12);

struct PlatWatchdog {
    ose::be_u32 sig_no;
    ose::be_u32 status;
    ose::be_u32 value1;
    ose::be_u32 value2;
};
static_assert(sizeof(PlatWatchdog) == 16);
