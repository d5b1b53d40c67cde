// Event filtering on a whole board: the application-manager load module
// seeds the default profiles into the broker's database, and a load module
// started later with the same database replays them; both become ready and
// their events reach the event manager filtered and masked by the profiles.
//
// Each board runs in a process of its own, as each load module does on the
// host: the load module's globals belong to its process.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "peers/mgmt_broker/broker_store.h"
#include "peers/mgmt_broker/mgmt_client.h"
#include "tests/e2e/lm_board.h"

namespace {

struct BoardRun {
    bool ready = false;
    bool seeded = false;       // the defaults were created in this run
    bool seed_failed = false;  // a seeding step reported a failure
    std::vector<std::string> events;
};

// VUDE's start and its creation of the tool's process.
constexpr std::size_t kEventsWanted = 2;

// In the child: boots the board with `identity` on the database `db`, waits
// until the event manager has logged events, and writes what it saw to `out`.
// `then` runs on the board once it is ready.
using AfterReady = std::function<void(e2e::LmBoard&)>;

[[noreturn]] void board_child(const std::string& identity, const std::string& db,
                              const std::string& out, const AfterReady& then) {
    std::string error;
    auto store = broker::BrokerStore::open(db, error);
    if (store == nullptr) std::_Exit(2);
    host::LoadOptions lo = e2e::shell_mode();
    if (!identity.empty()) lo.overrides.emplace_back("OSE_LM_IDENTITY", identity);
    std::ofstream o(out);
    {
        e2e::LmBoard b(lo, {}, store);
        auto& log = *b.peers().event_mgr.log;
        const bool driven = b.drive([&] {
            for (int i = 0; i < 400 && log.count() < kEventsWanted; ++i) ose::delay(50);
            if (then && log.count() >= kEventsWanted) then(b);
        });
        o << (driven && log.count() >= kEventsWanted ? "ready\n" : "not ready\n");
        o << (b.log_has("create_default_profiles. Create defaultFile profile succeeded")
                  ? "seeded\n"
                  : "-\n");
        o << (b.log_has("failed, ") ? "seed failed\n" : "-\n");
        for (const std::string& l : log.lines()) o << l << (l.back() == '\n' ? "" : "\n");
        std::ofstream d(out + ".debug");
        for (const std::string& l : b.kernel().debug_log_lines()) d << l << "\n";
    }
    o.close();
    std::_Exit(0);
}

BoardRun run_board(const std::string& identity, const std::string& db, const std::string& out,
                   const AfterReady& then = {}) {
    EXPECT_EXIT(board_child(identity, db, out, then), ::testing::ExitedWithCode(0), "");
    BoardRun r;
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    r.ready = line == "ready";
    std::getline(in, line);
    r.seeded = line == "seeded";
    std::getline(in, line);
    r.seed_failed = line == "seed failed";
    while (std::getline(in, line)) r.events.push_back(line);
    return r;
}

// The profile mask an event line shows.
std::string mask_of(const std::string& line) {
    const auto at = line.find("profiles=0x");
    return at == std::string::npos ? "" : line.substr(at + 11, 16);
}

std::size_t rows_of(const std::string& db, const char* table) {
    std::string error;
    auto store = broker::BrokerStore::open(db, error);
    EXPECT_NE(store, nullptr) << error;
    if (store == nullptr) return 0;
    const auto id = store->table_id(table);
    return id ? store->rows(*id).size() : 0;
}

class EventFilters : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        dir_ = e2e::make_temp_dir();
        ASSERT_FALSE(dir_.empty());
        db_ = dir_ + "/mgmt.db";
    }
    void TearDown() override {
        std::error_code ec;
        if (!HasFailure()) std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_, db_;
};

