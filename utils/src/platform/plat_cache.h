// Internals shared by the platform client's files.
#pragma once

#include <cstddef>

#include "utils/src/platform/platform.h"

// One record per slot, allocated on first use and kept.
extern PlatRecord* platform_info[32];

// "platProc" on the local slot, else "<system>_<slot>/platProc".
void plat_proc_name(unsigned slot, char* out, std::size_t size);
