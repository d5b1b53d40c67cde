// Building file names in fixed buffers.
#pragma once

#include <cstddef>
#include <cstring>

namespace modpak {

// Buffer for a file name of the volume, NUL included.
inline constexpr std::size_t kNameSize = 128;
// Longest candidate path + 1: the compressed temporary name must fit kNameSize.
inline constexpr std::size_t kPathLimit = 124;

// out = a followed by b; false (out untouched) when it does not fit `size`.
inline bool join_name(char* out, std::size_t size, const char* a, const char* b) {
    const std::size_t la = std::strlen(a);
    const std::size_t lb = std::strlen(b);
    if (la + lb + 1 > size) return false;
    std::memmove(out, a, la);
    std::memcpy(out + la, b, lb + 1);
    return true;
}

}  // namespace modpak
