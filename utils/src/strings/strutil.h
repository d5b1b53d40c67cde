// Bounded string copies, escape sequences and chained formatting.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace lm {

// Copies/appends with the total size of dst bounded; returns the length the
// result would have had (the BSD contract).
std::size_t strlcpy(char* dst, const char* src, std::size_t size);
std::size_t strlcat(char* dst, const char* src, std::size_t size);
// A copy in the load module's heap (lm::malloc), or null (also for null text).
char* strdup(const char* text);

}  // namespace lm

// Formats into buf of size bytes; returns the room left (0 when size is 0 or
// the text did not fit), so that the next piece goes to buf + size - room.
std::size_t snrprintf(char* buf, std::size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// snrprintf with an argument list.
std::size_t vsnrprintf(char* buf, std::size_t size, const char* fmt, std::va_list args)
    __attribute__((format(printf, 3, 0)));

// The character that a backslash followed by `c` stands for: "0" NUL, "\\",
// "a" "b" "f" "n" "r" "t" "v" their control characters; any other stands for
// itself.
char getEscapedChar(char c);
// Replaces every backslash sequence of `text` in place (a trailing lone
// backslash is dropped) and terminates the shorter text. Returns 1, also for
// null.
int translateEscapeSequences(char* text);
