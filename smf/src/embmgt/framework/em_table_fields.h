// How the generated toSignal_/fromSignal_ write and read one field.
#pragma once

#include <cstdint>

#include "smf/src/embmgt/buffer/smf_values.h"
#include "smf/src/embmgt/framework/em_field_bits.h"

// A present field as its own entry; false when the buffer ran out of room.
template <typename T>
bool em_toField(smf_SignalBuffer& buf, std::uint32_t tag, const T& member, unsigned i,
                const em_FieldBits& present) {
    if (!present.test(i)) return true;
    return buf.putTag(tag) && toSignal(member, buf);
}

// The field's entry into the member: present on success, failed when it
// does not decode. A missing key field fails too; a missing other field
// leaves the member unchanged.
template <typename T>
bool em_fromField(smf_SignalBuffer& buf, std::uint32_t tag, T& member, unsigned i, bool key,
                  em_FieldBits& present, em_FieldBits& failed) {
    if (!buf.seek(tag)) {
        if (!key) return true;
        failed.set(i);
        return false;
    }
    if (fromSignal(member, buf)) {
        present.set(i);
        return true;
    }
    failed.set(i);
    return false;
}
