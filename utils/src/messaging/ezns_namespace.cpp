// Namespace suffix of the local system and the name helpers built on it.
#include <cstring>

#include "loadmod/src/memory/lm_malloc.h"
#include "platform/ose.h"
#include "utils/src/format/format.h"
#include "utils/src/messaging/ezns.h"
#include "utils/src/strings/strutil.h"

namespace {

constexpr const char* kNoSystemName = "<no-system-name>";
constexpr ose::OSTIME kRetryMs = 100;

// "SystemName" of the block of `pid` without its "_slot" part; false when the
// variable is not set.
bool systemNameOf(ose::PROCESS pid, char* buf, std::size_t size) {
    char* value = ose::get_env(ose::get_bid(pid), "SystemName");
    if (value == nullptr) return false;
    if (char* cut = std::strrchr(value, '_')) *cut = '\0';
    lm::strlcpy(buf, value, size);
    ose::free_env(&value);
    return true;
}

}  // namespace

void ezns_localSystemName(char* buf, std::size_t size) {
    if (buf == nullptr || size == 0) return;
    buf[0] = '\0';
    // The board names the system in the environment of the block of "main";
    // a process outside the load module finds it in its own block. Until
    // either carries it the name is not known yet, so ask again, as the
    // platform client's identity does: a suffix built early is kept for good.
    for (;;) {
        ose::PROCESS mainPid = 0;
        if (ose::hunt("main", 0, &mainPid, nullptr) && systemNameOf(mainPid, buf, size)) return;
        if (systemNameOf(ose::current_process(), buf, size)) return;
        ose::delay(kRetryMs);
    }
}

const char* zep_get_namespace_suffix() {
    ose::OSADDRESS stored = 0;
    if (ose::get_envp(ose::current_process(), "NS_SUFFIX", &stored) && stored != 0) {
        return reinterpret_cast<const char*>(stored);
    }
    char name[ose::OSE_MAX_NAME + 1];
    ezns_localSystemName(name, sizeof name);
    const std::size_t size = std::strlen(name) + 2;
    auto* suffix = static_cast<char*>(lm::malloc(size));
    if (suffix == nullptr) return kNoSystemName;
    lm::snprintf(suffix, size, "-%s", name);
    ose::set_envp(ose::current_process(), "NS_SUFFIX", reinterpret_cast<ose::OSADDRESS>(suffix));
    return suffix;
}

int zep_add_namespace(char* buf, unsigned size, const char* name) {
    if (buf == nullptr || name == nullptr) return -1;
    const char* suffix = zep_get_namespace_suffix();
    if (size < std::strlen(suffix) + std::strlen(name) + 1) return -1;
    return lm::snprintf(buf, size, "%s%s", name, suffix);
}

char* zep_strip_namespace(char* name) {
    if (name == nullptr) return name;
    const char* suffix = zep_get_namespace_suffix();
    const std::size_t len = std::strlen(name);
    const std::size_t suffixLen = std::strlen(suffix);
    if (len > suffixLen && std::strcmp(name + len - suffixLen, suffix) == 0) {
        name[len - suffixLen] = '\0';
    }
    return name;
}
