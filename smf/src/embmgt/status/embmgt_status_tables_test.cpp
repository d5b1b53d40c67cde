// The library's own tables against a live instance: the status row, the
// walk over its registrations, its replay queue, the profiling switch, and
// one request from the broker answered through the request path.
#include "smf/src/embmgt/status/embmgt_status_tables.h"

#include <gtest/gtest.h>

#include "smf/src/embmgt/requests/em_requests_testing.h"

namespace {

using emtest::Lib;
using emtest::TestTable;
using reqtest::Broker;
using reqtest::BrokerIO;
using reqtest::Got;

// Calls the table's methods directly on an object that is never registered, so the row itself does
// not add to the registration count checked at the end.
TEST(EmStatusTables, TheStatusRowIsThisProcesss) {
    emtest::run([] {
        Lib lib;
        embmgt_statusTable row(lib.lib.get());
        const std::string me = lib->name();
        ASSERT_FALSE(me.empty());

        // The empty name sorts before every other, and the assertion above rules out that the
        // process's own name is empty too, so next_imp must step to this process.
        row.set_processName("");
        EXPECT_EQ(row.next_imp(), SMF_OK) << "from an empty key: this process's row";
        EXPECT_EQ(row.processName, me);
        EXPECT_EQ(row.libState, int{EM_STATE_NEVER_FOUND});
        EXPECT_EQ(row.brokerPid, 0u);
        EXPECT_FALSE(row.has_statusText1());
        EXPECT_FALSE(row.has_statusText2());
        EXPECT_TRUE(row.has_unmarshallErrorCount());
        // The row now holds this process's own name, and next_imp only answers for names that sort
        // before it.
        EXPECT_EQ(row.next_imp(), SMF_ERR_NO_ROW) << "nothing after it";
        row.set_processName("other");
        EXPECT_EQ(row.get_imp(), SMF_ERR_NO_ROW);

        // Counters are the library's 8-bit ones.
        for (int i = 0; i < 255; ++i) lib->count(EM_CNT_VERSION_MISMATCH);
        lib->count(EM_CNT_UNKNOWN_TABLE);
        row.set_processName(me);
        EXPECT_EQ(row.get_imp(), SMF_OK);
        EXPECT_EQ(row.versionMismatchCount, 255u);
        EXPECT_EQ(row.unknownTableCount, 1u);
        // The 256th count: 255 + 1 does not fit in 8 bits.
        lib->count(EM_CNT_VERSION_MISMATCH);
        EXPECT_EQ(row.get_imp(), SMF_OK);
        EXPECT_EQ(row.versionMismatchCount, 0u) << "wraps";

        // The recorder takes the broker's part; its hunt signal, once pumped, is what moves the
        // library to the connected state.
        emtest::Recorder broker = emtest::Recorder::start();
        emtest::sendFrom(broker.pid, SMF_HUNT_SIG, {});
        lib.pump();
        TestTable table(lib.lib.get());
        table.set_name("a");
        table.registerRows();
        EXPECT_EQ(row.get_imp(), SMF_OK);
        EXPECT_EQ(row.libState, int{EM_STATE_CONNECTED});
        EXPECT_EQ(row.brokerPid, broker.pid);
        // Only the test table counts here.
        EXPECT_EQ(row.registrationCount, 1u);
        EXPECT_EQ(row.defaultRealm, 0u);
    });
}

TEST(EmStatusTables, TheRegistrationTableWalksEveryRegistration) {
    emtest::run([] {
        Lib lib;
        // The three objects differ in how much of the key is set: a has name and slot, b the name
        // only, all nothing, which registers it for all rows.
        TestTable a(lib.lib.get()), b(lib.lib.get()), all(lib.lib.get());
        a.set_name("a"), a.set_slot(1);
        b.set_name("b");
        for (TestTable* t : {&a, &b, &all}) ASSERT_EQ(t->registerRows(), SMF_OK);
        ASSERT_EQ(lib->regs_.size(), 3u);

        embmgt_regtableTable row(lib.lib.get());
        row.set_processName("");
        row.set_tableIndex(5);  // the rest of a key before this process: ignored
        std::vector<std::vector<std::uint8_t>> walked;
        // Moves in step with the walk, so the rows must come in the map's own order with none
        // skipped or repeated.
        auto reg = lib->regs_.begin();
        // The row is both the position and the result. The first call starts from the empty
        // process name, the next two go on from the row just filled, and the fourth finds nothing
        // and ends the loop.
        while (row.next_imp() == SMF_OK) {
            ASSERT_NE(reg, lib->regs_.end());
            EXPECT_EQ(row.processName, lib->name());
            EXPECT_EQ(row.tableIndex, reg->first->tableIndex);
            EXPECT_EQ(row.subRealm, reg->first->subRealm);
            EXPECT_EQ(row.tableName, "em_test");
            // No broker has been found in this test, so the registrations are still only wanted.
            EXPECT_EQ(row.regState, int{EM_REG_WANTED});
            walked.push_back(row.regKeys);
            ++reg;
        }
        EXPECT_EQ(reg, lib->regs_.end());
        ASSERT_EQ(walked.size(), 3u);
        EXPECT_EQ(walked[0], reqtest::cat({reqtest::text(0x100, "a"), reqtest::word(0x101, 1)}));
        EXPECT_EQ(walked[1], reqtest::text(0x100, "b"));
        EXPECT_TRUE(walked[2].empty()) << "all rows sort last";

        // GET names a registration by its keys.
        row.set_regKeys(reqtest::text(0x100, "b"));
        // The failed last step left the row as the third registration filled it, so table index,
        // type and realm still fit and only the keys had to be replaced.
        EXPECT_EQ(row.get_imp(), SMF_OK);
        EXPECT_EQ(row.regState, int{EM_REG_WANTED});
        // Out of range for the library's tables, so the lookup is refused before the keys are
        // used.
        row.set_tableIndex(9);
        EXPECT_EQ(row.get_imp(), SMF_ERR_NO_ROW) << "no such table";
        // Sorts after this process's name, so next_imp ends the walk without asking the library.
        row.set_processName("zzz");
        EXPECT_EQ(row.next_imp(), SMF_ERR_NO_ROW) << "another process's rows";
    });
}

TEST(EmStatusTables, TheReplayQueueRowByRow) {
    emtest::run([] {
        Lib lib;
        TestTable t(lib.lib.get());
        ose::SIGNAL* none = nullptr;
        // Without a broker both requests stay queued: first the one for realm 0x0102, then the one
        // for the key "k".
        ASSERT_EQ(t.replaySubRealm(0x0102, &none), SMF_OK);
        t.set_name("k");
        ASSERT_EQ(t.replay(&none), SMF_OK);
        ASSERT_EQ(lib->replayQueue_.size(), 2u);

        embmgt_replayrequestsTable row(lib.lib.get());
        row.set_processName(lib->name());
        // The queue holds two requests, so the valid positions are 0 and 1.
        row.set_queuePosition(2);
        EXPECT_EQ(row.get_imp(), SMF_ERR_NO_ROW) << "at the queue's length";
        row.set_queuePosition(0);
        EXPECT_EQ(row.get_imp(), SMF_OK);
        EXPECT_EQ(row.tableName, "em_test");
        EXPECT_EQ(row.realm, 0x0102u);
        EXPECT_EQ(row.replayState, int{EM_REPLAY_WAITING});

        // A name before this process's starts at the front whatever position the row holds. The
        // walk then gives 0, then 1, and position 2 does not exist.
        row.set_processName("");
        EXPECT_EQ(row.next_imp(), SMF_OK);
        EXPECT_EQ(row.queuePosition, 0u);
        EXPECT_EQ(row.next_imp(), SMF_OK);
        EXPECT_EQ(row.queuePosition, 1u);
        EXPECT_EQ(row.next_imp(), SMF_ERR_NO_ROW);
    });
}

TEST(EmStatusTables, TheProfilingSwitch) {
    struct Case {
        const char* name;  // null: this process
        bool rows;
        bool remove;
        std::uint8_t table, row;
    };
    // In turn: "all" switches both on, the own name without row profiling switches on tables only,
    // another process changes nothing, and removing the "all" row switches both off.
    const Case cases[] = {
        {"all", true, false, 1, 1},
        {nullptr, false, false, 1, 0},
        {"otherproc", true, false, 0, 0},
        {"all", true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "own");
        emtest::run([&c] {
            Lib lib;
            // Both start switched on for a removal; otherwise the expected zeros would hold even
            // if remove_imp did nothing.
            if (c.remove) lib->tableProfiling_ = lib->rowProfiling_ = 1;
            embmgt_startup_prof_cfgTable row(lib.lib.get());
            row.set_processName(c.name != nullptr ? c.name : lib->name());
            row.set_rowProfiling(c.rows);
            EXPECT_EQ(c.remove ? row.remove_imp() : row.create_imp(), SMF_OK);
            EXPECT_EQ(lib->tableProfiling_, c.table);
            EXPECT_EQ(lib->rowProfiling_, c.row);
            // The table overrides only create, modify and remove, so a read gets the base class's
            // answer.
            EXPECT_EQ(row.get_imp(), SMF_ERR_UNSUPPORTED);
        });
    }
}

// Made by em_createStatusTables, registered, and asked by the broker.
TEST(EmStatusTables, TheBrokerReadsTheStatusRow) {
    emtest::run([] {
        Lib lib;
        std::vector<Got> regs;
        Got answer;
        const std::string me = lib->name();
        Broker broker([&](BrokerIO& io) {
            // Identifiers follow the order in which the tables register: 10 for profiling, 11 for
            // status, 12 for registrations and 13 for the replay queue.
            for (std::uint32_t id = 10; id < 14; ++id) {
                regs.push_back(io.take(SMF_REGISTER));
                io.send(SMF_REG_RESP, {SMF_VERSION, regs.back().at(8), regs.back().at(12), id});
            }
            // The setup asks for a replay of the profiling table, which the script completes
            // before it goes on to the read.
            const Got replay = io.take(SMF_REPLAY);
            io.send(SMF_REPLAY_DONE, {SMF_VERSION, 0, 0, replay.at(24)});
            // Identifier 11 is the status table, and the process name is its key; with any other
            // name get_imp would answer SMF_ERR_NO_ROW.
            io.send(SMF_GET, {SMF_VERSION, 0, 0x99, 11}, reqtest::text(0x100, me));
            answer = io.take(SMF_RSP);
        });
        em_createStatusTables(*lib.lib);
        // The registrations exist before any broker is known; the hunt signal below gets them
        // sent.
        ASSERT_EQ(lib->regs_.size(), 4u);
        emtest::sendFrom(broker.pid, SMF_HUNT_SIG, {});
        lib.pump();

        ASSERT_EQ(regs.size(), 4u);
        const char* names[] = {"embmgt_startup_prof_cfg", "embmgt_status", "embmgt_regtable",
                               "embmgt_replayrequests"};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto tlv = regs[i].tlv();
            const auto name = reqtest::text(SMF_TAG_TABLENAME, names[i]);
            ASSERT_GE(tlv.size(), name.size());
            EXPECT_EQ(reqtest::Bytes(tlv.begin(), tlv.begin() + name.size()), name);
            // What follows the name entry is the registration's key. The profiling table has none,
            // as it also needs the "all" rows, while the others ask for this process's name only.
            const reqtest::Bytes keys(tlv.begin() + name.size(), tlv.end());
            EXPECT_EQ(keys, i == 0 ? reqtest::Bytes{} : reqtest::text(0x100, me));
        }
        EXPECT_EQ(answer.at(12), 0x99u);
        EXPECT_EQ(answer.at(32), SMF_OK);
        const auto tlv = answer.tlv();
        // The fields are searched for as whole 12-byte entries, tag, length and value, so their
        // place in the answer does not matter.
        const auto brokerPid = reqtest::word(0x102, broker.pid);
        EXPECT_NE(std::search(tlv.begin(), tlv.end(), brokerPid.begin(), brokerPid.end()),
                  tlv.end());
        // The four registrations are the library's own tables, the status table among them.
        const auto count = reqtest::word(0x107, 4);
        EXPECT_NE(std::search(tlv.begin(), tlv.end(), count.begin(), count.end()), tlv.end());
    });
}

}  // namespace
