// Fuzzes the output engine with arbitrary format strings. The format is cut
// into pieces of one conversion each, parsed as the engine parses them, so
// that every piece is called with exactly the arguments it reads: ints for
// "*", then one value of the conversion's type.
//
// Input: the format, a NUL, then bytes that supply the argument values.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/src/format/format.h"

namespace {

struct Bytes {
    const std::uint8_t* p;
    std::size_t n;
    std::uint64_t take(int count) {
        std::uint64_t v = 0;
        for (int i = 0; i < count; ++i) {
            v = v << 8 | (n > 0 ? *p : 0x5a);
            if (n > 0) ++p, --n;
        }
        return v;
    }
};

// Counts characters; gives up after a bound so that huge widths stay cheap.
struct Counter {
    std::size_t total = 0;
    bool finished = false;
};
int count_out(void* context, const char* chars, std::size_t count) {
    auto& c = *static_cast<Counter*>(context);
    if (chars == nullptr) {
        if (c.finished || count != 0) std::abort();
        c.finished = true;
        return 0;
    }
    if (count == 0 || count > (1u << 20)) std::abort();  // no empty or unbounded pieces
    c.total += count;
    return c.total > (1u << 20) ? -1 : 0;
}

int vcount(Counter& c, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const int n = lm::_vsOutFmt(count_out, &c, fmt, args);
    va_end(args);
    return n;
}

int vformat(char* buf, std::size_t size, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const int n = lm::vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}

// Runs one piece through both sinks and checks that they agree.
template <typename... Args>
void run(const std::string& piece, std::size_t size, Args... args) {
    Counter c;
    const int counted = vcount(c, piece.c_str(), args...);
    if (counted >= 0 && (!c.finished || static_cast<std::size_t>(counted) != c.total)) std::abort();

    std::vector<char> buf(size);  // exactly sized, so ASan sees any overrun
    const int n = vformat(buf.data(), size, piece.c_str(), args...);
    if (n >= 0) {
        if (counted >= 0 && n != counted) std::abort();
        // ("%c" may put a NUL inside the text, so only its end is checked.)
        if (static_cast<std::size_t>(n) >= size || buf[static_cast<std::size_t>(n)] != '\0')
            std::abort();
    } else if (size > 0 && std::memchr(buf.data(), 0, size) == nullptr) {
        std::abort();  // truncated text must be terminated
    }
}

template <typename... Stars>
void run_value(const std::string& piece, char conv, char length, Bytes& in, std::size_t size,
               const std::string& text, Stars... stars) {
    alignas(8) static std::uint8_t sockaddr[16];
    long count_slot = 0;
    switch (conv) {
        case 'd':
        case 'i':
            if (length == 'l')
                run(piece, size, stars..., static_cast<long>(in.take(8)));
            else
                run(piece, size, stars..., static_cast<int>(in.take(4)));
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (length == 'l')
                run(piece, size, stars..., static_cast<unsigned long>(in.take(8)));
            else
                run(piece, size, stars..., static_cast<unsigned>(in.take(4)));
            break;
        case 'p':
            run(piece, size, stars..., reinterpret_cast<void*>(in.take(8)));
            break;
        case 's':
            run(piece, size, stars..., in.take(1) == 0 ? nullptr : text.c_str());
            break;
        case 'c':
            run(piece, size, stars..., static_cast<int>(in.take(1)));
            break;
        case 'n':
            run(piece, size, stars..., static_cast<void*>(&count_slot));
            break;
        case 'A':
            for (auto& b : sockaddr) b = static_cast<std::uint8_t>(in.take(1));
            run(piece, size, stars..., in.take(1) == 0 ? nullptr : static_cast<void*>(sockaddr));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            const std::uint64_t bits = in.take(8);
            double v;
            std::memcpy(&v, &bits, sizeof v);
            run(piece, size, stars..., v);
            break;
        }
        default:
            run(piece, size, stars...);  // takes no value
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t fmt_len = end ? static_cast<std::size_t>(end - data) : size;
    const std::string fmt(reinterpret_cast<const char*>(data), fmt_len);
    Bytes in{data + fmt_len, size - fmt_len};
    const std::string text = "text for %s";

    std::size_t i = 0;
    while (i < fmt.size()) {
        // A piece: literal text, then one conversion.
        const std::size_t start = i;
        while (i < fmt.size() && fmt[i] != '%') ++i;
        if (i == fmt.size()) {
            run(fmt.substr(start), 1 + in.take(1) % 64);
            break;
        }
        ++i;
        int stars = 0;
        while (i < fmt.size() && std::strchr("-+0# ", fmt[i])) ++i;
        // As the engine: digits only where no "*" stands.
        auto width_or_star = [&] {
            if (i < fmt.size() && fmt[i] == '*') {
                ++stars, ++i;
                return;
            }
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
        };
        width_or_star();
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            width_or_star();
        }
        char length = 0;
        if (i < fmt.size() && std::strchr("hlL", fmt[i])) length = fmt[i++];
        const char conv = i < fmt.size() ? fmt[i++] : '\0';
        const std::string piece = fmt.substr(start, i - start);
        const std::size_t buf_size = in.take(1) % 80;  // 0 included
        const int w = static_cast<std::int16_t>(in.take(2)),
                  p = static_cast<std::int16_t>(in.take(2));
        if (stars == 0)
            run_value(piece, conv, length, in, buf_size, text);
        else if (stars == 1)
            run_value(piece, conv, length, in, buf_size, text, w);
        else
            run_value(piece, conv, length, in, buf_size, text, w, p);
    }
    return 0;
}
