// Error handler of every block of the load module.
#pragma once

#include "platform/ose.h"

inline constexpr ose::OSERRCODE kHeapExhaustedError = 0x820105;

// Leaves the error unhandled when the process's pool holds a corrupt signal
// ("POOL_CORRUPT" 2); otherwise stops the process when "STOP_ON_ERROR" asks
// for it, and serves an
// exhausted platform heap from "OSE_HEAP_EXT_PAGES" pages; non-zero when
// it handled the error.
ose::OSADDRESS vude_block_error_handler(ose::OSBOOLEAN user_called, ose::OSERRCODE code,
                                        ose::OSADDRESS extra);
