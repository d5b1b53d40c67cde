// A POC: one process definition record found through its "LMPOC_" key.
#include <cstring>

#include "loadmod/src/core/definitions.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "loadmod/src/core/vude_events.h"
#include "platform/ose.h"
#include "utils/src/strings/strutil.h"

POC::POC(const char* key) {
    // An empty key (two blanks in a row in "LMDEF") names no record.
    // The relocation offset is not 0 on the host, so a missing key is told by
    // its link-time number.
    const std::uintptr_t elf = *key != '\0' ? get_elfaddr(key) : 0;
    if (elf == 0) {
        vude_raise_text(VudeEvent::poc_not_found, key);
        return;
    }
    def = reinterpret_cast<PocDef*>(elf + vude_relocation_offset);
    char* value = vude_getenv(key);
    if (value == nullptr) return;
    const char* cursor = value;
    getlong(&cursor);
    if (*cursor != '\0') ++cursor;
    const std::size_t len = std::strcspn(cursor, " ");
    name = static_cast<char*>(lm::malloc(len + 1));
    if (name != nullptr) {
        std::memcpy(name, cursor, len);
        name[len] = '\0';
    }
    ose::free_env(&value);
    if (name == nullptr) return;

    region_flag = true;
    if (std::strcmp(name, "sysLogger") == 0 || std::strcmp(name, "install") == 0) {
        vude_disable_format_pacing = true;
    }
    scale_resources();
}

POC::~POC() {
    lm::free(name);
}
