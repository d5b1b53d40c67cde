// Big-endian field types for signal layouts.
//
// Every multi-byte field of a signal is big-endian on the wire. Layout structs
// are built from these types (alignment 1), so that `static_assert`s can pin
// every offset and the same code is right on a big-endian target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ose {

template <typename T>
class be_int {
  public:
    be_int() = default;
    be_int(T v) { store(v); }  // NOLINT: implicit by design, like a plain field
    operator T() const { return load(); }
    be_int& operator=(T v) {
        store(v);
        return *this;
    }
    T get() const { return load(); }

  private:
    T load() const {
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | bytes_[i]);
        return v;
    }
    void store(T v) {
        for (std::size_t i = sizeof(T); i-- > 0;) {
            bytes_[i] = static_cast<std::uint8_t>(v & 0xFF);
            v = static_cast<T>(v >> 8);
        }
    }
    std::uint8_t bytes_[sizeof(T)] = {};
};

using be_u16 = be_int<std::uint16_t>;
using be_u32 = be_int<std::uint32_t>;
using be_u64 = be_int<std::uint64_t>;
using be_i32 = be_int<std::int32_t>;

static_assert(sizeof(be_u16) == 2 && alignof(be_u16) == 1);
static_assert(sizeof(be_u32) == 4 && alignof(be_u32) == 1);
static_assert(sizeof(be_u64) == 8 && alignof(be_u64) == 1);

// Reads and writes of big-endian words at a byte offset, for code that walks
// variable-length data (TLV, packed slots) where no fixed struct applies.
inline std::uint32_t load_be32(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}
inline void store_be32(void* p, std::uint32_t v) {
    auto* b = static_cast<std::uint8_t*>(p);
    b[0] = static_cast<std::uint8_t>(v >> 24);
    b[1] = static_cast<std::uint8_t>(v >> 16);
    b[2] = static_cast<std::uint8_t>(v >> 8);
    b[3] = static_cast<std::uint8_t>(v);
}
inline std::uint16_t load_be16(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
inline void store_be16(void* p, std::uint16_t v) {
    auto* b = static_cast<std::uint8_t*>(p);
    b[0] = static_cast<std::uint8_t>(v >> 8);
    b[1] = static_cast<std::uint8_t>(v);
}

}  // namespace ose
