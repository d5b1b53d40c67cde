// The "mgmt" shell command on a board with the broker and a library whose
// table keeps its rows in a map.
#include "peers/mgmt_broker/mgmt_command.h"

#include <gtest/gtest.h>

#include <map>

#include "peers/mgmt_broker/broker_library_testing.h"
#include "peers/mgmt_broker/broker_testing.h"
#include "smf/src/embmgt/core/em_testing.h"

// Has to come before the include under it, which supplies the `em_test__description` that the test
// hands to `mgmt_describe` and later uses to format the stored row.
#define EM_TABLE_DEF "smf/src/embmgt/framework/test_table.tbl"
#include "peers/mgmt_broker/table_description.inc"

namespace broker {
namespace {

struct Ran {
    int rc;
    std::string out, err;
};

// Rewinds first, because the command left the position at the end of what it wrote. The loop ends
// when fread returns 0, and the file is closed here, so a caller must not use `f` afterwards.
std::string slurp(std::FILE* f) {
    std::rewind(f);
    std::string s;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

TEST(MgmtCommand, ListsReadsWalksSetsAndDeletesRowsThroughTheBroker) {
    mgmt_describe(em_test__description);
    std::string error;
    auto store = BrokerStore::open("", error);
    auto context = std::make_shared<BrokerContext>(store, "sys");
    testing::withLibrary(context, [&] {
        emtest::Lib lib;
        emtest::TestTable t(lib.lib.get());
        std::map<std::string, int> rows;
        // Plays the table's handler on `rows`, which must outlive `t`. The answer starts as SMF_OK
        // and becomes SMF_ERR_NO_ROW just where a row is not found.
        t.act = [&rows](emtest::TestTable& self) {
            const ose::SIGSELECT op = self.calls.back().op;
            const std::string name = self.calls.back().name;
            self.answer = SMF_OK;
            if (op == SMF_GET || op == SMF_NEXT) {
                // upper_bound is strictly greater, so the empty name that starts a walk gives r1,
                // r1 gives r2, and r2 gives the end. Only the name is compared; the slot is always
                // reported as 1.
                auto it = op == SMF_GET ? rows.find(name) : rows.upper_bound(name);
                if (it == rows.end()) {
                    self.answer = SMF_ERR_NO_ROW;
                    return;
                }
                self.set_name(it->first);
                self.set_slot(1);
                self.set_level(it->second);
            } else if (op == SMF_DELETE) {
                if (rows.erase(name) == 0) self.answer = SMF_ERR_NO_ROW;
            } else {
                // Creation and modification both land here, so the second set of r1 replaces level
                // 5 by 6.
                rows[name] = self.level;
            }
        };
        ASSERT_EQ(t.registerRows(), SMF_OK);
        for (int i = 0; i < 20 && context->registrations().empty(); ++i) lib.pump(20);
        ASSERT_EQ(context->registrations().size(), 1u);

        // The person at the prompt, in a process of its own, while the
        // library serves.
        static std::vector<std::string> lines;
        // Static because the process body below is a lambda without captures; for the same reason
        // they are reset before the process starts.
        static std::vector<Ran> ran;
        static bool done;
        // The order matters, since rows carry over from line to line. The last two lines show that
        // the library registers again with the new broker.
        lines = {"mgmt tables",
                 "mgmt set em_test name=r1 slot=1 level=5",
                 "mgmt set em_test name=r2 slot=1 level=7",
                 "mgmt set em_test name=r1 slot=1 level=6",
                 "mgmt get em_test name=r1 slot=1",
                 "mgmt next em_test",
                 "mgmt next em_test name=r1 slot=1",
                 "mgmt delete em_test name=r2 slot=1",
                 "mgmt get em_test name=r2 slot=1",
                 "mgmt get nosuch",
                 "mgmt set em_test name=r3",
                 "mgmt get em_test level=abc",
                 "mgmt frob",
                 "mgmt restart",
                 "mgmt get em_test name=r1 slot=1"};
        ran.clear();
        done = false;
        const ose::PROCESS user = ose::create_process_fn(
            "user",
            [] {
                for (const std::string& line : lines) {
                    std::FILE* out = std::tmpfile();
                    std::FILE* err = std::tmpfile();
                    const int rc = ose::shell_run(line, nullptr, out, err);
                    ran.push_back({rc, slurp(out), slurp(err)});
                }
                done = true;
            },
            20);
        ose::start(user);
        // The user's commands block until the library answers, and it answers only while this loop
        // pumps it. The bound must also cover `mgmt get nosuch`, which waits 5000 ms for the table
        // to appear before it asks.
        for (int i = 0; i < 500 && !done; ++i) lib.pump(20);
        ASSERT_TRUE(done);
        ASSERT_EQ(ran.size(), lines.size());
        // One entry for each line above, at the same index. Code 1 is a request that failed, 2 a
        // command line refused before anything was sent.
        const std::vector<Ran> want = {
            {0, "", ""},
            {0, "", ""},
            {0, "", ""},
            {0, "", ""},
            {0, "name=r1 slot=1 level=6\n", ""},
            {0, "name=r1 slot=1 level=6\nname=r2 slot=1 level=7\n", ""},
            {0, "name=r2 slot=1 level=7\n", ""},
            {0, "", ""},
            {1, "", "mgmt: get em_test: 37 SMF_ERR_NO_ROW\n"},
            {1, "", "mgmt: get nosuch: 33 SMF_ERR_UNKNOWN_TABLE\n"},
            {2, "", "mgmt: set em_test: key field slot is missing\n"},
            {2, "", "mgmt: level: \"abc\" is not an integer\n"},
            {2, "",
             "usage: mgmt tables | mgmt restart | mgmt get|next TABLE [FIELD=VALUE ...] | "
             "mgmt set|delete TABLE FIELD=VALUE ...\n"},
            {0, "", ""},
            {0, "name=r1 slot=1 level=6\n", ""},
        };
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(ran[i].rc, want[i].rc) << lines[i] << ": " << ran[i].err;
            // The owner's pid differs between runs, so only the text up to it is compared.
            if (i == 0) {
                EXPECT_EQ(ran[0].out.rfind("em_test id 1 owner test (0x", 0), 0u) << ran[0].out;
                continue;
            }
            // Both pids in this line vary, so only the words between them are checked.
            if (lines[i] == "mgmt restart") {
                EXPECT_NE(ran[i].out.find(" ended, "), std::string::npos) << ran[i].out;
                continue;
            }
            EXPECT_EQ(ran[i].out, want[i].out) << lines[i];
            EXPECT_EQ(ran[i].err, want[i].err) << lines[i];
        }
    });
    // What management set stays with the broker: r1 as created, then changed.
    const auto rows = store->rows(1);
    // r2 was created and then deleted, so it leaves no stored row behind.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(format_row(em_test__description, rows[0].fields), "name=r1 slot=1 level=6");
}

}  // namespace
}  // namespace broker
