// The load module's formatted output and input engines. They follow the C
// library's printf and scanf with the load module's own extensions and limits
// ("%A" socket addresses, "%F" printed as a letter, 16 significant digits).
#pragma once

#include <cstdarg>
#include <cstddef>

namespace lm {

int snprintf(char* buf, std::size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int vsnprintf(char* buf, std::size_t size, const char* fmt, std::va_list args)
    __attribute__((format(printf, 3, 0)));
int sprintf(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int vsprintf(char* buf, const char* fmt, std::va_list args) __attribute__((format(printf, 2, 0)));
int sscanf(const char* text, const char* fmt, ...) __attribute__((format(scanf, 2, 3)));

}  // namespace lm
