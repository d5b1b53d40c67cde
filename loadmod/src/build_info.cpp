// Build information from the configuration keys.
#include "loadmod/src/build_info.h"

#include <cstring>

#include "loadmod/src/definitions.h"
#include "loadmod/src/vude_events.h"
#include "platform/ose.h"
#include "utils/src/strutil.h"

namespace {
// Strips revision keywords from configuration values and raises them as one build-information
// event. Results go into four static slots used in turn, because the event call needs four
// stripped values alive at once; a fifth call overwrites the first.
char stripped[4][160];
int next_buf = 0;
}  // namespace

const char* strip_rcs(const char* text) {
    if (text == nullptr) return "[N/A]";
    const char* p = std::strchr(text, '$');
    if (p != nullptr) p = std::strchr(p + 1, ':');
    if (p != nullptr) p = std::strchr(p + 1, ' ');
    if (p == nullptr) return text;
    char* out = stripped[next_buf];
    next_buf = (next_buf + 1) % 4;
    lm::strlcpy(out, p + 1, sizeof stripped[0]);
    std::size_t len = std::strlen(out);
    // A closing quote goes first, since it would hide the " $" ending: `12 $"` becomes `12 $`,
    // then `12`.
    if (len > 0 && out[len - 1] == '"') out[--len] = '\0';
    if (len >= 2 && std::strcmp(out + len - 2, " $") == 0) {
        out[len - 2] = '\0';
        return out;
    }
    return text;
}

void generate_build_info_event() {
    char* build = vude_getenv("BUILD");
    char* chgno = vude_getenv("CHGNO");
    char* relno = vude_getenv("RELNO");
    char* name = vude_getenv("LMDEF_NAME");
    vude_raise_build_info(strip_rcs(name), strip_rcs(relno), strip_rcs(chgno), strip_rcs(build));
    // Freed only after the event is raised: strip_rcs may return its argument itself, so the event
    // can be reading these very strings.
    for (char* v : {build, chgno, relno, name}) {
        if (v != nullptr) ose::free_env(&v);
    }
}
