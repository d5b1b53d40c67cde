// Parsing "LMDEF" into the POC map and the stack-size table.
#include <cstring>

#include "loadmod/src/core/definitions.h"
#include "loadmod/src/core/vude_events.h"
#include "platform/ose.h"

// Lives as long as the load module: never destroyed, not even at host exit.
std::map<const char*, POC*, CStrLess>& pocmap = *new std::map<const char*, POC*, CStrLess>;

namespace {

// Behind name, 'description' and major version: matches apostrophe,
// apostrophe, blank, blank in order. Null when the text ends first.
char* skip_header(char* text) {
    static const char kMarks[] = "'' ";
    const char* want = kMarks;
    bool second_blank = false;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p != *want) continue;
        if (*want == ' ' && !second_blank) {
            second_blank = true;
            continue;
        }
        if (*want == ' ') return p + 1;
        ++want;
    }
    return nullptr;
}

void read_stack_sizes(const char* key) {
    char* value = vude_getenv("OSE_LM_STACK_SIZES");
    if (value == nullptr) {
        vude_raise_text(VudeEvent::stack_sizes_not_found, key);
        return;
    }
    const char* cursor = value;
    std::uintptr_t count = 0;
    for (;;) {
        const std::uintptr_t size = getlong(&cursor);
        // The table has room for eight; further sizes are left out.
        if (count < 8) stacksize_tab.sizes[count++] = size;
        if (*cursor == '\0') break;
        ++cursor;
    }
    stacksize_tab.count = count;
    ose::free_env(&value);
}

}  // namespace

void parse_lmdef(const char* key) {
    char* value = vude_getenv(key);
    if (value == nullptr) {
        vude_raise_text(VudeEvent::no_lmdef, key);
        return;
    }
    char* rest = skip_header(value);
    if (rest == nullptr) {
        vude_raise_text(VudeEvent::lm_format_error, key);
        ose::free_env(&value);
        return;
    }
    while (char* token = lm::strsep(&rest, " \"")) {
        if (std::strcmp(token, "LMPOC_vude_relocation_anchor") == 0) continue;
        auto* poc = new POC(token);
        if (poc->name == nullptr) {
            delete poc;
            continue;
        }
        auto it = pocmap.find(poc->name);
        if (it != pocmap.end()) {
            // The later definition wins; the earlier one keeps no entry.
            POC* old = it->second;
            pocmap.erase(it);
            delete old;
        }
        pocmap.emplace(poc->name, poc);
    }
    read_stack_sizes(key);
    ose::free_env(&value);
}

POC* vude_name_to_poc(const char* name) {
    if (name == nullptr) return nullptr;
    auto it = pocmap.find(name);
    return it == pocmap.end() ? nullptr : it->second;
}
