// NTC files: read-only text files compiled into a load module's image.
#pragma once

#include <cstddef>
#include <cstdint>

// A record in the image: the file's name, its length, then its bytes. The
// bytes are not NUL-terminated; everything that reads them is bounded by
// `length`.
struct NTCFile {
    const char* name;
    std::uint32_t length;
};

// How a module lays out one record with its bytes.
template <std::size_t N>
struct NtcFileImage {
    const char* name;
    std::uint32_t length;
    char bytes[N];
};

// The bytes follow the length word directly.
inline constexpr std::size_t kNtcBytesOffset = offsetof(NtcFileImage<1>, bytes);
static_assert(kNtcBytesOffset == offsetof(NTCFile, length) + sizeof(std::uint32_t));

inline const char* ntc_bytes(const NTCFile* file) {
    return reinterpret_cast<const char*>(file) + kNtcBytesOffset;
}

// A record for `text` (its NUL is not part of the file).
template <std::size_t N>
constexpr NtcFileImage<N - 1> ntc_file(const char* name, const char (&text)[N]) {
    NtcFileImage<N - 1> f{name, static_cast<std::uint32_t>(N - 1), {}};
    for (std::size_t i = 0; i + 1 < N; ++i) f.bytes[i] = text[i];
    return f;
}
