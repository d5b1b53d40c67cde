/*
 * Converts rows between "field=value" words and TLV content bytes, driven by the field kinds in a
 * TableDescription. parse_assignments finds each word's field, hands the value to encode and sorts
 * the results; format_row goes the other way through by_tag and decode. encode and decode mirror
 * each other kind by kind, so a change of layout in one has to be made in the other, and both call
 * themselves for the elements of a list. Numbers are stored most significant byte first whatever
 * the host's byte order. Input that does not fit comes back as false, nullopt or a placeholder
 * word rather than as an exception.
 */
#include "peers/mgmt_broker/row_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "smf/src/embmgt/framework/smf_err.h"

namespace broker {

namespace {

// Appends four bytes, most significant first: 258 becomes 0, 0, 1, 2. The shift count has to be
// signed, since the loop ends when it drops from 0 to -8.
void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// Reads what put32 wrote. The caller must have checked that four bytes are there. Each byte is
// widened before its shift because a plain byte is promoted to int, where 0x80 << 24 does not fit.
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Base 0 takes decimal, 0x hex and leading-zero octal, so "0x10" is 16 and "010" is 8. The first
// character is checked by hand because strtoull skips blanks and accepts a sign: "-1" would wrap
// to the largest 64-bit value and pass when max is UINT64_MAX. An empty text is refused here too,
// as it would otherwise read as 0.
bool parse_u64(const std::string& s, std::uint64_t max, std::uint64_t& out) {
    if (s.empty() || s[0] == '-' || s[0] == '+' || std::isspace(static_cast<unsigned char>(s[0])))
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max) return false;
    out = v;
    return true;
}
// Unlike parse_u64 this lets a sign through. The text is read as a long long first, so 3000000000
// parses without error and is then refused by the range test instead of being cut to 32 bits.
bool parse_i32(const std::string& s, std::int32_t& out) {
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

// An empty text gives no items, not one empty item, which is how "ports=" becomes an empty list.
// Empty items elsewhere are kept: "1,,2" gives three and "1," gives two, so number parsers can
// refuse them.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t next = s.find(sep, at);
        // On the last item next is npos; the count is then far too large and substr stops at the
        // end of the text.
        out.push_back(s.substr(at, next - at));
        if (next == std::string::npos) return out;
        at = next + 1;
    }
}

// The kind of one element of a list kind.
ValueKind element_kind(ValueKind list) {
    // Only the list kinds are passed in, so the default stands for text_list. The results are all
    // single-value kinds, which keeps the recursion in encode and decode one level deep.
    switch (list) {
        case ValueKind::uint_list:
            return ValueKind::uint32;
        case ValueKind::int_list:
            return ValueKind::int32;
        case ValueKind::named_index_list:
            return ValueKind::named_index;
        default:
            return ValueKind::text;
    }
}

