/*
 * Reads a line character by character into a heap buffer that doubles when full and keeps its size
 * for later calls.
 */
#include "modpak/line_reader.h"

#include "loadmod/src/memory/lm_malloc.h"

namespace modpak {

namespace {

constexpr std::size_t kFirstSize = 256;

bool grow(LineBuffer* buf) {
    const std::size_t size = buf->size == 0 ? kFirstSize : buf->size * 2;
    if (size < buf->size) return false;
    void* p = lm::realloc(buf->data, size);
    if (p == nullptr) return false;
    buf->data = static_cast<char*>(p);
    buf->size = size;
    return true;
}

}  // namespace

LineBuffer::~LineBuffer() {
    lm::free(data);
}

long getline(std::FILE* in, LineBuffer* buf) {
    std::size_t len = 0;
    for (;;) {
        // Leaves room for the next character and the NUL: with size 256, a line of 255 characters
        // doubles the buffer before reading on.
        if (len + 1 >= buf->size && !grow(buf)) return -1;
        const int c = std::getc(in);
        if (c == EOF) break;
        buf->data[len++] = static_cast<char>(c);
        if (c == '\n' || c == '\r') break;
    }
    buf->data[len] = '\0';
    return static_cast<long>(len);
}

}  // namespace modpak
