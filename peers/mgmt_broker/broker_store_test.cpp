/*
 * Exercises the store through its public interface, on files in a temporary directory where data
 * must survive and in memory where it need not. The tests cover identifiers kept across a reopen,
 * the folding of requests into one row, replay order and the refusal of foreign files. The last
 * one kills a writing process and checks what it left behind. Where a test opens a file twice, the
 * first store is closed beforehand by leaving its scope.
 */
#include "peers/mgmt_broker/broker_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "peers/mgmt_broker/broker_testing.h"

namespace broker {
namespace {

// Appends the terminating zero byte to the text; content_text gives the text back without it.
TlvField field(std::uint32_t tag, std::string text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return {tag, b};
}

using testing::TempDir;

// Uses EXPECT because ASSERT needs a function that returns void; the reason for a failed open is
// printed.
std::shared_ptr<BrokerStore> openOk(const std::string& path) {
    std::string error;
    auto store = BrokerStore::open(path, error);
    EXPECT_NE(store, nullptr) << error;
    return store;
}

TEST(BrokerStore, TableIdentifiersAreAssignedOnceAndKept) {
    TempDir dir;
    const std::string path = dir.file("m.db");
    {
        auto store = openOk(path);
        EXPECT_EQ(store->table_id("filterProfile"), 1u);
        EXPECT_EQ(store->table_id("embmgt_status"), 2u);
        EXPECT_EQ(store->table_id("filterProfile"), 1u);
        // A name is data, whatever it holds.
        EXPECT_EQ(store->table_id("x'); DROP TABLE mgmt_rows; --"), 3u);
    }
    // The first store is closed by now, so these answers come from the file.
    auto store = openOk(path);
    EXPECT_EQ(store->table_id("embmgt_status"), 2u);
    EXPECT_EQ(store->table_name(3), "x'); DROP TABLE mgmt_rows; --");
    EXPECT_EQ(store->table_name(9), std::nullopt);
    // Succeeds only if mgmt_rows still exists, so the SQL inside the third name was never run.
    EXPECT_TRUE(store->record(3, 0, RowOp::create, {field(0x100, "k")}, {field(0x100, "k")}));
}

// What a sequence of answered requests on one row leaves stored.
TEST(BrokerStore, RequestsFoldIntoOneStoredRow) {
    const Fields keys = {field(0x100, "p1")};
    const TlvField a1 = field(0x101, "a1"), a2 = field(0x101, "a2"), b = field(0x102, "b");
    struct Step {
        RowOp op;
        Fields fields;  // without the keys
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::optional<StoredRow> left;
    };
    // Builds the expected row with the keys in front of the other fields, as the store keeps them.
    // The rest must be given in tag order, because the comparison covers the order of fields too.
    auto row = [&](RowOp op, bool replaces, Fields rest) {
        Fields all = keys;
        all.insert(all.end(), rest.begin(), rest.end());
        return StoredRow{0x0100, op, replaces, keys, all};
    };
    const std::vector<Case> cases = {
        {"create", {{RowOp::create, {a1}}}, row(RowOp::create, false, {a1})},
        {"create then modify merges",
         {{RowOp::create, {a1}}, {RowOp::modify, {a2, b}}},
         row(RowOp::create, false, {a2, b})},
        {"modify of the application's row",
         {{RowOp::modify, {b}}, {RowOp::modify, {a1}}},
         row(RowOp::modify, false, {a1, b})},
        {"create then delete leaves nothing",
         {{RowOp::create, {a1}}, {RowOp::remove, {}}},
         std::nullopt},
        {"modify then delete is a deletion",
         {{RowOp::modify, {a1}}, {RowOp::remove, {}}},
         row(RowOp::remove, false, {})},
        {"delete then create replaces",
         {{RowOp::remove, {}}, {RowOp::create, {b}}},
         row(RowOp::create, true, {b})},
        {"a replacing row deleted again is a deletion",
         {{RowOp::remove, {}}, {RowOp::create, {b}}, {RowOp::remove, {}}},
         row(RowOp::remove, false, {})},
        {"delete then modify stores the modification",
         {{RowOp::remove, {}}, {RowOp::modify, {a1}}},
         row(RowOp::modify, false, {a1})},
    };
    for (const Case& c : cases) {
        // A new in-memory store for each case, so no row carries over from the case before.
        auto store = openOk("");
        const std::uint32_t t = *store->table_id("t");
        for (const Step& s : c.steps) {
            Fields all = keys;
            all.insert(all.end(), s.fields.begin(), s.fields.end());
            ASSERT_TRUE(store->record(t, 0x0100, s.op, keys, all)) << c.what;
        }
        EXPECT_EQ(store->find(t, 0x0100, keys), c.left) << c.what;
        EXPECT_EQ(store->find(t, 0x0200, keys), std::nullopt) << c.what << ": other realm";
    }
}

TEST(BrokerStore, RowsKeepTheOrderTheyWereFirstStored) {
    auto store = openOk("");
    const std::uint32_t t = *store->table_id("t");
    for (const char* k : {"c", "a", "b"}) {
        ASSERT_TRUE(store->record(t, 0, RowOp::create, {field(0x100, k)}, {field(0x100, k)}));
    }
    // Changes the oldest row last: were an update to give it a new place, the order would become
    // a, b, c.
    ASSERT_TRUE(store->record(t, 0, RowOp::modify, {field(0x100, "c")},
                              {field(0x100, "c"), field(0x101, "x")}));
    std::vector<std::string> order;
    for (const StoredRow& r : store->rows(t)) order.push_back(*content_text(r.keys.at(0).content));
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_TRUE(store->rows(t + 1).empty());
}

TEST(BrokerStore, RefusesFilesThatAreNotOurs) {
    TempDir dir;
    { std::ofstream(dir.file("text.db")) << "this is not a database at all, just some text\n"; }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("other.db").c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE songs(title TEXT)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    struct Case {
        std::string path;
        std::string says;
    };
    const std::vector<Case> cases = {
        {dir.file("text.db"), "not a database"},
        {dir.file("other.db"), "is not a management database"},
        {dir.file("missing/dir/m.db"), "cannot open management database"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(BrokerStore::open(c.path, error), nullptr) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // The foreign database was left as it was.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("other.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // Just the songs table: the refused open added none of the broker's tables.
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A host process killed while it writes leaves a database that opens, with
// whole rows only: each row's counter field agrees with its second copy.
TEST(BrokerStore, ProcessKilledWhileWritingLeavesWholeRows) {
    TempDir dir;
    const std::string path = dir.file("m.db");
    // Creates the schema before the fork, so that the kill can only hit row writes. The temporary
    // store closes at once, since a SQLite connection must not be carried across a fork.
    openOk(path);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        std::string error;
        auto store = BrokerStore::open(path, error);
        // _exit ends the child without running the test framework's cleanup a second time.
        if (store == nullptr) _exit(3);
        const std::uint32_t t = *store->table_id("t");
        for (unsigned i = 0;; ++i) {
            const std::string n = std::to_string(i);
            // Fifty keys are used in turn and every seventh request is a deletion, so rows are
            // inserted, updated and deleted over and over: key 6 is deleted at i = 6 and modified
            // at i = 56.
            const Fields keys = {field(0x100, std::to_string(i % 50))};
            Fields all = keys;
            all.push_back(field(0x101, n));
            // Repeats the counter behind 2000 filler bytes, so a row mixing two writes would show
            // two different numbers.
            all.push_back(field(0x102, std::string(2000, 'x') + n));
            store->record(t, 0, i % 7 == 6 ? RowOp::remove : RowOp::modify, keys, all);
            // Rows are there: the parent may kill from now on.
            if (i == 20 && write(ready[1], "r", 1) != 1) _exit(4);
        }
    }
    // With the parent's write end closed, the read below returns 0 if the child dies early,
    // instead of waiting forever.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the writer never got going";
    close(ready[0]);
    usleep(100 * 1000);  // somewhere in the middle of later writes
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Exit codes 3 and 4 from the child land here too, as an exit and not as a signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;

    // Opening the file lets SQLite roll back the transaction that the kill cut short.
    auto store = openOk(path);
    const std::uint32_t t = *store->table_id("t");
    const auto rows = store->rows(t);
    EXPECT_FALSE(rows.empty());
    for (const StoredRow& r : rows) {
        if (r.op == RowOp::remove) {
            // A deletion stores the keys alone, though the writer passed all three fields.
            EXPECT_EQ(r.fields, r.keys);
            continue;
        }
        // A modification has the key, the counter and its second copy, whether it followed a
        // deletion or merged into an earlier one.
        ASSERT_EQ(r.fields.size(), 3u);
        const std::string n = *content_text(r.fields[1].content);
        EXPECT_EQ(*content_text(r.fields[2].content), std::string(2000, 'x') + n);
    }
}

}  // namespace
}  // namespace broker
