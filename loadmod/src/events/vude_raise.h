// Typed raise calls for the events of the runtime core, so that every call
// site passes exactly the arguments its record's slots take. Each returns
// what genevent returns. Texts longer than their slot are cut.
#pragma once

#include <cstdint>

int evt_raise_too_many_bufsizes(int count);
int evt_raise_lm_format_error(const char* lm_name);
int evt_raise_poc_not_found(const char* poc_name);
int evt_raise_stack_sizes_not_found(const char* lm_name);
int evt_raise_no_lmdef(const char* lm_name);
int evt_raise_cannot_start_proc(const char* poc_name);
// "" on the first start, "re" on later ones.
int evt_raise_vude_started(const char* prefix);
int evt_raise_missing_arglist();
int evt_raise_no_memory(const char* poc_name);
int evt_raise_cant_attach(const char* poc_name);
// The entry address is shown by its low 32 bits (the slot's width).
int evt_raise_process_created(std::uint32_t type, const char* poc_name, std::uintptr_t entry,
                              std::uint32_t stack_size, std::uint32_t priority,
                              std::uint32_t timeslice, std::uint32_t block, std::uint32_t vector,
                              std::uint32_t pid);
int evt_raise_cant_allocate_region(const char* poc_name);
int evt_raise_ntc_available(const char* lm_name, std::uint32_t slot, const char* hidden_text);
int evt_raise_dispatch_failure(std::uint32_t status);
int evt_raise_ezns_failure(std::uint32_t status);
// Returns 0 without raising when called again from inside its own raise (a
// heap error met while queueing the event on the heap).
int evt_raise_heap_error1(const char* text, std::uint32_t value);
int evt_raise_build_info(const char* lm_name, const char* release, const char* change,
                         const char* build);
