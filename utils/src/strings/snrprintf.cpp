// Formatting that returns the room left, for building a text piece by piece.
#include <cstdarg>

#include "utils/src/format/format.h"
#include "utils/src/strings/strutil.h"

std::size_t vsnrprintf(char* buf, std::size_t size, const char* fmt, std::va_list args) {
    if (size == 0) return 0;
    const int n = lm::vsnprintf(buf, size, fmt, args);
    // vsnprintf gives -1 when the text did not fit; the room then is 0 so that
    // later pieces of a chain write nothing.
    if (n < 0 || static_cast<std::size_t>(n) >= size) return 0;
    return size - static_cast<std::size_t>(n);
}

std::size_t snrprintf(char* buf, std::size_t size, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const std::size_t room = vsnrprintf(buf, size, fmt, args);
    va_end(args);
    return room;
}
