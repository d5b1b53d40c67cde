// One TLV entry inside a run of TLV data: tag word, length word, content,
// padding to the next 4-byte boundary. Bounds are checked here once, so that
// every reader of untrusted TLV data walks it the same safe way.
#pragma once

#include <cstddef>
#include <cstdint>

struct smf_TlvEntry {
    std::uint32_t tag;
    std::uint32_t length;
    const std::uint8_t* content;
};

inline constexpr std::uint64_t smf_pad4(std::uint64_t n) {
    return (n + 3) & ~std::uint64_t{3};
}

// The entry at `offset` of data[0, size): false unless its header and its
// whole content lie inside.
bool smf_tlv_entry_at(const std::uint8_t* data, std::uint64_t size, std::uint64_t offset,
                      smf_TlvEntry& out);

// Offset of the entry that follows an entry at `offset` with content `length`.
inline std::uint64_t smf_tlv_next(std::uint64_t offset, std::uint32_t length) {
    return offset + 8 + smf_pad4(length);
}
