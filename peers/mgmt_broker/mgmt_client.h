// What a management user (the shell's commands, a test) asks the broker:
// the registered tables with their owners, and row requests that the broker
// relays to the library owning the row, records when they succeed, and
// answers with the library's response and the text lines it pushed.
// Called from a process of the kernel; each call waits for its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peers/mgmt_broker/tlv_rows.h"
#include "platform/ose.h"

namespace broker {

// Signals between a management user and the broker. Both requests and all
// answers begin with the management signal header; the request's `reqId`
// comes back in its answer.
inline constexpr ose::SIGSELECT BROKER_TABLES_REQUEST = 0x7D41;
inline constexpr ose::SIGSELECT BROKER_TABLES_REPLY = 0x7D42;  // one tag-0x20 entry per owner
inline constexpr ose::SIGSELECT BROKER_ROW_REQUEST = 0x7D43;
inline constexpr ose::SIGSELECT BROKER_ROW_REPLY = 0x7D44;
// In a row request, the broker's header bytes hold the request number
// (0xA00-0xA04, bytes 40-43) and how many of the fields are keys (byte 44);
// the TLV data is the table name (tag 1), then the fields in tag order.
inline constexpr std::size_t BROKER_OP_OFFSET = 40;
inline constexpr std::size_t BROKER_KEYCOUNT_OFFSET = 44;
// Tag of one owner in the tables reply: table id, owner pid, sub-realm,
// flags (bit 0: registration type 1), rows the broker keeps for the table,
// each a u32, then the table name and the owner's process name, each with
// its NUL.
inline constexpr std::uint32_t BROKER_TAG_OWNER = 0x20;

struct TableOwner {
    std::uint32_t table_id = 0;
    std::string table;
    ose::PROCESS owner = 0;
    std::string owner_name;
    std::uint32_t sub_realm = 0;
    bool type1 = false;
    std::uint32_t stored_rows = 0;
    bool operator==(const TableOwner&) const = default;
};

struct RowResult {
    // The library's result (smf_err); 45 when there is no broker, 44 when no
    // answer came in time, 33 for a table nobody registered.
    std::uint32_t err = 0;
    Fields fields;                    // the response's entries, in their order
    std::vector<std::string> pushed;  // text lines the table pushed, in order
};

// Default time the calls wait for the broker.
inline constexpr ose::OSTIME kMgmtWaitMs = 65000;

// Every registration the broker holds, ordered by table and owner; nullopt
// when there is no broker or it did not answer.
std::optional<std::vector<TableOwner>> mgmt_tables(ose::OSTIME wait_ms = kMgmtWaitMs);

// One row request (SMF_GET .. SMF_DELETE) for `table`: `keys` and `values`
// are the fields, each in tag order. Sub-realm 0xFF00: the owner's own.
RowResult mgmt_row(ose::SIGSELECT op, const std::string& table, const Fields& keys,
                   const Fields& values, std::uint32_t sub_realm = 0xFF00,
                   ose::OSTIME wait_ms = kMgmtWaitMs);
// Create or modify: a modification when a GET of the keys finds the row,
// else a creation; for a table that does not answer GET (36), a
// modification, and a creation when that finds no row (37).
RowResult mgmt_set(const std::string& table, const Fields& keys, const Fields& values,
                   std::uint32_t sub_realm = 0xFF00, ose::OSTIME wait_ms = kMgmtWaitMs);

}  // namespace broker
