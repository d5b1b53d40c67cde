/*
 * Keeps management's table identifiers, changed rows and resolved names in one SQLite connection.
 * BrokerStore::open checks or creates the file and gives the connection to the store, which closes
 * it at the end. Public methods take the mutex m_ and then run statements through Stmt, while
 * helpers named _locked rely on the caller holding it. Changes that need several statements run
 * inside a Transaction, which undoes them on every early return. Failures leave their text in
 * error_ for last_error.
 */
#include "peers/mgmt_broker/broker_store.h"

#include <sqlite3.h>

namespace broker {

namespace {

// Marks the file as the broker's ("MGTB"), so that another program's
// database is refused rather than written into.
constexpr int kApplicationId = 0x4D475442;
// Goes up whenever kSchema changes: open refuses a file with another version, and there is no
// migration.
constexpr int kSchemaVersion = 1;

// The UNIQUE constraint on mgmt_rows is the conflict target of the upsert in record_locked, so the
// two must name the same columns. AUTOINCREMENT never reuses a seq, so a row dropped and stored
// again goes to the end of the replay order. mgmt_names is unique both ways: within a realm and
// context a name has one index and an index one name.
const char* const kSchema =
    "CREATE TABLE mgmt_tables(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
    " key_tags BLOB);"
    "CREATE TABLE mgmt_rows("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " table_id INTEGER NOT NULL REFERENCES mgmt_tables(id),"
    " sub_realm INTEGER NOT NULL,"
    " keys BLOB NOT NULL,"
    " op INTEGER NOT NULL,"
    " replaces INTEGER NOT NULL,"
    " fields BLOB NOT NULL,"
    " UNIQUE(table_id, sub_realm, keys));"
    "CREATE TABLE mgmt_names("
    " realm INTEGER NOT NULL, context TEXT NOT NULL, name TEXT NOT NULL, idx INTEGER NOT NULL,"
    " UNIQUE(realm, context, name), UNIQUE(realm, context, idx));";

// One prepared statement; finalized when it goes out of scope.
class Stmt {
  public:
    // A statement that fails to prepare stays null; binds then do nothing and step returns
    // SQLITE_ERROR. Callers can therefore chain binds and check only the result of step.
    Stmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) st_ = nullptr;
    }
    ~Stmt() { sqlite3_finalize(st_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return st_ != nullptr; }
    Stmt& bind(int i, std::int64_t v) {
        if (st_ != nullptr && sqlite3_bind_int64(st_, i, v) != SQLITE_OK) bad_ = true;
        return *this;
    }
    // The length is passed explicitly, so the text may hold any bytes. SQLITE_TRANSIENT makes
    // SQLite take its own copy, which lets callers bind temporaries.
    Stmt& bind(int i, const std::string& v) {
        if (st_ != nullptr && sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()),
                                                SQLITE_TRANSIENT) != SQLITE_OK)
            bad_ = true;
        return *this;
    }
    Stmt& bind(int i, const Bytes& v) {
        // A zero-length blob must still be a blob, not NULL.
        static const std::uint8_t none = 0;
        const void* p = v.empty() ? &none : v.data();
        if (st_ != nullptr &&
            sqlite3_bind_blob(st_, i, p, static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            bad_ = true;
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return st_ == nullptr || bad_ ? SQLITE_ERROR : sqlite3_step(st_); }
    // The column readers are valid only after step returned SQLITE_ROW, and until the next step.
    std::int64_t integer(int col) { return sqlite3_column_int64(st_, col); }
    std::string text(int col) {
        // The text is fetched before its length, because fetching may convert the value and so
        // change the byte count.
        const auto* p = sqlite3_column_text(st_, col);
        return p == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(p),
                                          static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
    }
    // SQLite returns a null pointer for a zero-length blob as well as for NULL; both read as empty
    // Bytes.
    Bytes blob(int col) {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, col));
        const int n = sqlite3_column_bytes(st_, col);
        return p == nullptr ? Bytes() : Bytes(p, p + n);
    }

  private:
    sqlite3_stmt* st_ = nullptr;
    bool bad_ = false;
};

