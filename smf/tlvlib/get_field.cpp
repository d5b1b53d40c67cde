/*
 * Walks packed TLV entries from the start and returns a pointer into the caller's bytes, not a
 * copy, for the first entry with that tag.
 */
#include "smf/tlvlib/tlv_entry.h"
#include "smf/tlvlib/tlvlib.h"

const std::uint8_t* get_field(const void* data, std::uint32_t length, std::uint32_t tag,
                              std::uint32_t& fieldlen) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t offset = 0;
    smf_TlvEntry e;
    while (offset < length && smf_tlv_entry_at(bytes, length, offset, e)) {
        if (e.tag == tag) {
            fieldlen = e.length;
            return e.content;
        }
        offset = smf_tlv_next(offset, e.length);
    }
    // fieldlen is left unwritten here, so read it only after a non-null result.
    return nullptr;
}
