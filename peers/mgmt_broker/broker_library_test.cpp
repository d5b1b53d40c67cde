// The broker with the management library itself: a table registers and
// replays through the real library core, management changes a row through
// the broker, and the table is registered and replayed again after the
// broker restarts while the board runs.
#include <gtest/gtest.h>

#include <memory>

#include "peers/mgmt_broker/broker_library_testing.h"
#include "peers/mgmt_broker/broker_testing.h"
#include "peers/mgmt_broker/mgmt_client.h"
#include "smf/src/embmgt/core/em_testing.h"

namespace broker {
namespace {

using broker::testing::text;
using broker::testing::word;

// Pumps the library until `done` holds (a bounded number of quiet spells).
void pumpUntil(emtest::Lib& lib, const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) lib.pump(20);
}

TEST(BrokerWithLibrary, TablesRegisterReplayAndComeBackAfterABrokerRestart) {
    std::string error;
    auto store = BrokerStore::open("", error);
    auto context = std::make_shared<BrokerContext>(store, "sys");
    testing::withLibrary(context, [&] {
        emtest::Lib lib;
        emtest::TestTable t(lib.lib.get());
        // GET finds no row, so that a set creates it; every other request succeeds.
        t.act = [](emtest::TestTable& self) {
            self.answer = self.calls.back().op == SMF_GET ? SMF_ERR_NO_ROW : SMF_OK;
        };
        ASSERT_EQ(t.registerRows(), SMF_OK);
        ose::SIGNAL* initDone = ose::alloc(4, 0x4242);
        ASSERT_EQ(t.replay(&initDone), SMF_OK);
        std::vector<ose::SIGSELECT> unhandled;
        pumpUntil(lib, [&] {
            for (ose::SIGSELECT no : lib.pump(20)) unhandled.push_back(no);
            return !unhandled.empty();
        });
        EXPECT_EQ(unhandled, (std::vector<ose::SIGSELECT>{0x4242})) << "replayed, nothing stored";
        const auto regs = context->registrations();
        ASSERT_EQ(regs.size(), 1u);
        EXPECT_EQ(regs[0].table_name, "em_test");
        EXPECT_EQ(regs[0].owner, ose::current_process());
        const std::uint32_t tableId = regs[0].table;

        // Management sets a row: a user process asks, the library answers.
        static RowResult set;
        static bool answered;
        answered = false;
        const ose::PROCESS user = ose::create_process_fn(
            "user",
            [] {
                set = mgmt_set("em_test", {text(0x100, "r1"), word(0x101, 3)}, {word(0x102, 5)});
                answered = true;
            },
            20);
        ose::start(user);
        pumpUntil(lib, [] { return answered; });
        ASSERT_TRUE(answered);
        EXPECT_EQ(set.err, 0u);
        ASSERT_EQ(t.calls.size(), 2u);
        EXPECT_EQ(t.calls[0].op, SMF_GET);
        EXPECT_EQ(t.calls[1].op, SMF_CREATE);
        EXPECT_EQ(t.calls[1].name, "r1");
        EXPECT_EQ(t.calls[1].slot, 3u);
        EXPECT_EQ(t.level, 5);
        ASSERT_EQ(store->rows(tableId).size(), 1u) << "the broker stored the created row";

        // The broker restarts; the library registers again with the new one.
        restart_mgmt_broker(testing::broker(), context);
        pumpUntil(lib, [&] { return context->registrations().size() == 1; });
        ASSERT_EQ(context->registrations().size(), 1u);
        EXPECT_EQ(context->registrations()[0].table, tableId) << "the identifier is kept";

        // A replay now brings the stored row back to the table, unanswered.
        t.calls.clear();
        t.level = 0;
        initDone = ose::alloc(4, 0x4243);
        ASSERT_EQ(t.replay(&initDone), SMF_OK);
        unhandled.clear();
        pumpUntil(lib, [&] {
            for (ose::SIGSELECT no : lib.pump(20)) unhandled.push_back(no);
            return !unhandled.empty();
        });
        EXPECT_EQ(unhandled, (std::vector<ose::SIGSELECT>{0x4243}));
        ASSERT_EQ(t.calls.size(), 1u);
        EXPECT_EQ(t.calls[0].op, SMF_CREATE);
        EXPECT_EQ(t.calls[0].flags, SMF_FLAG_NORESPONSE | SMF_FLAG_REPLAY);
        EXPECT_EQ(t.calls[0].name, "r1");
        EXPECT_EQ(t.level, 5);
    });
}

}  // namespace
}  // namespace broker