// The closing NUL is part of the content, so an empty text still takes one byte.
void put_text(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// A value sequence of a list: the count as the first value (the entry's
// content), then a length word and the padded value per element.
void put_element(Bytes& b, const Bytes& value) {
    // The length word holds the size without padding; decode needs it to find the real end and
    // works out the padding itself.
    put32(b, static_cast<std::uint32_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    // Rounds the whole buffer up to a multiple of 4, which pads the element properly only if b was
    // aligned before the call. The 4-byte count at the start of a list ensures that. For a 2-byte
    // value after the count, 4 + 4 + 2 = 10 grows to 12.
    b.resize((b.size() + 3) & ~std::size_t{3}, 0);
}

// Encodes `value` as a field of `kind`; false when it is not of that kind.
bool encode(ValueKind kind, const std::string& value, Bytes& out) {
    // out must be empty on entry, since most kinds append to it. After a false return it may hold
    // part of a value, so the caller has to drop it.
    std::uint64_t u = 0;
    std::int32_t i = 0;
    switch (kind) {
        case ValueKind::boolean:
            if (value == "true" || value == "yes" || value == "1") {
                out = {1};
            } else if (value == "false" || value == "no" || value == "0") {
                out = {0};
            } else {
                return false;
            }
            return true;
        case ValueKind::int32:
            if (!parse_i32(value, i)) return false;
            put32(out, static_cast<std::uint32_t>(i));
            return true;
        case ValueKind::uint32:
            if (!parse_u64(value, UINT32_MAX, u)) return false;
            put32(out, static_cast<std::uint32_t>(u));
            return true;
        case ValueKind::uint64:
            if (!parse_u64(value, UINT64_MAX, u)) return false;
            // High half first: 4294967297 (2^32 + 1) is stored as the words 1 and 1.
            put32(out, static_cast<std::uint32_t>(u >> 32));
            put32(out, static_cast<std::uint32_t>(u));
            return true;
        case ValueKind::real: {
            // strtod would leave end on the terminating NUL for an empty text and return 0, which
            // the test below would take as a number.
            if (value.empty()) return false;
            errno = 0;
            char* end = nullptr;
            const double d = std::strtod(value.c_str(), &end);
            if (errno != 0 || *end != '\0') return false;
            std::uint64_t bits = 0;
            // Copying the bits into an integer lets put32 fix the byte order: 0.5 becomes 3f e0
            // and six zero bytes.
            std::memcpy(&bits, &d, sizeof bits);
            put32(out, static_cast<std::uint32_t>(bits >> 32));
            put32(out, static_cast<std::uint32_t>(bits));
            return true;
        }
        case ValueKind::text:
            // text_of stops at the first NUL, so a text with one inside could not be read back
            // whole.
            if (value.find('\0') != std::string::npos) return false;
            put_text(out, value);
            return true;
        case ValueKind::bytes:
            // An even length also keeps value[k + 1] inside the text. No digits at all is valid
            // and gives empty content.
            if (value.size() % 2 != 0) return false;
            for (std::size_t k = 0; k < value.size(); k += 2) {
                // The "0x" prefix makes parse_u64 read the pair as hex; without it "10" would be
                // ten and "0a" would be refused.
                if (!std::isxdigit(static_cast<unsigned char>(value[k])) ||
                    !std::isxdigit(static_cast<unsigned char>(value[k + 1])) ||
                    !parse_u64("0x" + value.substr(k, 2), 0xFF, u))
                    return false;
                out.push_back(static_cast<std::uint8_t>(u));
            }
            return true;
        case ValueKind::words:
            // Unlike the list kinds this writes no count, lengths or padding: "1,2" is just eight
            // bytes, and an empty value is empty content.
            for (const std::string& w : split(value, ',')) {
                if (!parse_u64(w, UINT32_MAX, u)) return false;
                put32(out, static_cast<std::uint32_t>(u));
            }
            return true;
        case ValueKind::named_index: {
            // The first colon splits the value, so a name may contain further colons, but what
            // stands before the first must be a number. Without a colon, a value that parses as a
            // number is taken as the index ("9" gives 9 and no name), and anything else as a name
            // with index 0xFFFFFFFF, which decode takes as "no index to print".
            const std::size_t colon = value.find(':');
            std::string name = value;
            std::uint32_t index = 0xFFFFFFFF;
            if (colon != std::string::npos) {
                if (!parse_u64(value.substr(0, colon), UINT32_MAX, u)) return false;
                index = static_cast<std::uint32_t>(u);
                name = value.substr(colon + 1);
            } else if (parse_u64(value, UINT32_MAX, u)) {
                index = static_cast<std::uint32_t>(u);
                name.clear();
            }
            put32(out, index);
            put_text(out, name);
            return true;
        }
        case ValueKind::uint_list:
        case ValueKind::int_list:
        case ValueKind::text_list:
        case ValueKind::named_index_list: {
            const std::vector<std::string> items = split(value, ',');
            put32(out, static_cast<std::uint32_t>(items.size()));
            for (const std::string& item : items) {
                // Each element is encoded into its own buffer because its length has to be written
                // before its bytes.
                Bytes element;
                if (!encode(element_kind(kind), item, element)) return false;
                put_element(out, element);
            }
            return true;
        }
        case ValueKind::mac: {
            const std::vector<std::string> parts = split(value, ':');
            if (parts.size() != 6) return false;
            for (const std::string& p : parts) {
                if (p.size() != 2 || !std::isxdigit(static_cast<unsigned char>(p[0])) ||
                    !std::isxdigit(static_cast<unsigned char>(p[1])) ||
                    !parse_u64("0x" + p, 0xFF, u))
                    return false;
                out.push_back(static_cast<std::uint8_t>(u));
            }
            return true;
        }
    }
    // A kind without a case above ends up here and has its values refused; decode ends the same
    // way with nullopt.
    return false;
}

// The phrases must read well after "is not" in parse_assignments and after "bytes, not" in
// format_row.
const char* kind_name(ValueKind kind) {
    switch (kind) {
        case ValueKind::boolean:
            return "true or false";
        case ValueKind::int32:
            return "an integer";
        case ValueKind::uint32:
            return "an unsigned integer below 2^32";
        case ValueKind::uint64:
            return "an unsigned integer";
        case ValueKind::real:
            return "a number";
        case ValueKind::text:
        case ValueKind::named_index:
            return "a text";
        case ValueKind::bytes:
            return "hex bytes";
        case ValueKind::words:
        case ValueKind::uint_list:
            return "unsigned integers separated by commas";
        case ValueKind::int_list:
            return "integers separated by commas";
        case ValueKind::text_list:
            return "texts separated by commas";
        case ValueKind::named_index_list:
            return "names or INDEX:NAME separated by commas";
        case ValueKind::mac:
            return "a MAC address (00:11:22:33:44:55)";
    }
    return "a value";
}

// Keeps a value recognisable as one word in a line: blanks, quotes, backslashes, control
// characters and bytes from 0x7F up force quotes, and so does an empty text, which would otherwise
// be invisible. Characters are handled as unsigned char so that high bytes compare as large and
// print as two hex digits, such as \xc3.
std::string quoted(const std::string& s) {
    const bool plain = !s.empty() && std::none_of(s.begin(), s.end(), [](unsigned char c) {
        return c <= ' ' || c == '"' || c == '\\' || c >= 0x7F;
    });
    if (plain) return s;
    std::string out = "\"";
    for (unsigned char c : s) {
        char buf[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < ' ' || c >= 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Reads up to the first NUL, or all n bytes if there is none, so an unterminated text is not
// overrun. The test for 0 comes first because an empty vector's data pointer may be null.
std::string text_of(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return {};
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(p, 0, n));
    return std::string(reinterpret_cast<const char*>(p), nul != nullptr ? nul - p : n);
}

std::string hex(const Bytes& b) {
    std::string out;
    char buf[4];
    for (std::uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// The value of `content` as `kind`; nullopt when it does not hold one.
std::optional<std::string> decode(ValueKind kind, const Bytes& c) {
    // Fixed-size kinds insist on their exact size, which is also what makes the get32 calls below
    // stay inside the content.
    char buf[64];
    switch (kind) {
        case ValueKind::boolean:
            if (c.size() != 1) return std::nullopt;
            return std::string(c[0] != 0 ? "true" : "false");
        case ValueKind::int32:
            if (c.size() != 4) return std::nullopt;
            return std::to_string(static_cast<std::int32_t>(get32(c.data())));
        case ValueKind::uint32:
            if (c.size() != 4) return std::nullopt;
            return std::to_string(get32(c.data()));
        case ValueKind::uint64:
            if (c.size() != 8) return std::nullopt;
            return std::to_string(std::uint64_t(get32(c.data())) << 32 | get32(c.data() + 4));
        case ValueKind::real: {
            if (c.size() != 8) return std::nullopt;
            const std::uint64_t bits = std::uint64_t(get32(c.data())) << 32 | get32(c.data() + 4);
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            // 17 significant digits are enough to read the same double back; the price is that 0.1
            // prints as 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", d);
            return std::string(buf);
        }
        case ValueKind::text:
            return quoted(text_of(c.data(), c.size()));
        case ValueKind::bytes:
            return hex(c);
        case ValueKind::words: {
            std::string out;
            for (std::size_t i = 0; i + 4 <= c.size(); i += 4) {
                out += (i == 0 ? "" : ",") + std::to_string(get32(c.data() + i));
            }
            return out;
        }
        case ValueKind::named_index: {
            if (c.size() < 4) return std::nullopt;
            const std::uint32_t index = get32(c.data());
            const std::string name = text_of(c.data() + 4, c.size() - 4);
            if (index == 0xFFFFFFFF) return quoted(name);
            return std::to_string(index) + (name.empty() ? "" : ":" + quoted(name));
        }
        case ValueKind::uint_list:
        case ValueKind::int_list:
        case ValueKind::text_list:
        case ValueKind::named_index_list: {
            // The count is not trusted: each element must have its length word and bytes inside
            // the content, so a huge count ends in nullopt once the bytes run out.
            if (c.size() < 4) return std::nullopt;
            const std::uint32_t count = get32(c.data());
            std::string out;
            std::size_t at = 4;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (at + 4 > c.size()) return std::nullopt;
                const std::uint32_t len = get32(c.data() + at);
                // The test above guarantees at + 4 <= c.size(), so this subtraction cannot wrap,
                // whereas adding len to at could on a narrow size_t.
                if (len > c.size() - at - 4) return std::nullopt;
                const Bytes element(c.begin() + at + 4, c.begin() + at + 4 + len);
                const auto v = decode(element_kind(kind), element);
                if (!v) return std::nullopt;
                out += (i == 0 ? "" : ",") + *v;
                // Skips the length word and the padded value: a length of 6 moves on by 4 + 8 =
                // 12. This may pass the end if the last element came without padding, which does
                // no harm, as at is compared with the size before it is used again.
                at += 4 + ((std::size_t{len} + 3) & ~std::size_t{3});
            }
            return out;
        }
        case ValueKind::mac:
            if (c.size() != 6) return std::nullopt;
            std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", c[0], c[1], c[2], c[3],
                          c[4], c[5]);
            return std::string(buf);
    }
    return std::nullopt;
}

// The result points into t.fields, so it is good only while the table lives and its fields are not
// changed; nullptr means the tag is not in the table.
const FieldDescription* by_tag(const TableDescription& t, std::uint32_t tag) {
    for (const FieldDescription& f : t.fields) {
        if (f.tag == tag) return &f;
    }
    return nullptr;
}

}  // namespace

bool parse_assignments(const TableDescription& table, const std::vector<std::string>& words,
                       Fields& keys, Fields& values, std::string& error) {
    // Results gather in locals and move to the caller's lists only after every word has passed, so
    // a failure leaves keys and values as they were.
    Fields k, v;
    for (const std::string& word : words) {
        // Only the first "=" divides the word, so "name=a=b" gives the value "a=b".
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "\"" + word + "\" is not FIELD=VALUE";
            return false;
        }
        const std::string name = word.substr(0, eq);
        const auto desc = std::find_if(table.fields.begin(), table.fields.end(),
                                       [&](const FieldDescription& f) { return f.name == name; });
        if (desc == table.fields.end()) {
            error = "table " + table.name + " has no field " + name;
            return false;
        }
        const auto given = [&](const Fields& fs) {
            return std::any_of(fs.begin(), fs.end(),
                               [&](const TlvField& f) { return f.tag == desc->tag; });
        };
        if (given(k) || given(v)) {
            error = "field " + name + " is given twice";
            return false;
        }
        Bytes content;
        if (!encode(desc->kind, word.substr(eq + 1), content)) {
            error = name + ": \"" + word.substr(eq + 1) + "\" is not " + kind_name(desc->kind);
            return false;
        }
        (desc->key ? k : v).push_back({desc->tag, std::move(content)});
    }
    // Sorting makes the result independent of the order in which the words were typed.
    auto by_key = [](const TlvField& a, const TlvField& b) { return a.key() < b.key(); };
    std::sort(k.begin(), k.end(), by_key);
    std::sort(v.begin(), v.end(), by_key);
    keys = std::move(k);
    values = std::move(v);
    return true;
}

std::string format_row(const TableDescription& table, const Fields& fields) {
    std::string line;
    char buf[48];
    for (const TlvField& f : fields) {
        std::string word;
        // This entry's content is a field number counted from tag 0x100: 2 means tag 0x102. It is
        // tested before the table lookup, and a number the table lacks is printed as it is.
        if (f.key() == 9 && f.content.size() == 4) {
            const FieldDescription* desc = by_tag(table, 0x100 + get32(f.content.data()));
            word = "failed=" +
                   (desc != nullptr ? desc->name : std::to_string(get32(f.content.data())));
        } else if (const FieldDescription* desc = by_tag(table, f.key())) {
            const auto v = decode(desc->kind, f.content);
            if (v) {
                word = desc->name + "=" + *v;
            } else {
                // A value that does not decode still gets a word, so one odd field does not hide
                // the rest of the row.
                std::snprintf(buf, sizeof buf, "=<%zu bytes, not ", f.content.size());
                word = desc->name + buf + kind_name(desc->kind) + ">";
            }
        } else {
            // At most 2 + 8 + 2 + 20 + 7 characters and a NUL make 40 bytes, within the 48 of buf.
            std::snprintf(buf, sizeof buf, "0x%x=<%zu bytes>", f.key(), f.content.size());
            word = buf;
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

// The numbers come from smf_err.h; a code that is not listed here still prints its number,
// followed by "(unknown result)".
std::string err_text(std::uint32_t err) {
    static const struct {
        std::uint32_t code;
        const char* name;
    } names[] = {
        {SMF_OK, "SMF_OK"},
        {SMF_ERR_QUESTION, "SMF_ERR_QUESTION"},
        {SMF_ERR_DEFERRED, "SMF_ERR_DEFERRED"},
        {SMF_ERR_PUSHSESSION, "SMF_ERR_PUSHSESSION"},
        {SMF_ERR_PUSHOPENED, "SMF_ERR_PUSHOPENED"},
        {SMF_ERR_BOUNCED, "SMF_ERR_BOUNCED"},
        {SMF_ERR_UNKNOWN_TABLE, "SMF_ERR_UNKNOWN_TABLE"},
        {SMF_ERR_DECODE, "SMF_ERR_DECODE"},
        {SMF_ERR_UNSUPPORTED, "SMF_ERR_UNSUPPORTED"},
        {SMF_ERR_NO_ROW, "SMF_ERR_NO_ROW"},
        {SMF_ERR_NO_MEMORY, "SMF_ERR_NO_MEMORY"},
        {SMF_ERR_TIMEOUT, "SMF_ERR_TIMEOUT"},
        {SMF_ERR_NO_BROKER, "SMF_ERR_NO_BROKER"},
        {SMF_ERR_NO_SESSION, "SMF_ERR_NO_SESSION"},
    };
    for (const auto& n : names) {
        if (n.code == err) return std::to_string(err) + " " + n.name;
    }
    return std::to_string(err) + " (unknown result)";
}

}  // namespace broker
