// Reading fields of a platform record.
#include <cstring>
#include <initializer_list>

#include "utils/src/oseUtil/cfg_util.h"
#include "utils/src/platform/platform.h"

namespace {

// Reads single values out of a platform record and reports a bad argument through a zero or null
// result plus the shared platformErrno. The null test used here sets the error but leaves
// platformErrno alone on success, so an earlier error can still stand there. The memory and
// statistics readers also check an index or the status, and set PLAT_OK. Some feature and revision
// questions go further and ask platProc for a slot's hardware block, which blocks the caller.
bool have(const PlatRecord* rec) {
    if (rec != nullptr) return true;
    platformErrno = PLAT_ENO_RECORD;
    return false;
}

bool type_in(std::uint32_t type, std::initializer_list<std::uint32_t> set) {
    for (std::uint32_t t : set) {
        if (t == type) return true;
    }
    return false;
}

bool part_number_is(unsigned slot, const char* want) {
    std::uint8_t hw[kHwConfigSize] = {};
    if (platGetHwConfigInfo(slot, hw) != 0) return false;
    // Ten bytes are the nine digits and the terminating zero, so a longer number that merely
    // starts with the wanted one does not match.
    return std::memcmp(hw + kHwPartNumber, want, 10) == 0;
}

bool valid_group(const PlatRecord* rec, unsigned group, unsigned controller) {
    if (!have(rec)) return false;
    if (group >= 4) {
        platformErrno = PLAT_EGROUP_RANGE;
        return false;
    }
    // The count comes from the record, so it is tested together with a fixed bound: a count of 3
    // must not admit controller 2.
    if (controller >= rec->memory[group].controller_count || controller >= 2) {
        platformErrno = PLAT_ECONTROLLER_RANGE;
        return false;
    }
    platformErrno = PLAT_OK;
    return true;
}

}  // namespace

std::uint32_t platGetPlatType(const PlatRecord* rec) {
    return have(rec) ? rec->board_type.get() : 0;
}

const char* platGetSystemName(const PlatRecord* rec) {
    // Without a record the local name is used, and getting it can wait until process "main"
    // exists.
    return rec != nullptr ? rec->system_name : platGetLocalSystemName();
}

unsigned platGetSlot(const PlatRecord* rec) {
    return have(rec) ? rec->slot : 0;
}
unsigned platGetSlice(const PlatRecord* rec) {
    return have(rec) ? rec->slice : 0;
}
unsigned platGetProcIndex(const PlatRecord* rec) {
    return have(rec) ? rec->proc_index : 0;
}

std::uint32_t platGetAddress(const PlatRecord* rec) {
    // A null record means the local board. Slot 3, slice 1 and index 2 give 0x00030102.
    if (rec == nullptr) rec = platGetInfo();
    if (!have(rec)) return 0;
    return (std::uint32_t{rec->slot} << 16) | (std::uint32_t{rec->slice} << 8) | rec->proc_index;
}

const std::uint8_t* platGetMacAddress(const PlatRecord* rec) {
    return have(rec) ? rec->mac : nullptr;
}
const ose::be_u32* platGetIPAddress(const PlatRecord* rec) {
    return have(rec) ? &rec->ip_address : nullptr;
}
const ose::be_u32* platGetIPMask(const PlatRecord* rec) {
    return have(rec) ? &rec->ip_mask : nullptr;
}
int platGetIsStandAlone(const PlatRecord* rec) {
    return have(rec) && rec->stand_alone != 0;
}

int platIsChabric(const PlatRecord* rec) {
    // A null record answers 0 here without touching platformErrno.
    return rec != nullptr && type_in(rec->board_type, {1, 3, 5, 6, 7, 10, 12});
}

int platHasFeature(const PlatRecord* rec, std::uint32_t kind) {
    if (!have(rec)) return 0;
    const std::uint32_t type = rec->board_type;
    switch (kind) {
        case 1:
            if (type_in(type, {1, 3, 5, 6, 7, 10, 12})) {
                char value[200];
                std::uint32_t len = sizeof value;
                // The success of the lookup decides; the value read is not examined.
                return cfgUtilGetField(nullptr, "USE_SSL", value, &len) == CFG_UTIL_SUCCESS;
            }
            if (type == 8) return part_number_is(rec->slot, "510002400");
            if (type == 11) return part_number_is(rec->slot, "510002900");
            return type == 13;
        case 2:
            return type_in(type, {5, 7, 10, 12});
        case 8:
            // Type 8 needs both the part number that feature 1 asks for and revision 'E' or later,
            // so this can cost two requests to platProc. A revision that cannot be read is 0 and
            // fails the test.
            if (type == 8) return platHasFeature(rec, 1) && platGetHwRevision(rec) >= 'E';
            return type == 11 || type == 13;
        case 16:
            // The part number comes from slot 0, whatever slot the record describes.
            return platHasFeature(rec, 1) && part_number_is(0, "510002800");
        default:
            return 0;
    }
}

