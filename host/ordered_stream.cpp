/*
 * Builds a stdio stream with fopencookie whose cookie is a heap Pair: the write callback passes
 * bytes on through it, and fclose runs the close callback, which frees it.
 */
#include "host/ordered_stream.h"

#include <cstdio>

namespace host {

namespace {

struct Pair {
    std::FILE* out;
    std::FILE* err;
};

ssize_t ordered_write(void* cookie, const char* buf, size_t size) {
    auto* p = static_cast<Pair*>(cookie);
    std::fflush(p->out);
    const std::size_t n = std::fwrite(buf, 1, size, p->err);
    std::fflush(p->err);
    return n == 0 && size != 0 ? -1 : static_cast<ssize_t>(n);
}

int ordered_close(void* cookie) {
    delete static_cast<Pair*>(cookie);
    return 0;
}

}  // namespace

std::FILE* open_ordered_err(std::FILE* out, std::FILE* err) {
    auto* pair = new Pair{out, err};
    cookie_io_functions_t io{nullptr, ordered_write, nullptr, ordered_close};
    std::FILE* f = ::fopencookie(pair, "w", io);
    if (f == nullptr) {
        // Without a stream no close callback will run, so the pair is freed here.
        delete pair;
        return nullptr;
    }
    // Otherwise text would wait in this stream's own buffer and reach ordered_write late.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

}  // namespace host
