// Size-bounded copy and append.
#include <cstring>

#include "utils/src/strings/strutil.h"

namespace lm {

std::size_t strlcpy(char* dst, const char* src, std::size_t size) {
    const std::size_t len = std::strlen(src);
    if (size != 0) {
        // One byte is kept for the terminator: size 4 with "abcdef" copies 3 characters.
        const std::size_t n = len < size ? len : size - 1;
        std::memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return len;
}

std::size_t strlcat(char* dst, const char* src, std::size_t size) {
    // Only the first `size` bytes of dst may be looked at.
    const auto* end = static_cast<const char*>(std::memchr(dst, '\0', size));
    const std::size_t src_len = std::strlen(src);
    // Also taken for size 0. Nothing is written, and the result is at least size, which signals
    // truncation.
    if (end == nullptr) return size + src_len;
    const std::size_t dst_len = static_cast<std::size_t>(end - dst);
    // The terminator was found within size, so dst_len < size and this cannot wrap.
    const std::size_t room = size - dst_len - 1;
    const std::size_t n = src_len < room ? src_len : room;
    std::memcpy(dst + dst_len, src, n);
    dst[dst_len + n] = '\0';
    return dst_len + src_len;
}

}  // namespace lm
