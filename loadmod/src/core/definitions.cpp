// Reading configuration keys back from the block environment.
#include "loadmod/src/core/definitions.h"

#include "loadmod/src/core/vude_events.h"
#include "platform/ose.h"

// Reads configuration keys from the current process's block and turns their text into numbers,
// addresses and size lists. get_loadaddr adds this offset, so until it is set the results are
// plain link-time numbers.
std::uintptr_t vude_relocation_offset = 0;
bool vude_disable_format_pacing = false;
StackSizeTab stacksize_tab;

char* vude_getenv(const char* name) {
    return ose::get_env(ose::get_bid(ose::current_process()), name);
}

// Without a leading digit the result is 0 and the cursor stays put; "12,7" gives 12 and stops at
// the comma.
std::uintptr_t getlong(const char** cursor) {
    std::uintptr_t value = 0;
    const char* p = *cursor;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<std::uintptr_t>(*p - '0');
        ++p;
    }
    *cursor = p;
    return value;
}

namespace lm {

// Writes terminators into the caller's text. Adjacent separators yield an empty token, but a
// trailing one yields none.
char* strsep(char** cursor, const char* separators) {
    char* start = *cursor;
    if (start == nullptr || *start == '\0') return nullptr;
    char* cut = start + std::strcspn(start, separators);
    if (*cut == '\0') {
        *cursor = cut;
    } else {
        *cut = '\0';
        *cursor = cut + 1;
    }
    return start;
}

}  // namespace lm

std::uintptr_t get_elfaddr(const char* key) {
    char* value = vude_getenv(key);
    if (value == nullptr) return 0;
    const char* cursor = value;
    const std::uintptr_t addr = getlong(&cursor);
    ose::free_env(&value);
    return addr;
}

std::uintptr_t get_loadaddr(const char* key) {
    return get_elfaddr(key) + vude_relocation_offset;
}

// A zero ends the input and null counts as empty: {32, 64, 0} gives out = {2, 40, 72}, with the
// later slots left unwritten.
unsigned make_size_list(const std::uint32_t* in, std::uintptr_t out[9]) {
    unsigned total = 0;
    while (in != nullptr && in[total] != 0) ++total;
    // The event carries the full count, say 10, while only the first 8 sizes fit behind out[0].
    if (total > 8) vude_raise_number(VudeEvent::too_many_bufsizes, total);
    const unsigned taken = total > 8 ? 8 : total;
    out[0] = taken;
    for (unsigned i = 0; i < taken; ++i) out[i + 1] = std::uintptr_t{in[i]} + 8;
    return taken;
}
