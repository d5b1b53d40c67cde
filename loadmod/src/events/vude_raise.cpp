// Every argument is passed as the 32-bit integer or pointer its slot reads.
#include "loadmod/src/events/vude_raise.h"

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"

namespace {
// Fixes the argument's type at the call, as genevent cannot check it against the slot.
unsigned u32(std::uint32_t v) {
    return static_cast<unsigned>(v);
}
}  // namespace

int evt_raise_too_many_bufsizes(int count) {
    return genevent(&amcpevt_too_many_bufsizes, count);
}
int evt_raise_lm_format_error(const char* lm_name) {
    return genevent(&amcpevt_lm_format_error, lm_name);
}
int evt_raise_poc_not_found(const char* poc_name) {
    return genevent(&amcpevt_poc_not_found, poc_name);
}
int evt_raise_stack_sizes_not_found(const char* lm_name) {
    return genevent(&amcpevt_stack_sizes_not_found, lm_name);
}
int evt_raise_no_lmdef(const char* lm_name) {
    return genevent(&amcpevt_no_lmdef, lm_name);
}
int evt_raise_cannot_start_proc(const char* poc_name) {
    return genevent(&amcpevt_cannot_start_proc, poc_name);
}
int evt_raise_vude_started(const char* prefix) {
    return genevent(&amcpevt_vude_started, prefix);
}
// This record has no slots, so the event is a bare header and no argument may follow.
int evt_raise_missing_arglist() {
    return genevent(&amcpevt_missing_arglist);
}
int evt_raise_no_memory(const char* poc_name) {
    return genevent(&amcpevt_no_memory, poc_name);
}
int evt_raise_cant_attach(const char* poc_name) {
    return genevent(&amcpevt_cant_attach, poc_name);
}
// The arguments must stay in the order of the record's slots. The entry address is narrowed before
// the call: 0x7F12345678 is passed as 0x12345678, so a 64-bit value never reaches a 32-bit slot.
int evt_raise_process_created(std::uint32_t type, const char* poc_name, std::uintptr_t entry,
                              std::uint32_t stack_size, std::uint32_t priority,
                              std::uint32_t timeslice, std::uint32_t block, std::uint32_t vector,
                              std::uint32_t pid) {
    return genevent(&amcpevt_process_created, u32(type), poc_name,
                    u32(static_cast<std::uint32_t>(entry)), u32(stack_size), u32(priority),
                    u32(timeslice), u32(block), u32(vector), u32(pid));
}
int evt_raise_cant_allocate_region(const char* poc_name) {
    return genevent(&amcpevt_cant_allocate_region, poc_name);
}
// The last text fills a slot that the format does not show; it travels in the event but is not
// part of the logged line.
int evt_raise_ntc_available(const char* lm_name, std::uint32_t slot, const char* hidden_text) {
    return genevent(&amcpevt_ntc_available, lm_name, u32(slot), hidden_text);
}
int evt_raise_dispatch_failure(std::uint32_t status) {
    return genevent(&amcpevt_dispatch_failure, u32(status));
}
int evt_raise_ezns_failure(std::uint32_t status) {
    return genevent(&amcpevt_ezns_failure, u32(status));
}
int evt_raise_heap_error1(const char* text, std::uint32_t value) {
    // Until the load module is ready an event is queued on the heap; a heap
    // error met while doing so must not raise itself again.
    // Keyed by process, so that a raiser that was ended half-way stops no one.
    static ose::PROCESS raising = 0;
    const ose::PROCESS me = ose::current_process();
    // Only the process already inside its own raise is turned away; another process meeting a heap
    // error meanwhile still raises its event.
    if (raising == me) return 0;
    // Kept so that a raise made by a second process in the middle of a first one hands the mark
    // back. If A is raising and B comes in, B stores A here and restores it, and A's guard holds
    // until A has finished.
    const ose::PROCESS outer = raising;
    raising = me;
    const int rc = genevent(&amcpevt_heap_error1, text, u32(value));
    // Has to follow genevent, since the queueing inside it is what may meet the heap error again.
    raising = outer;
    return rc;
}
// Four texts in slot order; swapping two would compile and put them in the wrong slots.
int evt_raise_build_info(const char* lm_name, const char* release, const char* change,
                         const char* build) {
    return genevent(&amcpevt_build_info, lm_name, release, change, build);
}
