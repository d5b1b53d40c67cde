// Events the runtime core raises. Each is reported through vude_raise*, the
// one place where the core reaches the event generator.
#pragma once

#include <cstdint>

enum class VudeEvent : std::uint32_t {
    too_many_bufsizes = 0x20002,
    lm_format_error = 0x20004,
    poc_not_found = 0x20005,
    stack_sizes_not_found = 0x20006,
    no_lmdef = 0x20007,
    cannot_start_proc = 0x20009,
    vude_started = 0x2000A,
    missing_arglist = 0x2000B,
    no_memory = 0x2000D,
    cant_attach = 0x2000E,
    process_created = 0x2000F,
    cant_allocate_region = 0x20010,
    dispatch_failure = 0x20012,
    ezns_failure = 0x20013,
    build_info = 0x20018,
};

// Event without parameters, with one text, or with one number.
void vude_raise(VudeEvent id);
void vude_raise_text(VudeEvent id, const char* text);
void vude_raise_number(VudeEvent id, std::uint32_t number);

struct ProcessCreatedInfo {
    std::uint32_t type;
    const char* poc_name;
    std::uintptr_t entry;
    std::uint32_t stack_size;
    std::uint8_t priority;
    std::uint32_t timeslice;
    std::uint32_t block;
    std::uint16_t vector;
    std::uint32_t pid;
};
void vude_raise_process_created(const ProcessCreatedInfo& info);
void vude_raise_build_info(const char* lm_name, const char* release, const char* change,
                           const char* build);
