// Bounded string copies and chained formatting.
#pragma once

#include <cstddef>

namespace lm {

// Copies/appends with the total size of dst bounded; returns the length the
// result would have had (the BSD contract).
std::size_t strlcpy(char* dst, const char* src, std::size_t size);
std::size_t strlcat(char* dst, const char* src, std::size_t size);
// A copy in the load module's heap (lm::malloc), or null.
char* strdup(const char* text);

}  // namespace lm

// Formats into *buf with *room bytes left, advancing both; returns the room
// left, so calls chain.
std::size_t snrprintf(char** buf, std::size_t* room, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
