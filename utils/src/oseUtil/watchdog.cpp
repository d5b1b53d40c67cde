// The watchdog exemption flag of a process.
#include "platform/ose.h"
#include "utils/src/oseUtil/ose_util.h"

namespace {
// Stores an exemption, not an enable flag: enabling writes 0, disabling writes 1, and a process
// without the variable counts as watched.
constexpr const char* kImmunity = "IMMUNITY";
}

void watchdogEnable(ose::PROCESS pid) {
    ose::set_envp(pid, kImmunity, 0);
}

void watchdogDisable(ose::PROCESS pid) {
    ose::set_envp(pid, kImmunity, 1);
}

int isWatchdogEnabled(ose::PROCESS pid) {
    ose::OSADDRESS value = 0;
    if (!ose::get_envp(pid, kImmunity, &value)) return 1;
    return value == 0 ? 1 : 0;
}
