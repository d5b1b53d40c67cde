// toSignal / fromSignal: one typed value into and out of the current entry
// of a signal buffer. A list is a count followed by one value per element.
#pragma once

#include <list>
#include <string>
#include <type_traits>
#include <vector>

#include "smf/src/embmgt/buffer/smf_namedindex.h"
#include "smf/src/embmgt/buffer/smf_signalbuffer.h"
#include "smf/src/embmgt/buffer/smf_wire.h"

template <typename T>
concept smf_FixedValue = requires {
    smf_wire<T>::size;
};

template <smf_FixedValue T>
bool toSignal(const T& value, smf_SignalBuffer& buf) {
    return buf.put(value);
}
template <smf_FixedValue T>
bool fromSignal(T& value, smf_SignalBuffer& buf) {
    return buf.getValue(value);
}

// Text: its characters and a NUL. Read up to the first NUL, or to the end
// of the value when it has none.
bool toSignal(const std::string& value, smf_SignalBuffer& buf);
bool fromSignal(std::string& value, smf_SignalBuffer& buf);
bool toSignal(const std::vector<std::uint8_t>& value, smf_SignalBuffer& buf);
bool fromSignal(std::vector<std::uint8_t>& value, smf_SignalBuffer& buf);
// Whole 32-bit words; a trailing part word is ignored when reading.
bool toSignal(const std::vector<unsigned>& value, smf_SignalBuffer& buf);
bool fromSignal(std::vector<unsigned>& value, smf_SignalBuffer& buf);
// The index, then the name and a NUL (the empty text for no name). A value
// shorter than the index is refused.
bool toSignal(const smf_NamedIndex_t& value, smf_SignalBuffer& buf);
bool fromSignal(smf_NamedIndex_t& value, smf_SignalBuffer& buf);

template <typename T>
concept smf_ListElement = std::is_same_v<T, unsigned> || std::is_same_v<T, int> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, smf_NamedIndex_t>;

template <smf_ListElement T>
bool toSignal(const std::list<T>& value, smf_SignalBuffer& buf) {
    if (!buf.put(static_cast<unsigned>(value.size()))) return false;
    for (const T& element : value)
        if (!toSignal(element, buf)) return false;
    return true;
}

// Reads as many elements as the entry holds, up to its count; false when the
// count is unreadable or an element has the wrong form.
template <smf_ListElement T>
bool fromSignal(std::list<T>& value, smf_SignalBuffer& buf) {
    value.clear();
    const int count = buf.getNumEntries();
    if (count < 0) return false;
    for (int i = 0; i < count; ++i) {
        if (!buf.nextEntry()) break;
        T element{};
        if (!fromSignal(element, buf)) return false;
        value.push_back(element);
    }
    return true;
}