// BEGIN IMMEDIATE on construction; rolled back unless committed, so that an
// error or an unwinding process leaves the database as it was.
class Transaction {
  public:
    explicit Transaction(sqlite3* db) : db_(db) {
        // IMMEDIATE takes the write lock at the start, so no other connection can write between a
        // read made in this transaction and the write that depends on it.
        began_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Transaction() {
        if (began_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool began() const { return began_; }
    bool commit() {
        // After a failed COMMIT done_ stays false, and the destructor rolls back.
        done_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        return done_;
    }

  private:
    sqlite3* db_;
    bool began_ = false;
    bool done_ = false;
};

// The first column of the first result row; nullopt also covers a file that SQLite cannot read.
std::optional<int> pragma_int(sqlite3* db, const char* sql) {
    Stmt st(db, sql);
    if (!st.ok() || st.step() != SQLITE_ROW) return std::nullopt;
    return static_cast<int>(st.integer(0));
}

// Expects a statement standing on a row whose op has passed known_op, since the cast to RowOp
// checks nothing.
StoredRow row_from(Stmt& st) {
    // Columns: sub_realm, op, replaces, keys, fields. Both blobs were written
    // by encode_fields; a blob that does not parse (a damaged file) reads as
    // no fields.
    StoredRow r;
    r.sub_realm = static_cast<std::uint32_t>(st.integer(0));
    r.op = static_cast<RowOp>(st.integer(1));
    r.replaces = st.integer(2) != 0;
    r.keys = parse_fields(st.blob(3)).value_or(Fields{});
    r.fields = parse_fields(st.blob(4)).value_or(Fields{});
    return r;
}

// Compares the full 64-bit value, before row_from narrows it to RowOp.
bool known_op(std::int64_t op) {
    return op == static_cast<std::int64_t>(RowOp::create) ||
           op == static_cast<std::int64_t>(RowOp::modify) ||
           op == static_cast<std::int64_t>(RowOp::remove);
}

}  // namespace

std::shared_ptr<BrokerStore> BrokerStore::open(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    const std::string name = path.empty() ? ":memory:" : path;
    // NOMUTEX turns off SQLite's own locking of the connection, so m_ alone keeps threads apart. A
    // new method that touches db_ has to take it.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = "cannot open management database " + path + ": " +
                (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
        // A failed open can still leave a handle that must be closed; closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // From here the store owns the connection, so each return below that gives up also closes it.
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<BrokerStore> store(new BrokerStore(db));
    // Waits up to two seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db, 2000);
    // Opening does not yet read the file, so these queries are the first to notice content that is
    // not SQLite's.
    const auto app = pragma_int(db, "PRAGMA application_id");
    const auto version = pragma_int(db, "PRAGMA user_version");
    const auto objects = pragma_int(db, "SELECT count(*) FROM sqlite_master");
    if (!app || !version || !objects) {
        error = "cannot read management database " + path + ": " + sqlite3_errmsg(db);
        return nullptr;
    }
    // Only a database with no identifier and no objects counts as new. One with a foreign table
    // but identifier 0 falls through to the refusal below.
    if (*app == 0 && *objects == 0) {
        Transaction t(db);
        const std::string pragmas = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                    ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
        // Schema, identifier and version are committed together, so a failed attempt leaves the
        // file blank and the next open can try again. On return t goes before store, which lets
        // the rollback run while the connection is still open.
        if (!t.began() || !store->exec(kSchema) || !store->exec(pragmas.c_str()) || !t.commit()) {
            error = "cannot create the schema of management database " + path + ": " +
                    store->last_error();
            return nullptr;
        }
        return store;
    }
    if (*app != kApplicationId) {
        error = path + " is not a management database";
        return nullptr;
    }
    if (*version != kSchemaVersion) {
        error = "management database " + path + " has schema version " + std::to_string(*version) +
                ", this broker reads version " + std::to_string(kSchemaVersion);
        return nullptr;
    }
    return store;
}

BrokerStore::BrokerStore(sqlite3* db) : db_(db) {}

BrokerStore::~BrokerStore() {
    // sqlite3_close refuses while statements are open; here each Stmt is local to a method and is
    // gone by now.
    sqlite3_close(db_);
}

// Call with m_ held and before another SQLite call on this connection, which would replace the
// message.
void BrokerStore::note_error() {
    error_ = sqlite3_errmsg(db_);
}

bool BrokerStore::exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    error_ = msg != nullptr ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    return false;
}

std::string BrokerStore::last_error() const {
    // m_ is not recursive, so a method that already holds it must read error_ directly.
    std::lock_guard lock(m_);
    return error_;
}

std::optional<std::uint32_t> BrokerStore::table_id(const std::string& name) {
    std::lock_guard lock(m_);
    {
        Stmt st(db_, "SELECT id FROM mgmt_tables WHERE name = ?1");
        st.bind(1, name);
        const int rc = st.step();
        if (rc == SQLITE_ROW) return static_cast<std::uint32_t>(st.integer(0));
        // SQLITE_DONE means the name is new. Any other code is a failure and must not lead to an
        // insert.
        if (rc != SQLITE_DONE) {
            note_error();
            return std::nullopt;
        }
    }
    Stmt ins(db_, "INSERT INTO mgmt_tables(name) VALUES (?1)");
    ins.bind(1, name);
    if (ins.step() != SQLITE_DONE) {
        note_error();
        return std::nullopt;
    }
    // The id column is an alias of SQLite's rowid, so the rowid just inserted is the identifier;
    // the first in an empty table is 1.
    return static_cast<std::uint32_t>(sqlite3_last_insert_rowid(db_));
}

std::optional<std::string> BrokerStore::table_name(std::uint32_t id) {
    std::lock_guard lock(m_);
    Stmt st(db_, "SELECT name FROM mgmt_tables WHERE id = ?1");
    st.bind(1, static_cast<std::int64_t>(id));
    if (st.step() != SQLITE_ROW) return std::nullopt;
    return st.text(0);
}

// Needs m_ held. Keys are compared as encoded bytes, so the same fields in another order would not
// match; callers pass them in tag order. A row with an unknown op counts as not found.
std::optional<StoredRow> BrokerStore::find_locked(std::uint32_t table, std::uint32_t sub_realm,
                                                  const Bytes& keys) {
    Stmt st(db_,
            "SELECT sub_realm, op, replaces, keys, fields FROM mgmt_rows"
            " WHERE table_id = ?1 AND sub_realm = ?2 AND keys = ?3");
    st.bind(1, static_cast<std::int64_t>(table))
        .bind(2, static_cast<std::int64_t>(sub_realm))
        .bind(3, keys);
    if (st.step() != SQLITE_ROW || !known_op(st.integer(1))) return std::nullopt;
    return row_from(st);
}

std::optional<StoredRow> BrokerStore::find(std::uint32_t table, std::uint32_t sub_realm,
                                           const Fields& keys) {
    std::lock_guard lock(m_);
    return find_locked(table, sub_realm, encode_fields(keys));
}

std::vector<StoredRow> BrokerStore::rows(std::uint32_t table) {
    std::lock_guard lock(m_);
    std::vector<StoredRow> out;
    Stmt st(db_,
            "SELECT sub_realm, op, replaces, keys, fields FROM mgmt_rows"
            " WHERE table_id = ?1 ORDER BY seq");
    st.bind(1, static_cast<std::int64_t>(table));
    while (st.step() == SQLITE_ROW) {
        if (known_op(st.integer(1))) out.push_back(row_from(st));
    }
    return out;
}

bool BrokerStore::record(std::uint32_t table, std::uint32_t sub_realm, RowOp op, const Fields& keys,
                         const Fields& fields) {
    std::lock_guard lock(m_);
    Transaction t(db_);
    // The three steps stop at the first failure, and t then rolls back whatever was written.
    if (!t.began() || !record_locked(table, sub_realm, op, keys, fields) || !t.commit()) {
        note_error();
        return false;
    }
    return true;
}

// Folds a request into the one row kept for these keys, looking at what is held to decide what a
// replay must do. Needs m_ held and an open transaction, so that the row read here is still the
// one being replaced.
bool BrokerStore::record_locked(std::uint32_t table, std::uint32_t sub_realm, RowOp op,
                                const Fields& keys, const Fields& fields) {
    const Bytes keyBytes = encode_fields(keys);
    const std::optional<StoredRow> held = find_locked(table, sub_realm, keyBytes);

    StoredRow next;
    bool drop = false;
    switch (op) {
        case RowOp::create:
            // Creating where management deleted the application's row.
            next = {sub_realm, RowOp::create, held && held->op == RowOp::remove, keys, fields};
            break;
        case RowOp::modify:
            if (held && held->op != RowOp::remove) {
                // The held op stays: a create with field 0x101 = a1, then a modify with 0x101 = a2
                // and 0x102 = b, remains a create, now with a2 and b.
                next = *held;
                next.fields = merge_fields(held->fields, fields);
            } else {
                // Nothing held, or a deletion: the row is taken as one the application has, so
                // only the change is stored, with the keys merged in.
                next = {sub_realm, RowOp::modify, false, keys, merge_fields(keys, fields)};
            }
            break;
        case RowOp::remove:
            // A create that replaced an application's row is not dropped, because the application
            // would bring its own row back; it turns into a deletion again.
            if (held && held->op == RowOp::create && !held->replaces) {
                drop = true;  // the row was management's alone
            } else {
                next = {sub_realm, RowOp::remove, false, keys, keys};
            }
            break;
    }
    if (drop) {
        Stmt del(db_, "DELETE FROM mgmt_rows WHERE table_id = ?1 AND sub_realm = ?2 AND keys = ?3");
        del.bind(1, static_cast<std::int64_t>(table))
            .bind(2, static_cast<std::int64_t>(sub_realm))
            .bind(3, keyBytes);
        return del.step() == SQLITE_DONE;
    }
    // An update keeps the row's place in the replay order.
    Stmt up(db_,
            "INSERT INTO mgmt_rows(table_id, sub_realm, keys, op, replaces, fields)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
            " ON CONFLICT(table_id, sub_realm, keys) DO UPDATE SET"
            " op = excluded.op, replaces = excluded.replaces, fields = excluded.fields");
    up.bind(1, static_cast<std::int64_t>(table))
        .bind(2, static_cast<std::int64_t>(sub_realm))
        .bind(3, keyBytes)
        .bind(4, static_cast<std::int64_t>(next.op))
        .bind(5, next.replaces ? 1 : 0)
        .bind(6, encode_fields(next.fields));
    return up.step() == SQLITE_DONE;
}

// The callback runs while m_ is held, so it must not call back into this store.
std::optional<std::size_t> BrokerStore::purge(const std::function<bool(std::uint32_t)>& matches) {
    std::lock_guard lock(m_);
    Transaction t(db_);
    if (!t.began()) {
        note_error();
        return std::nullopt;
    }
    // The matching rows are collected first, so that nothing is deleted from the table while the
    // query is still walking it.
    std::vector<std::int64_t> doomed;
    {
        Stmt st(db_, "SELECT seq, sub_realm FROM mgmt_rows");
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            if (matches(static_cast<std::uint32_t>(st.integer(1)))) doomed.push_back(st.integer(0));
        }
        // A scan that ended early is a failure, not a shorter list, so nothing is deleted.
        if (rc != SQLITE_DONE) {
            note_error();
            return std::nullopt;
        }
    }
    for (std::int64_t seq : doomed) {
        Stmt del(db_, "DELETE FROM mgmt_rows WHERE seq = ?1");
        del.bind(1, seq);
        if (del.step() != SQLITE_DONE) {
            note_error();
            return std::nullopt;
        }
    }
    if (!t.commit()) {
        note_error();
        return std::nullopt;
    }
    return doomed.size();
}

bool BrokerStore::set_key_tags(std::uint32_t table, const std::vector<std::uint32_t>& tags) {
    std::lock_guard lock(m_);
    Bytes blob;
    for (std::uint32_t t : tags) {
        // Each tag takes four bytes, highest first: 0x00000102 becomes 00 00 01 02. An empty list
        // is stored as a zero-length blob rather than NULL, so key_tags can tell it from tags
        // never set.
        for (int shift = 24; shift >= 0; shift -= 8) blob.push_back(std::uint8_t(t >> shift));
    }
    Stmt st(db_, "UPDATE mgmt_tables SET key_tags = ?2 WHERE id = ?1");
    st.bind(1, static_cast<std::int64_t>(table)).bind(2, blob);
    if (st.step() != SQLITE_DONE) {
        note_error();
        return false;
    }
    return true;
}

std::optional<std::vector<std::uint32_t>> BrokerStore::key_tags(std::uint32_t table) {
    std::lock_guard lock(m_);
    Stmt st(db_, "SELECT key_tags FROM mgmt_tables WHERE id = ?1 AND key_tags IS NOT NULL");
    st.bind(1, static_cast<std::int64_t>(table));
    if (st.step() != SQLITE_ROW) return std::nullopt;
    const Bytes blob = st.blob(0);
    std::vector<std::uint32_t> tags;
    // Reads whole groups of four only; one to three bytes left at the end are ignored.
    for (std::size_t i = 0; i + 4 <= blob.size(); i += 4) {
        tags.push_back(std::uint32_t(blob[i]) << 24 | std::uint32_t(blob[i + 1]) << 16 |
                       std::uint32_t(blob[i + 2]) << 8 | blob[i + 3]);
    }
    return tags;
}

std::optional<std::uint32_t> BrokerStore::resolve_name(std::uint32_t realm,
                                                       const std::string& context,
                                                       const std::string& name) {
    std::lock_guard lock(m_);
    // The lookup, the choice of the next index and the insert share one transaction, so two
    // processes cannot pick the same index. A name already known returns early, and the rollback
    // has nothing to undo.
    Transaction t(db_);
    if (!t.began()) {
        note_error();
        return std::nullopt;
    }
    {
        Stmt st(db_, "SELECT idx FROM mgmt_names WHERE realm = ?1 AND context = ?2 AND name = ?3");
        st.bind(1, static_cast<std::int64_t>(realm)).bind(2, context).bind(3, name);
        if (st.step() == SQLITE_ROW) return static_cast<std::uint32_t>(st.integer(0));
    }
    std::int64_t next = 1;
    {
        Stmt st(db_, "SELECT max(idx) FROM mgmt_names WHERE realm = ?1 AND context = ?2");
        st.bind(1, static_cast<std::int64_t>(realm)).bind(2, context);
        // Over no rows max() gives NULL, which reads as 0, so the first name gets 1.
        if (st.step() == SQLITE_ROW) next = st.integer(0) + 1;
    }
    // 0xFFFFFFFF means "no index" to the libraries.
    if (next >= 0xFFFFFFFF) return std::nullopt;
    Stmt ins(db_, "INSERT INTO mgmt_names(realm, context, name, idx) VALUES (?1, ?2, ?3, ?4)");
    ins.bind(1, static_cast<std::int64_t>(realm)).bind(2, context).bind(3, name).bind(4, next);
    if (ins.step() != SQLITE_DONE || !t.commit()) {
        note_error();
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(next);
}

// Only looks up: an index that was never given out yields nullopt and creates nothing.
std::optional<std::string> BrokerStore::resolve_index(std::uint32_t realm,
                                                      const std::string& context,
                                                      std::uint32_t index) {
    std::lock_guard lock(m_);
    Stmt st(db_, "SELECT name FROM mgmt_names WHERE realm = ?1 AND context = ?2 AND idx = ?3");
    st.bind(1, static_cast<std::int64_t>(realm))
        .bind(2, context)
        .bind(3, static_cast<std::int64_t>(index));
    if (st.step() != SQLITE_ROW) return std::nullopt;
    return st.text(0);
}

}  // namespace broker
