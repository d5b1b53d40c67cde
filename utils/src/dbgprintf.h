// The board-wide debug print log, a ring of text lines kept by the kernel
// service "new_dbgprintf".
#pragma once

#include <cstddef>

int dbgprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
