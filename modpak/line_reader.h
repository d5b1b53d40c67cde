// Reads TOC lines of any length into a growing buffer of the load module's
// heap.
#pragma once

#include <cstddef>
#include <cstdio>

namespace modpak {

struct LineBuffer {
    char* data = nullptr;  // lm::malloc'ed; holds the line and a NUL
    std::size_t size = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer();
};

// Reads one line, ended by a line feed or a carriage return (kept in the
// buffer), or by the end of the file. Returns its length, 0 at the end or on
// a read error (see ferror), -1 when memory runs out.
long getline(std::FILE* in, LineBuffer* buf);

}  // namespace modpak