std::uint32_t platGetMaxSystemSlots(const PlatRecord* rec) {
    return have(rec) ? rec->max_slots.get() : 0;
}
std::uint32_t platGetBootFlags(const PlatRecord* rec) {
    return have(rec) ? rec->boot_flags : 0;
}
std::uint32_t platGetNumNps(const PlatRecord* rec) {
    return have(rec) ? rec->num_nps.get() : 0;
}
std::uint32_t platGetSysMemSize(const PlatRecord* rec) {
    return have(rec) ? rec->sys_mem_size.get() : 0;
}

std::uint32_t platGetNumControllers(const PlatRecord* rec, unsigned group) {
    if (!have(rec)) return 0;
    if (group >= 4) {
        platformErrno = PLAT_EGROUP_RANGE;
        return 0;
    }
    platformErrno = PLAT_OK;
    return rec->memory[group].controller_count;
}

std::uint32_t platGetNumDimms(const PlatRecord* rec, unsigned group, unsigned controller) {
    if (!valid_group(rec, group, controller)) return 0;
    return rec->memory[group].controller[controller].dimm_count;
}

std::uint8_t platGetSpdData(const PlatRecord* rec, unsigned group, unsigned controller,
                            unsigned dimm, unsigned byte) {
    if (!valid_group(rec, group, controller)) return 0;
    const PlatController& c = rec->memory[group].controller[controller];
    if (dimm >= c.dimm_count || dimm >= 2) {
        platformErrno = PLAT_EDIMM_RANGE;
        return 0;
    }
    if (byte >= 256) {
        platformErrno = PLAT_ESPD_RANGE;
        return 0;
    }
    return c.spd[dimm][byte];
}

namespace {
unsigned stat_value(const PlatRecord* rec, std::uint32_t value) {
    if (!have(rec)) return 0;
    // The figures count only when the status is 0; otherwise PLAT_ESTATS_UNAVAILABLE tells the
    // returned 0 from a true one.
    if (rec->stats.status != 0) {
        platformErrno = PLAT_ESTATS_UNAVAILABLE;
        return 0;
    }
    platformErrno = PLAT_OK;
    return value;
}
}  // namespace

unsigned platGetStatsTemp(const PlatRecord* rec, unsigned sensor) {
    if (!have(rec)) return 0;
    platformErrno = PLAT_OK;
    return sensor < 4 ? rec->stats.temp[sensor] : 0;
}
unsigned platGetStatsFanOper(const PlatRecord* rec) {
    // The value is an argument, read before stat_value can test the record, so a null record must
    // be sorted out here; the second call only sets the error.
    return rec ? stat_value(rec, rec->stats.fan_oper) : stat_value(rec, 0);
}
unsigned platGetStatsIsFanSpeedHi(const PlatRecord* rec) {
    return rec ? stat_value(rec, rec->stats.fan_speed_hi != 0) : stat_value(rec, 0);
}
// Makes one getter for an entry of stats.power, keeping the low byte: 0x1FF would come out as
// 0xFF.
#define PLAT_POWER_ACCESSOR(fn, index)                                                      \
    unsigned fn(const PlatRecord* rec) {                                                    \
        return rec ? stat_value(rec, rec->stats.power[index] & 0xFFu) : stat_value(rec, 0); \
    }
PLAT_POWER_ACCESSOR(platGetStatsPowerAac, 0)
PLAT_POWER_ACCESSOR(platGetStatsPowerAdc, 1)
PLAT_POWER_ACCESSOR(platGetStatsPowerBac, 2)
PLAT_POWER_ACCESSOR(platGetStatsPowerBdc, 3)
PLAT_POWER_ACCESSOR(platGetStatsPowerOptAdc, 4)
PLAT_POWER_ACCESSOR(platGetStatsPowerOptBdc, 5)
#undef PLAT_POWER_ACCESSOR

const char* platGetPartNumber(const std::uint8_t* hw) {
    // Points into the caller's block, so the text lives only as long as hw does.
    return reinterpret_cast<const char*>(hw + kHwPartNumber);
}
const char* platGetSerialNumber(const std::uint8_t* hw) {
    return reinterpret_cast<const char*>(hw + kHwSerialNumber);
}
const char* platGetHwRevisionNumber(const std::uint8_t* hw) {
    return reinterpret_cast<const char*>(hw + kHwRevision);
}

char platGetHwRevision(const PlatRecord* rec) {
    if (!have(rec)) return 0;
    // The hardware block is not kept, so each call asks platProc again.
    std::uint8_t hw[kHwConfigSize] = {};
    if (platGetHwConfigInfo(rec->slot, hw) != 0) return 0;
    return static_cast<char>(hw[kHwRevision]);
}
