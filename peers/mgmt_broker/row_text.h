// Rows as a person writes and reads them: "field=value" words turned into
// the TLV fields of a table, and a row's fields written back as one line of
// "field=value" words, each value in its field's type. A table is described
// to these functions by its fields' tags, names, value kinds and key flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peers/mgmt_broker/tlv_rows.h"

namespace broker {

// How a field's value is encoded (one value each, lists as a count and one
// value per element).
enum class ValueKind {
    boolean,      // 1 byte: "true"/"false", "yes"/"no", "1"/"0"
    int32,        // 4 bytes, signed
    uint32,       // 4 bytes (unsigned and unsigned long)
    uint64,       // 8 bytes
    real,         // 8-byte IEEE double
    text,         // characters and a NUL
    bytes,        // any bytes, written in hex ("0a1b")
    words,        // vector of u32: "1,2,3"
    named_index,  // u32 index and a name: "5:eth0", "5" or "eth0"
    uint_list,    // count, then one u32 each: "1,2,3"
    int_list,
    text_list,         // "a,b,c"
    named_index_list,  // "3:eth0,eth1"
    mac,               // 6 bytes: "00:11:22:33:44:55"
};

struct FieldDescription {
    std::uint32_t tag;
    std::string name;
    ValueKind kind;
    bool key = false;
};
struct TableDescription {
    std::string name;
    std::vector<FieldDescription> fields;  // in tag order
};

// Turns "name=value" words into key and other fields, each in tag order.
// False with a line for the person in `error` for a word without "=", an
// unknown field, a field given twice, or a value that is not of the field's
// type.
bool parse_assignments(const TableDescription& table, const std::vector<std::string>& words,
                       Fields& keys, Fields& values, std::string& error);

// One line: "name=value" per field in the order given, values in their
// types; a field of another tag as "0xTAG=<N bytes>", a failed-field entry
// (tag 9) as "failed=NAME".
std::string format_row(const TableDescription& table, const Fields& fields);

// "37 SMF_ERR_NO_ROW": a result code with its name.
std::string err_text(std::uint32_t err);

}  // namespace broker
