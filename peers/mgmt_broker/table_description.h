// A table's description for row_text, produced from the same description
// file that produces the table's base class, so that the names and types a
// person sees are the table's own:
//
//   #define EM_TABLE_DEF "smf/src/embmgt/core/embmgt_status.tbl"
//   #include "peers/mgmt_broker/table_description.inc"
//
// defines `inline const broker::TableDescription embmgt_status__description`.
#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <type_traits>
#include <vector>

#include "peers/mgmt_broker/row_text.h"
#include "smf/src/embmgt/buffer/smf_namedindex.h"
#include "smf/src/embmgt/buffer/smf_wire.h"

namespace broker {

// The value kind of a field's member type; records without a text form
// (time, UDP address, connection index) are shown and given as hex bytes.
template <typename T>
constexpr ValueKind kind_of() {
    if constexpr (std::is_same_v<T, bool>)
        return ValueKind::boolean;
    else if constexpr (std::is_same_v<T, int>)
        return ValueKind::int32;
    else if constexpr (std::is_same_v<T, unsigned> || std::is_same_v<T, unsigned long>)
        return ValueKind::uint32;
    else if constexpr (std::is_same_v<T, unsigned long long>)
        return ValueKind::uint64;
    else if constexpr (std::is_same_v<T, double>)
        return ValueKind::real;
    else if constexpr (std::is_same_v<T, std::string>)
        return ValueKind::text;
    else if constexpr (std::is_same_v<T, std::vector<unsigned>>)
        return ValueKind::words;
    else if constexpr (std::is_same_v<T, smf_NamedIndex_t>)
        return ValueKind::named_index;
    else if constexpr (std::is_same_v<T, std::list<unsigned>>)
        return ValueKind::uint_list;
    else if constexpr (std::is_same_v<T, std::list<int>>)
        return ValueKind::int_list;
    else if constexpr (std::is_same_v<T, std::list<std::string>>)
        return ValueKind::text_list;
    else if constexpr (std::is_same_v<T, smf_MacAddress_t>)
        return ValueKind::mac;
    else
        return ValueKind::bytes;
}

}  // namespace broker
