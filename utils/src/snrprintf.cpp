// Formatting that returns the room left, for building a text piece by piece.
#include <cstdarg>

#include "utils/src/format.h"
#include "utils/src/strutil.h"

std::size_t snrprintf(char* buf, std::size_t size, const char* fmt, ...) {
    if (size == 0) return 0;
    std::va_list args;
    va_start(args, fmt);
    const int n = lm::vsnprintf(buf, size, fmt, args);
    va_end(args);
    // vsnprintf gives -1 when the text did not fit; the room then is 0 so that
    // later pieces of a chain write nothing.
    if (n < 0 || static_cast<std::size_t>(n) >= size) return 0;
    return size - static_cast<std::size_t>(n);
}
