/*
 * Turns signal bytes into lists of tagged fields and back, and sorts, merges, selects and compares
 * such lists. table_fields sets up the order by 24-bit tag, without repeats, that merge_fields and
 * keys_match depend on: both walk two lists in a single pass and would miss equal tags in unsorted
 * input.
 */
#include "peers/mgmt_broker/tlv_rows.h"

#include <algorithm>
#include <cstring>

#include "smf/tlvlib/tlv_entry.h"

namespace broker {

std::optional<Fields> parse_fields(const std::uint8_t* data, std::size_t size) {
    Fields out;
    std::uint64_t offset = 0;
    while (offset < size) {
        smf_TlvEntry e;
        // One bad entry discards the entries read before it too, so a caller gets the whole run or
        // nothing.
        if (!smf_tlv_entry_at(data, size, offset, e)) return std::nullopt;
        out.push_back({e.tag, Bytes(e.content, e.content + e.length)});
        offset = smf_tlv_next(offset, e.length);
    }
    return out;
}

Bytes encode_fields(const Fields& fields) {
    Bytes out;
    for (const TlvField& f : fields) {
        const std::size_t at = out.size();
        // The resize zero-fills the whole entry, so the padding needs no write of its own: 5
        // content bytes take 8 + 8 = 16 bytes. The length word still says 5.
        out.resize(at + 8 + smf_pad4(f.content.size()), 0);
        const std::uint32_t len = static_cast<std::uint32_t>(f.content.size());
        const std::uint8_t head[8] = {
            static_cast<std::uint8_t>(f.tag >> 24), static_cast<std::uint8_t>(f.tag >> 16),
            static_cast<std::uint8_t>(f.tag >> 8),  static_cast<std::uint8_t>(f.tag),
            static_cast<std::uint8_t>(len >> 24),   static_cast<std::uint8_t>(len >> 16),
            static_cast<std::uint8_t>(len >> 8),    static_cast<std::uint8_t>(len)};
        std::memcpy(out.data() + at, head, 8);
        if (len != 0) std::memcpy(out.data() + at + 8, f.content.data(), len);
    }
    return out;
}

std::optional<Fields> table_fields(const Fields& fields) {
    Fields out;
    for (const TlvField& f : fields) {
        if (f.key() >= 0x100) out.push_back(f);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const TlvField& a, const TlvField& b) { return a.key() < b.key(); });
    // Sorting has put equal tags side by side, so comparing neighbours finds any repeat.
    for (std::size_t i = 1; i < out.size(); ++i) {
        if (out[i].key() == out[i - 1].key()) return std::nullopt;
    }
    return out;
}

Fields merge_fields(const Fields& base, const Fields& update) {
    Fields out;
    std::size_t i = 0, j = 0;
    while (i < base.size() || j < update.size()) {
        if (j == update.size() || (i < base.size() && base[i].key() < update[j].key())) {
            out.push_back(base[i++]);
        } else {
            // On equal tags the base field is stepped over and the update's field is taken in its
            // place.
            if (i < base.size() && base[i].key() == update[j].key()) ++i;
            out.push_back(update[j++]);
        }
    }
    return out;
}

Fields select_fields(const Fields& fields, const std::vector<std::uint32_t>& tags) {
    Fields out;
    for (const TlvField& f : fields) {
        if (std::find(tags.begin(), tags.end(), f.key()) != tags.end()) out.push_back(f);
    }
    return out;
}

// With no tag in common nothing can differ, so an empty request matches any held keys.
bool keys_match(const Fields& request, const Fields& held) {
    std::size_t i = 0, j = 0;
    while (i < request.size() && j < held.size()) {
        if (request[i].key() < held[j].key()) {
            ++i;
        } else if (held[j].key() < request[i].key()) {
            ++j;
        } else {
            if (request[i].content != held[j].content) return false;
            ++i;
            ++j;
        }
    }
    return true;
}

bool less_keys(const Fields& a, const Fields& b) {
    if (a.empty()) return false;
    if (b.empty()) return true;
    std::size_t i = 0;
    for (; i < a.size() && i < b.size(); ++i) {
        if (a[i].key() != b[i].key()) return a[i].key() < b[i].key();
        const Bytes& x = a[i].content;
        const Bytes& y = b[i].content;
        const std::size_t n = std::min(x.size(), y.size());
        if (const int c = n == 0 ? 0 : std::memcmp(x.data(), y.data(), n); c != 0) return c < 0;
        if (x.size() != y.size()) return x.size() < y.size();
    }
    // Reached when one set is a prefix of the other: the longer one sorts first, unlike ordinary
    // lexicographic order. Equal sets give false, as a strict ordering must.
    return i < a.size();
}

// Bits above the low 16 are ignored. 0xFE03 matches 0x0203, but 0x0201 does not match 0x0305: the
// sub-realm fits while realm 2 is not realm 3.
bool realm_match(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ra = (a >> 8) & 0xFF, rb = (b >> 8) & 0xFF;
    const std::uint32_t sa = a & 0xFF, sb = b & 0xFF;
    const bool realm = ra == rb || ra == 0xFE || rb == 0xFE;
    const bool sub = sa == sb || sa == 1 || sb == 1;
    return realm && sub;
}

std::optional<std::string> content_text(const Bytes& content) {
    const auto nul = std::find(content.begin(), content.end(), std::uint8_t{0});
    if (nul == content.end()) return std::nullopt;
    return std::string(content.begin(), nul);
}

}  // namespace broker
