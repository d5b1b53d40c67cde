// Test helper: formats through lm::vsnprintf without the compiler's format
// checks, so that tests can use the engine's own conversions ("%A", "%F").
#pragma once

#include <cstdarg>
#include <string>

#include "utils/src/format/format.h"

namespace lm::test {

inline std::string format(const char* fmt, ...) {
    char buf[512];
    std::va_list args;
    va_start(args, fmt);
    const int n = lm::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    if (n < 0) return "<error>";
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace lm::test
