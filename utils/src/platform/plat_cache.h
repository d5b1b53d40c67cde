// Internals shared by the platform client's files.
#pragma once

#include <cstddef>

#include "platform/ose.h"
#include "utils/src/platform/platform.h"

// One record per slot, allocated on first use and kept.
extern PlatRecord* platform_info[32];

// "platProc" on the local slot, else "<system>_<slot>/platProc".
void plat_proc_name(unsigned slot, char* out, std::size_t size);

// Hunts `name` with a 0x260A hunt signal and waits up to `timeout_ms` (below
// 0: without limit) for it; platProc's identity, or 0. A hunt that gave up
// earlier is still held by the kernel and answers once platProc exists: such
// signals are told apart by their sender and taken, so none stays queued.
ose::PROCESS plat_hunt_wait(const char* name, long timeout_ms);