TEST_F(EventFilters, TheApplicationManagerSeedsOnceAndOtherLoadModulesReplay) {
    const BoardRun seeder = run_board("appMgr", db_, dir_ + "/1.txt");
    EXPECT_TRUE(seeder.ready) << "the seeder never became ready";
    EXPECT_TRUE(seeder.seeded);
    EXPECT_FALSE(seeder.seed_failed);
    EXPECT_EQ(rows_of(db_, "filterProfile"), 4u);
    EXPECT_EQ(rows_of(db_, "filterProfileRule"), 8u);
    EXPECT_EQ(rows_of(db_, "eventFilterConfig"), 1u);

    const BoardRun again = run_board("appMgr", db_, dir_ + "/2.txt");
    EXPECT_TRUE(again.ready);
    EXPECT_FALSE(again.seeded) << "the defaults exist already";
    EXPECT_EQ(rows_of(db_, "filterProfileRule"), 8u);

    const BoardRun modpak = run_board("", db_, dir_ + "/3.txt");
    EXPECT_TRUE(modpak.ready) << "the replayed configuration row makes it ready";
    EXPECT_FALSE(modpak.seeded);
    ASSERT_GE(modpak.events.size(), kEventsWanted);
    // The broker numbers the profiles in their order of creation from 1:
    // syslog 1, trapd 2, log 3, file 4. Syslog and log take all but debug
    // events, trapd and file only emergency to error ones.
    const std::map<std::string, std::string> mask = {
        {"emergency", "000000000000001e"},    {"alert", "000000000000001e"},
        {"critical", "000000000000001e"},     {"error", "000000000000001e"},
        {"warning", "000000000000000a"},      {"notice", "000000000000000a"},
        {"informational", "000000000000000a"}};
    for (const BoardRun* run : {&seeder, &modpak}) {
        for (const std::string& l : run->events) {
            std::istringstream words(l);
            std::string date, time, id, severity;
            words >> date >> time >> id >> severity;
            ASSERT_TRUE(mask.count(severity)) << l;
            EXPECT_EQ(mask_of(l), mask.at(severity)) << l;
        }
    }
    EXPECT_NE(modpak.events.front().find("VUDE process started"), std::string::npos)
        << "raised before the replay, sent after it";
}

broker::TlvField named(std::uint32_t tag, std::uint32_t index, const std::string& name) {
    broker::Bytes b(4);
    ose::store_be32(b.data(), index);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    return {tag, b};
}
broker::TlvField word(std::uint32_t tag, std::uint32_t v) {
    broker::Bytes b(4);
    ose::store_be32(b.data(), v);
    return {tag, b};
}

// Raises an event the way the load module's processes do and waits for its line.
std::string raise_and_log(e2e::LmBoard& b, const EventRecord* rec) {
    auto& log = *b.peers().event_mgr.log;
    const std::size_t before = log.count();
    genevent(rec, "bench");
    for (int i = 0; i < 100 && log.count() == before; ++i) ose::delay(20);
    const auto lines = log.lines();
    return log.count() > before && !lines.empty() ? lines.back() : "";
}

TEST_F(EventFilters, ARuleSetByManagementChangesWhatReachesTheLog) {
    ASSERT_TRUE(run_board("appMgr", db_, dir_ + "/1.txt").ready);
    const std::string out = dir_ + "/changed.txt";
    const BoardRun run = run_board("", db_, dir_ + "/2.txt", [&](e2e::LmBoard& b) {
        std::ofstream o(out);
        o << mask_of(raise_and_log(b, &amcpevt_no_memory)) << "\n";
        // Rule 10 of defaultLog (profile 3) rejects everything, ahead of its rules.
        const broker::RowResult r = broker::mgmt_set(
            "filterProfileRule", {named(0x100, 0xFFFFFFFF, "defaultLog"), word(0x101, 10)},
            {word(0x102, 2), {0x103, broker::Bytes{1}}});
        o << r.err << "\n";
        o << mask_of(raise_and_log(b, &amcpevt_no_memory)) << "\n";
        // matchAll with a level is refused and changes nothing.
        const broker::RowResult refused = broker::mgmt_set(
            "filterProfileRule", {named(0x100, 0xFFFFFFFF, "defaultSyslog"), word(0x101, 10)},
            {word(0x102, 2), {0x103, broker::Bytes{1}}, word(0x108, 4)});
        o << refused.err << "\n";
        o << mask_of(raise_and_log(b, &amcpevt_no_memory)) << "\n";
    });
    EXPECT_TRUE(run.ready);
    std::ifstream in(out);
    std::string before, err, after, refused, unchanged;
    std::getline(in, before);
    std::getline(in, err);
    std::getline(in, after);
    std::getline(in, refused);
    std::getline(in, unchanged);
    EXPECT_EQ(refused, "36") << "an inconsistent rule";
    EXPECT_EQ(unchanged, "0000000000000016");
    EXPECT_EQ(before, "000000000000001e") << "an error event: every default profile";
    EXPECT_EQ(err, "0") << "mgmt set of the rule";
    EXPECT_EQ(after, "0000000000000016") << "defaultLog takes it no more";
}

TEST_F(EventFilters, WithoutTheDefaultsNothingIsSentEarly) {
    const BoardRun modpak = run_board("", db_, dir_ + "/1.txt");
    EXPECT_FALSE(modpak.ready);
    EXPECT_TRUE(modpak.events.empty());
}

}  // namespace
