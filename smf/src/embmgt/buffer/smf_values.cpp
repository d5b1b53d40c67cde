/*
 * Turns text, byte vectors, word vectors and named indexes into the value of a signal buffer's
 * current entry and back. Each writer checks that the encoded length fits 32 bits before it calls
 * put. Each reader returns false with its target unchanged when getValue fails, so the caller
 * selects the entry first.
 */
#include "smf/src/embmgt/buffer/smf_values.h"

#include <cstring>

bool toSignal(const std::string& value, smf_SignalBuffer& buf) {
    // The limit itself is refused because the NUL adds one to the length.
    if (value.size() >= UINT32_MAX) return false;
    return buf.put(static_cast<std::uint32_t>(value.size() + 1), value.c_str());
}

bool fromSignal(std::string& value, smf_SignalBuffer& buf) {
    std::uint32_t length;
    const std::uint8_t* data;
    if (!buf.getValue(length, data)) return false;
    value.clear();
    const auto* text = reinterpret_cast<const char*>(data);
    value.append(text, strnlen(text, length));
    return true;
}

bool toSignal(const std::vector<std::uint8_t>& value, smf_SignalBuffer& buf) {
    if (value.size() > UINT32_MAX) return false;
    return buf.put(static_cast<std::uint32_t>(value.size()), value.data());
}

bool fromSignal(std::vector<std::uint8_t>& value, smf_SignalBuffer& buf) {
    std::uint32_t length;
    const std::uint8_t* data;
    if (!buf.getValue(length, data)) return false;
    value.assign(data, data + length);
    return true;
}

bool toSignal(const std::vector<unsigned>& value, smf_SignalBuffer& buf) {
    // Bounds the element count, so that four bytes for each still fit the 32-bit length.
    if (value.size() > UINT32_MAX / 4) return false;
    std::vector<std::uint8_t> words(value.size() * 4);
    for (std::size_t i = 0; i < value.size(); ++i) ose::store_be32(&words[4 * i], value[i]);
    return buf.put(static_cast<std::uint32_t>(words.size()), words.data());
}

bool fromSignal(std::vector<unsigned>& value, smf_SignalBuffer& buf) {
    std::uint32_t length;
    const std::uint8_t* data;
    if (!buf.getValue(length, data)) return false;
    value.clear();
    // Length 6 gives one word: i = 4 would need 8 bytes.
    for (std::uint32_t i = 0; i + 4 <= length; i += 4) value.push_back(ose::load_be32(data + i));
    return true;
}

bool toSignal(const smf_NamedIndex_t& value, smf_SignalBuffer& buf) {
    const char* name = value.name() != nullptr ? value.name() : smf_NamedIndex_t::nullname;
    const std::size_t len = std::strlen(name);
    // Leaves room for the 4 index bytes and the NUL; "eth0" takes 4 + 5 = 9 bytes.
    if (len >= UINT32_MAX - 8) return false;
    ose::be_u32 index = value.index;
    return buf.put(4, &index, static_cast<std::uint32_t>(len + 1), name);
}

bool fromSignal(smf_NamedIndex_t& value, smf_SignalBuffer& buf) {
    std::uint32_t length;
    const std::uint8_t* data;
    if (!buf.getValue(length, data)) return false;
    if (length < 4) {
        value.setName(nullptr);
        return false;
    }
    const std::uint32_t index = ose::load_be32(data);
    std::string name;
    if (length > 4) {
        const auto* text = reinterpret_cast<const char*>(data + 4);
        name.assign(text, strnlen(text, length - 4));
    }
    // Length 4 means no name, length 5 with a NUL the empty name. The index is set last, so a
    // refused name leaves the old one.
    if (!value.setName(length > 4 ? name.c_str() : nullptr)) return false;
    value.index = index;
    return true;
}
