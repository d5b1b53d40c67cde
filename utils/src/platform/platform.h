// Platform-process client: the local identity, a cache of each slot's
// platform record from "platProc", accessors on a record, and the requests
// platProc serves. Failures leave their code in platGetErrno().
#pragma once

#include <cstdint>

#include "utils/src/platform/plat_signals.h"

// Declares the client's interface: a caller obtains a PlatRecord for a slot and hands it to the
// accessors, while the request functions take a slot or an address and return a result code. The
// value 32 stands for the caller's own slot; the tests pass it wherever the local board is meant
// and expect 33 to be refused. They also set up the heap and call platInitLibrary before anything
// else here.
inline constexpr unsigned PLAT_LOCAL_SLOT = 32;

// platformErrno codes.
enum : std::uint32_t {
    // These values go to platformErrno and can differ from what a function returns: for slot 33
    // platGetHwConfigInfo returns PLAT_EINCOMPLETE while platGetErrno gives PLAT_ESLOT_RANGE.
    PLAT_OK = 0,
    PLAT_ESTATS_UNAVAILABLE = 1,
    PLAT_ENO_PLATPROC = 2,
    PLAT_ENO_RECORD = 3,
    PLAT_ESLOT_RANGE = 4,
    PLAT_EGROUP_RANGE = 5,
    PLAT_EDIMM_RANGE = 6,
    PLAT_ESPD_RANGE = 7,
    PLAT_ECONTROLLER_RANGE = 8,
    PLAT_EINCOMPLETE = 10,
};
// Request results beyond those: 1 platProc reported failure, 11 clock refused.
inline constexpr int PLAT_RESULT_CLOCK_REFUSED = 11;

extern std::uint32_t platformErrno;

void platInitLibrary();
std::uint32_t platGetErrno();
const char* platGetLocalSystemName();
unsigned platGetLocalSlot();
unsigned platGetBaseBoardSlot();

// The pointer refers to the cached record, which callers share and must not free. Null means there
// is no record, with the reason in platGetErrno().
PlatRecord* platGetInfoForSlot(unsigned slot, bool wait);
PlatRecord* platGetInfo();
PlatRecord* platGetInfoWait();
int infoComplete(const PlatRecord* rec);

std::uint32_t platGetPlatType(const PlatRecord* rec);
const char* platGetSystemName(const PlatRecord* rec);
unsigned platGetSlot(const PlatRecord* rec);
unsigned platGetSlice(const PlatRecord* rec);
unsigned platGetProcIndex(const PlatRecord* rec);
// Packs slot, slice and processor index as slot << 16 | slice << 8 | index, so 3, 1, 2 gives
// 0x00030102.
std::uint32_t platGetAddress(const PlatRecord* rec);
const std::uint8_t* platGetMacAddress(const PlatRecord* rec);
const ose::be_u32* platGetIPAddress(const PlatRecord* rec);
const ose::be_u32* platGetIPMask(const PlatRecord* rec);
int platGetIsStandAlone(const PlatRecord* rec);
int platIsChabric(const PlatRecord* rec);
int platHasFeature(const PlatRecord* rec, std::uint32_t kind);
std::uint32_t platGetMaxSystemSlots(const PlatRecord* rec);
std::uint32_t platGetBootFlags(const PlatRecord* rec);
std::uint32_t platGetNumNps(const PlatRecord* rec);
std::uint32_t platGetSysMemSize(const PlatRecord* rec);
std::uint32_t platGetNumControllers(const PlatRecord* rec, unsigned group);
std::uint32_t platGetNumDimms(const PlatRecord* rec, unsigned group, unsigned controller);
// 0 is both a possible data byte and the failure result, so only platGetErrno() can tell a bad
// index apart.
std::uint8_t platGetSpdData(const PlatRecord* rec, unsigned group, unsigned controller,
                            unsigned dimm, unsigned byte);

unsigned platGetStatsTemp(const PlatRecord* rec, unsigned sensor);
unsigned platGetStatsFanOper(const PlatRecord* rec);
unsigned platGetStatsIsFanSpeedHi(const PlatRecord* rec);
unsigned platGetStatsPowerAac(const PlatRecord* rec);
unsigned platGetStatsPowerAdc(const PlatRecord* rec);
unsigned platGetStatsPowerBac(const PlatRecord* rec);
unsigned platGetStatsPowerBdc(const PlatRecord* rec);
unsigned platGetStatsPowerOptAdc(const PlatRecord* rec);
unsigned platGetStatsPowerOptBdc(const PlatRecord* rec);
// Takes the bare block of kHwConfigSize bytes as filled by platGetHwConfigInfo, not a record.
const char* platGetPartNumber(const std::uint8_t* hw);
const char* platGetSerialNumber(const std::uint8_t* hw);
const char* platGetHwRevisionNumber(const std::uint8_t* hw);
char platGetHwRevision(const PlatRecord* rec);

std::uint64_t gettbr();
std::uint64_t timeFromStartupInMicroSecs();
std::uint64_t timeFromStartupInUsec();
std::uint64_t timeUsec();
std::uint32_t platGetCyclesPerUsec();
std::uint64_t platConvertToUsec(std::uint64_t cycles, std::uint64_t* nanos_out);

PlatRecord* platGetStats(unsigned slot);
int platGetHwConfigInfo(unsigned slot, std::uint8_t* hw_out);
int platPutHwConfigInfo(unsigned slot, const std::uint8_t* hw);
int platSetHwClock(unsigned slot, const std::uint8_t* clock36);
// The length is passed by pointer because a read reports through it; a refused call leaves both it
// and the data as they were.
int platNvram(std::uint8_t* data, std::uint32_t* length, std::uint32_t* area, std::uint32_t* offset,
              std::uint32_t* read);
int platReadUserSalt(std::uint8_t* buf, std::uint32_t* length);
int platStoreUserSalt(std::uint8_t* buf, std::uint32_t* length);
int platSoftwareWatchdog(unsigned slot, std::uint32_t* value1, std::uint32_t* value2);
int platToggleSwtchBnA(unsigned position);
int platGetCPULoad(unsigned slot, std::uint32_t* load);
int platReset(const std::uint32_t* address);
int platShutdown(const std::uint32_t* address);
// A target in another slot gets the system and slot as prefix, as in "sys_5/platProc"; the
// record's own address leaves the name bare.
void platMakeHuntName(const PlatRecord* rec, const char* name, const std::uint32_t* target,
                      char* buf, std::size_t size);
