// Rows as the broker keeps them: runs of TLV entries (tag word, length word,
// content, zero padding to 4 bytes), read from untrusted signals with every
// bound checked, kept in increasing tag order and merged field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace broker {

using Bytes = std::vector<std::uint8_t>;

struct TlvField {
    std::uint32_t tag;  // the whole tag word as received
    Bytes content;
    // Tags are compared on their low 24 bits.
    std::uint32_t key() const { return tag & 0x00FFFFFF; }
    bool operator==(const TlvField&) const = default;
};
using Fields = std::vector<TlvField>;

// The entries of data[0, size); nullopt when an entry runs past the end.
std::optional<Fields> parse_fields(const std::uint8_t* data, std::size_t size);
inline std::optional<Fields> parse_fields(const Bytes& b) {
    return parse_fields(b.data(), b.size());
}
// The entries written back to back, each padded with zeros.
Bytes encode_fields(const Fields& fields);

// The table fields (tag 0x100 and above) of `fields`, in increasing tag
// order; nullopt when a tag appears twice.
std::optional<Fields> table_fields(const Fields& fields);
// `base` with every field of `update` put in place of the field of the same
// tag or added; both in increasing tag order, and so is the result.
Fields merge_fields(const Fields& base, const Fields& update);
// The fields whose tags are in `tags`.
Fields select_fields(const Fields& fields, const std::vector<std::uint32_t>& tags);

// Whether request keys select the keys of a row or registration: walking both
// in tag order, the entries of a tag present on both sides must be equal;
// a tag present on one side only is skipped.
bool keys_match(const Fields& request, const Fields& held);

// Key order of rows and registrations: a non-empty set before an empty one;
// otherwise entry by entry, a smaller tag first, then the contents byte by
// byte, a shorter content first; a set that still has entries when the
// other ran out comes first.
bool less_keys(const Fields& a, const Fields& b);

// Realm and sub-realm byte match: equal, or realm byte 0xFE on either side
// for every realm, sub-realm byte 1 for every sub-realm.
bool realm_match(std::uint32_t a, std::uint32_t b);

// The text of a content that holds a NUL-terminated text (up to its first
// NUL); nullopt when there is no NUL.
std::optional<std::string> content_text(const Bytes& content);

}  // namespace broker
