// Events of the core: raised through the event generator, and also written
// with their rendered text to the board's debug log, where the host's event
// log reads them while no event manager renders them.
#include "loadmod/src/core/vude_events.h"

#include "loadmod/src/events/vude_raise.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/format/format.h"

namespace {

// Turns an event id and its parameters into a call of the matching evt_raise_* function and a line
// in the debug log. The vude_raise* functions for one text or one number take their format from
// text_of(), render it into a stack buffer, pass the raw parameter on through a switch over the
// id, and then log the line with emit(). Events with several parameters have functions and formats
// of their own. An id must be raised through the function that fits the directive in its text.
const char* text_of(VudeEvent id) {
    switch (id) {
        case VudeEvent::too_many_bufsizes:
            return "Process has %d buffer sizes - truncating to 8";
        case VudeEvent::lm_format_error:
            return "Load module '%s' format failure in load module definition";
        case VudeEvent::poc_not_found:
            return "%s not defined in load module - ignoring";
        case VudeEvent::stack_sizes_not_found:
            return "Load module '%s' format error: no OSE_LM_STACK_SIZES defined";
        case VudeEvent::no_lmdef:
            return "Load module '%s' format error - no load module definition";
        case VudeEvent::cannot_start_proc:
            return "Cannot start process '%s' - not found";
        case VudeEvent::vude_started:
            // The text parameter is a prefix: an empty one gives "started" and "re" gives
            // "restarted".
            return "VUDE process %sstarted";
        case VudeEvent::missing_arglist:
            return "Missing argument list - process not started";
        case VudeEvent::no_memory:
            return "No memory to start process '%s'";
        case VudeEvent::cant_attach:
            return "Cannot attach to monitored process '%s'";
        case VudeEvent::process_created:
            return "Create process(%d, %s, 0x%x, %d, %d, %d, block = 0x%x, %d) => 0x%x";
        case VudeEvent::cant_allocate_region:
            return "Function vude_start_process cannot allocate region for process '%s'";
        case VudeEvent::dispatch_failure:
            return "Cannot initialize dispatch library (status = 0x%x) - abort";
        case VudeEvent::ezns_failure:
            return "Cannot initialize name service (status = 0x%x) - abort";
        case VudeEvent::build_info:
            return "Load module '%s' %s (change %s): %s";
    }
    // The switch has no default, so the compiler can warn about an enumerator without a text; only
    // a value outside the enumeration gets here.
    return "";
}

// The rendered line is passed as an argument, not as the format, so a percent sign in a name is
// printed as it is. A build_info line begins with "EVENT 0x20018: ".
void emit(VudeEvent id, const char* rendered) {
    dbgprintf("EVENT 0x%x: %s\n", static_cast<unsigned>(id), rendered);
}

// Covers the events that take one text. Another id raises nothing here, though vude_raise_text()
// still logs it, so a new text event needs a case both here and in text_of().
void raise_text_event(VudeEvent id, const char* text) {
    switch (id) {
        case VudeEvent::lm_format_error:
            evt_raise_lm_format_error(text);
            break;
        case VudeEvent::poc_not_found:
            evt_raise_poc_not_found(text);
            break;
        case VudeEvent::stack_sizes_not_found:
            evt_raise_stack_sizes_not_found(text);
            break;
        case VudeEvent::no_lmdef:
            evt_raise_no_lmdef(text);
            break;
        case VudeEvent::cannot_start_proc:
            evt_raise_cannot_start_proc(text);
            break;
        case VudeEvent::vude_started:
            evt_raise_vude_started(text);
            break;
        case VudeEvent::no_memory:
            evt_raise_no_memory(text);
            break;
        case VudeEvent::cant_attach:
            evt_raise_cant_attach(text);
            break;
        case VudeEvent::cant_allocate_region:
            evt_raise_cant_allocate_region(text);
            break;
        default:
            break;
    }
}

// The counterpart for events with one number. The buffer count goes out signed, the two library
// statuses unsigned.
void raise_number_event(VudeEvent id, std::uint32_t n) {
    switch (id) {
        case VudeEvent::too_many_bufsizes:
            evt_raise_too_many_bufsizes(static_cast<int>(n));
            break;
        case VudeEvent::dispatch_failure:
            evt_raise_dispatch_failure(n);
            break;
        case VudeEvent::ezns_failure:
            evt_raise_ezns_failure(n);
            break;
        default:
            break;
    }
}

}  // namespace

// The text is logged without formatting, so this suits only an event whose text has no directive.
// missing_arglist is the one id that also reaches the generator from here.
void vude_raise(VudeEvent id) {
    if (id == VudeEvent::missing_arglist) evt_raise_missing_arglist();
    emit(id, text_of(id));
}

void vude_raise_text(VudeEvent id, const char* text) {
    char line[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format comes from a table, so the compiler cannot check it against the argument: the
    // text of this id must hold no directive other than one %s. A null text is replaced by an
    // empty one, here and for the generator.
    lm::snprintf(line, sizeof line, text_of(id), text != nullptr ? text : "");
#pragma GCC diagnostic pop
    // The generator gets the caller's whole text; the 256-byte limit applies to the log line
    // alone.
    raise_text_event(id, text != nullptr ? text : "");
    emit(id, line);
}

// A dispatch_failure with 5 is logged with "(status = 0x5)"; a status of -1, cast by the caller,
// shows as 0xffffffff.
void vude_raise_number(VudeEvent id, std::uint32_t number) {
    char line[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    lm::snprintf(line, sizeof line, text_of(id), number);
#pragma GCC diagnostic pop
    raise_number_event(id, number);
    emit(id, line);
}

void vude_raise_process_created(const ProcessCreatedInfo& i) {
    char line[256];
    // The entry address is a uintptr_t, which can be wider than an int, so it is printed as
    // unsigned long with 0x%lx. The casts give each argument the type its directive reads;
    // priority and vector are promoted to int by the call itself.
    lm::snprintf(line, sizeof line,
                 "Create process(%d, %s, 0x%lx, %d, %d, %d, block = 0x%x, %d) => 0x%x",
                 static_cast<int>(i.type), i.poc_name, static_cast<unsigned long>(i.entry),
                 static_cast<int>(i.stack_size), i.priority, static_cast<int>(i.timeslice),
                 static_cast<unsigned>(i.block), i.vector, static_cast<unsigned>(i.pid));
    evt_raise_process_created(i.type, i.poc_name, i.entry, i.stack_size, i.priority, i.timeslice,
                              i.block, i.vector, i.pid);
    emit(VudeEvent::process_created, line);
}

void vude_raise_build_info(const char* lm_name, const char* release, const char* change,
                           const char* build) {
    // Four texts from the caller share this line, so it has twice the room of the others.
    char line[512];
    lm::snprintf(line, sizeof line, "Load module '%s' %s (change %s): %s", lm_name, release, change,
                 build);
    evt_raise_build_info(lm_name, release, change, build);
    emit(VudeEvent::build_info, line);
}
