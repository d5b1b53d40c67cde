// The input engine's string source, and sscanf over it.
#include "platform/ose.h"
#include "utils/src/format/format.h"

namespace lm {

int peekch(void* source) {
    const auto* s = static_cast<const StringSource*>(source);
    const auto c = static_cast<unsigned char>(s->buffer[s->index]);
    return c == 0 ? -1 : c;
}

int getch(void* source) {
    auto* s = static_cast<StringSource*>(source);
    const int c = peekch(s);
    if (c >= 0) ++s->index;
    return c;
}

// The checks keep the texts and places under which this assertion has always
// been reported.
int ungetch(int c, void* source) {
    auto* data = static_cast<StringSource*>(source);
    if (!(c >= 0 && c <= 0xff)) ose::assertion_stop("c >= 0 && c <= 0xff", "infmt.c", 800);
    if (!(data->index > 0)) ose::assertion_stop("data->index > 0", "infmt.c", 801);
    --data->index;
    if (!(static_cast<unsigned char>(data->buffer[data->index]) == c))
        ose::assertion_stop("(unsigned char)data->buffer[data->index] == c", "infmt.c", 803);
    return c;
}

int sscanf(const char* text, const char* fmt, ...) {
    StringSource source{text, 0};
    std::va_list args;
    va_start(args, fmt);
    const int n = _vsInFmt(peekch, getch, ungetch, &source, fmt, args);
    va_end(args);
    return n;
}

}  // namespace lm
