// Local system name and slot, taken from the "SystemName" of the block of
// the board's process "main".
#include <cstdlib>
#include <cstring>

#include "platform/ose.h"
#include "utils/src/platform/plat_cache.h"
#include "utils/src/platform/platform.h"
#include "utils/src/strings/strutil.h"

// Finds out which system and slot this board is by polling the environment of process "main" every
// 100 ms until its name can be read, then keeps the answer for later calls. The getters for name
// and slot may therefore block at first but return at once afterwards. The client's error code and
// record table are also held here.
std::uint32_t platformErrno = 0;
PlatRecord* platform_info[32] = {};

namespace {
char local_name_buf[64];
const char* local_systemName = nullptr;
unsigned local_slot = PLAT_LOCAL_SLOT;

// "name_3" gives name and slot 3; a name without "_" is slot 0.
bool read_system_name() {
    ose::PROCESS main_pid = 0;
    if (!ose::hunt("main", 0, &main_pid, nullptr)) return false;
    char* value = ose::get_env(ose::get_bid(main_pid), "SystemName");
    if (value == nullptr) return false;
    // The cut is at the last underscore: "rack_2_3" gives name "rack_2" and slot 3.
    char* cut = std::strrchr(value, '_');
    unsigned slot = 0;
    if (cut != nullptr) {
        *cut = '\0';
        slot = static_cast<unsigned>(std::strtoul(cut + 1, nullptr, 10));
    }
    lm::strlcpy(local_name_buf, value, sizeof local_name_buf);
    ose::free_env(&value);
    local_systemName = local_name_buf;
    local_slot = slot;
    return true;
}

void platGetLocalInfo() {
    // Both values are tested, because the name is set before the slot and alone does not mean that
    // the slot is ready.
    while (local_systemName == nullptr || local_slot == PLAT_LOCAL_SLOT) {
        if (read_system_name()) break;
        ose::delay(100);
    }
}
}  // namespace

void platInitLibrary() {
    for (auto& rec : platform_info) rec = nullptr;
}

std::uint32_t platGetErrno() {
    return platformErrno;
}

const char* platGetLocalSystemName() {
    platGetLocalInfo();
    return local_systemName;
}

unsigned platGetLocalSlot() {
    platGetLocalInfo();
    return local_slot;
}

unsigned platGetBaseBoardSlot() {
    return 0;
}
