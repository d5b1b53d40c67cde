// The output engine into a caller's buffer: snprintf and its family.
#include <cstring>

#include "utils/src/format/format.h"
#include "utils/src/format/engine.h"

namespace lm {
namespace {

int sink_put(StringSink& s, const char* p, std::size_t n) {
    if (s.space == kUnlimitedSpace) {
        std::memcpy(s.dest, p, n);
        s.dest += n;
        return 0;
    }
    // One byte is always kept for the terminator.
    const std::size_t room = s.space > 1 ? s.space - 1 : 0;
    if (n <= room) {
        std::memcpy(s.dest, p, n);
        s.dest += n;
        s.space -= static_cast<std::uint32_t>(n);
        return 0;
    }
    std::memcpy(s.dest, p, room);
    s.dest += room;
    s.space -= static_cast<std::uint32_t>(room);
    if (s.space != 0) *s.dest = '\0';
    return -1;
}

int sink_finish(StringSink& s) {
    if (s.space == 0) return -1;
    *s.dest = '\0';
    return 0;
}

// The same sink, called directly by the engine rather than through OutFn.
struct DirectSink {
    StringSink s;
    bool put(const char* p, std::size_t n) { return sink_put(s, p, n) == 0; }
    bool finish() { return sink_finish(s) == 0; }
};

int format_into(char* buf, std::uint32_t space, const char* fmt, std::va_list args) {
    DirectSink sink{{buf, space}};
    return fmt::run_engine(sink, fmt, args);
}

}  // namespace

int snprintfOutFoo(void* sink, const char* chars, std::size_t count) {
    auto& s = *static_cast<StringSink*>(sink);
    return chars == nullptr ? sink_finish(s) : sink_put(s, chars, count);
}

int vsnprintf(char* buf, std::size_t size, const char* fmt, std::va_list args) {
    if (size == 0) return -1;
    // The sink counts in 32 bits; larger buffers are bounded just below "unlimited".
    const auto space =
        static_cast<std::uint32_t>(size < kUnlimitedSpace ? size : kUnlimitedSpace - 1);
    return format_into(buf, space, fmt, args);
}

int snprintf(char* buf, std::size_t size, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const int n = lm::vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}

int vsprintf(char* buf, const char* fmt, std::va_list args) {
    return format_into(buf, kUnlimitedSpace, fmt, args);
}

int sprintf(char* buf, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const int n = lm::vsprintf(buf, fmt, args);
    va_end(args);
    return n;
}

}  // namespace lm
