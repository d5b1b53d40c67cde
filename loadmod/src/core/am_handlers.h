// The core's own dispatch rows, offered to the load module's processes.
#pragma once

#include <cstdint>

#include "platform/ose.h"

inline constexpr ose::SIGSELECT kAmPingSig = 270;

// Answers 270 with 271; false for any other signal.
bool am_handle_signal(ose::SIGNAL** sig);
// Registers the row 270 with `dispatcher`; a failure is fatal.
void am_registerDefaultHandlers(void* dispatcher);
