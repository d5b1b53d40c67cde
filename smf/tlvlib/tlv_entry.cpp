/*
 * Decodes one entry header, subtracting from `size` rather than adding to `offset` so that no sum
 * can wrap; `out` changes only on success.
 */
#include "smf/tlvlib/tlv_entry.h"

#include "platform/be.h"

bool smf_tlv_entry_at(const std::uint8_t* data, std::uint64_t size, std::uint64_t offset,
                      smf_TlvEntry& out) {
    if (offset > size || size - offset < 8) return false;
    const std::uint32_t length = ose::load_be32(data + offset + 4);
    if (size - offset - 8 < length) return false;
    out.tag = ose::load_be32(data + offset);
    out.length = length;
    out.content = data + offset + 8;
    return true;
}
