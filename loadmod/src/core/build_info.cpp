// Build information from the configuration keys.
#include "loadmod/src/core/build_info.h"

#include <cstring>

#include "loadmod/src/core/definitions.h"
#include "loadmod/src/core/vude_events.h"
#include "platform/ose.h"
#include "utils/src/strings/strutil.h"

namespace {
char stripped[4][160];
int next_buf = 0;
}  // namespace

const char* strip_rcs(const char* text) {
    if (text == nullptr) return "[N/A]";
    const char* p = std::strchr(text, '$');
    if (p != nullptr) p = std::strchr(p + 1, ':');
    if (p != nullptr) p = std::strchr(p + 1, ' ');
    if (p == nullptr) return text;
    // The end is judged on the whole text, so that a long value is still
    // stripped; only the copy is bounded.
    const char* body = p + 1;
    std::size_t len = std::strlen(body);
    if (len > 0 && body[len - 1] == '"') --len;
    if (len < 2 || body[len - 2] != ' ' || body[len - 1] != '$') return text;
    len -= 2;
    char* out = stripped[next_buf];
    next_buf = (next_buf + 1) % 4;
    if (len >= sizeof stripped[0]) len = sizeof stripped[0] - 1;
    std::memcpy(out, body, len);
    out[len] = '\0';
    return out;
}

void generate_build_info_event() {
    char* build = vude_getenv("BUILD");
    char* chgno = vude_getenv("CHGNO");
    char* relno = vude_getenv("RELNO");
    char* name = vude_getenv("LMDEF_NAME");
    vude_raise_build_info(strip_rcs(name), strip_rcs(relno), strip_rcs(chgno), strip_rcs(build));
    for (char* v : {build, chgno, relno, name}) {
        if (v != nullptr) ose::free_env(&v);
    }
}
