// Finding the debug ring and printing into it.
#include "utils/src/debuglog/dbgprintf.h"

#include <cstdarg>

#include "platform/ose.h"
#include "utils/src/format/format.h"

namespace {

// The ring of the caller's board, as last found; shared by all processes of
// the load module.
DbgprintfState* dbgprintf_state = nullptr;

// The output engine's sink: every piece goes straight into the ring.
int ring_out(void* context, const char* text, std::size_t count) {
    return dbgprintf_add(static_cast<DbgprintfState*>(context), text, count);
}

}  // namespace

// Asked of the service on every call, not kept from the first: the load
// module may start again on a further board in the same host process, and
// the last board's ring goes with that board. The lookup is a short walk of
// the kernel's service list.
int get_dbgprintf_state() {
    DbgprintfState* found = nullptr;
    const ose::BiosHandle service = ose::biosOpen("new_dbgprintf");
    if (service != 0) ose::biosCall(service, 0, &found);
    dbgprintf_state = found;
    return found != nullptr ? 1 : 0;
}

int dbgprintf(const char* fmt, ...) {
    if (!get_dbgprintf_state()) return -1;
    std::va_list args;
    va_start(args, fmt);
    const int n = lm::_vsOutFmt(ring_out, dbgprintf_state, fmt, args);
    va_end(args);
    return n;
}

int dbgwrite(const char* text, std::size_t len) {
    if (!get_dbgprintf_state()) return -1;
    return dbgprintf_add(dbgprintf_state, text, len);
}

int dbgprintf_enable(int flag) {
    if (!get_dbgprintf_state()) return 0;
    const int previous = dbgprintf_state->enabled;
    dbgprintf_state->enabled = flag != 0 ? 1 : 0;
    return previous;
}

int dbgprintf_stub(const char*, ...) {
    return 0;
}

int dbgprintf_enable_stub(int) {
    return 0;
}
