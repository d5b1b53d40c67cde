// The broker's database: the table identifiers it handed out and, per table
// and sub-realm, the rows that management created, modified or deleted, kept
// in SQLite so that they outlive the host process. Every change is one
// transaction; values reach SQLite only as bound parameters, and table names
// are stored as data, never put into SQL text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/mgmt_broker/tlv_rows.h"

struct sqlite3;

namespace broker {

// What a replay sends for a stored row: the numbers are those of the
// requests (0xA02 create, 0xA03 modify, 0xA04 delete).
enum class RowOp : std::uint32_t { create = 0xA02, modify = 0xA03, remove = 0xA04 };

struct StoredRow {
    std::uint32_t sub_realm = 0;
    RowOp op = RowOp::create;
    // A created row that took the place of a row the application had and
    // management deleted: replayed as a delete, then the create.
    bool replaces = false;
    Fields keys;    // in tag order
    Fields fields;  // every field, keys included, in tag order

    bool operator==(const StoredRow&) const = default;
};

class BrokerStore {
  public:
    // Opens or creates the database `path` ("" keeps it in memory) and
    // creates the schema in a database without tables. Null, with the reason
    // in `error`, when the file cannot be opened or is not a database of ours.
    static std::shared_ptr<BrokerStore> open(const std::string& path, std::string& error);
    ~BrokerStore();
    BrokerStore(const BrokerStore&) = delete;
    BrokerStore& operator=(const BrokerStore&) = delete;

    // The identifier of table `name`, assigned (from 1 up) when first asked
    // for; nullopt when the database fails.
    std::optional<std::uint32_t> table_id(const std::string& name);
    // The name of an identifier handed out; nullopt when there is none.
    std::optional<std::string> table_name(std::uint32_t id);

    // Records a request that the table's owner answered with success: a
    // created row is stored, a modification is merged into the stored row
    // (or stored as a modification of a row the application holds), a
    // deletion drops a created row and otherwise is stored as a deletion.
    // False when the database fails; nothing is then changed.
    bool record(std::uint32_t table, std::uint32_t sub_realm, RowOp op, const Fields& keys,
                const Fields& fields);
    // Every stored row of `table`, in the order they were first stored.
    std::vector<StoredRow> rows(std::uint32_t table);
    std::optional<StoredRow> find(std::uint32_t table, std::uint32_t sub_realm, const Fields& keys);

    // Drops every stored row, of any table, whose sub-realm `matches`; the
    // number dropped, or nullopt when the database fails (nothing dropped).
    std::optional<std::size_t> purge(const std::function<bool(std::uint32_t)>& matches);

    // The tags of a table's key fields, as management last told; nullopt
    // while it never did.
    bool set_key_tags(std::uint32_t table, const std::vector<std::uint32_t>& tags);
    std::optional<std::vector<std::uint32_t>> key_tags(std::uint32_t table);

    // The broker's own name space for resolve requests: per realm and
    // context, names get indices from 1 up when first resolved, and keep them.
    std::optional<std::uint32_t> resolve_name(std::uint32_t realm, const std::string& context,
                                              const std::string& name);
    std::optional<std::string> resolve_index(std::uint32_t realm, const std::string& context,
                                             std::uint32_t index);

    // Text of the last database failure.
    std::string last_error() const;

  private:
    explicit BrokerStore(sqlite3* db);
    bool exec(const char* sql);
    std::optional<StoredRow> find_locked(std::uint32_t table, std::uint32_t sub_realm,
                                         const Bytes& keys);
    bool record_locked(std::uint32_t table, std::uint32_t sub_realm, RowOp op, const Fields& keys,
                       const Fields& fields);
    void note_error();

    mutable std::mutex m_;
    sqlite3* db_;
    std::string error_;
};

}  // namespace broker
