// The library with the real broker and name server: tables found, registered
// and replayed from the broker's database, again after the broker restarts,
// and from a database file an earlier host process wrote.
#include <gtest/gtest.h>

#include "peers/mgmt_broker/broker_library_testing.h"
#include "peers/mgmt_broker/broker_testing.h"
#include "peers/mgmt_broker/mgmt_broker.h"
#include "smf/src/embmgt/core/em_testing.h"

namespace {

using emtest::Lib;
using emtest::TestTable;

using broker::testing::text;
using broker::testing::withLibrary;
using broker::testing::word;

// Two rows management created for em_test.
void storeRows(broker::BrokerStore& store) {
    const std::uint32_t t = store.table_id("em_test").value();
    for (const auto& [name, level] : {std::pair{"one", 1u}, std::pair{"two", 2u}}) {
        const broker::Fields keys = {text(0x100, name), word(0x101, 1)};
        broker::Fields all = keys;
        all.push_back(word(0x102, level));
        ASSERT_TRUE(store.record(t, 0, broker::RowOp::create, keys, all));
    }
}

std::shared_ptr<broker::BrokerContext> contextOn(std::shared_ptr<broker::BrokerStore> store) {
    return std::make_shared<broker::BrokerContext>(std::move(store), "sys");
}

// Pumps until the init-done signal came back; false when it did not within
// a minute of virtual time.
bool untilInitDone(Lib& lib, ose::SIGSELECT no) {
    for (int i = 0; i < 60; ++i) {
        for (ose::SIGSELECT got : lib.pump(1000))
            if (got == no) return true;
    }
    return false;
}

std::vector<std::string> createdNames(const TestTable& t) {
    std::vector<std::string> out;
    for (const auto& c : t.calls) {
        EXPECT_EQ(c.op, SMF_CREATE);
        EXPECT_EQ(c.flags & (SMF_FLAG_NORESPONSE | SMF_FLAG_REPLAY),
                  SMF_FLAG_NORESPONSE | SMF_FLAG_REPLAY);
        out.push_back(c.name);
    }
    return out;
}

TEST(EmLibWithBroker, RegistersAndReplaysAndDoesItAgainAfterARestart) {
    std::string error;
    auto store = broker::BrokerStore::open("", error);
    ASSERT_NE(store, nullptr) << error;
    storeRows(*store);
    auto context = contextOn(store);
    withLibrary(context, [context] {
        Lib lib;
        TestTable t(lib.lib.get());
        ASSERT_EQ(t.registerRows(), SMF_OK);
        ose::SIGNAL* initDone = ose::alloc(4, 0x4242);
        ASSERT_EQ(t.replay(&initDone), SMF_OK);
        ASSERT_TRUE(untilInitDone(lib, 0x4242));
        EXPECT_EQ(lib->state_, EM_STATE_CONNECTED);
        EXPECT_EQ(createdNames(t), (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(t.level, 2);
        ASSERT_EQ(context->registrations().size(), 1u);
        EXPECT_EQ(context->registrations()[0].table_name, "em_test");
        EXPECT_EQ(lib->getTableId(t.tableIndex()),
                  static_cast<int>(context->registrations()[0].table));

        // A new broker: registered again, nothing replayed twice.
        const ose::PROCESS old = lib->broker_;
        broker::restart_mgmt_broker(old, context);
        lib.pump(1000);
        EXPECT_EQ(lib->state_, EM_STATE_RECONNECTED);
        EXPECT_NE(lib->broker_, old);
        ASSERT_EQ(context->registrations().size(), 1u);
        for (auto& [key, cb] : lib->regs_) EXPECT_EQ(key->state, EM_REG_DONE_AGAIN);
        EXPECT_EQ(t.calls.size(), 2u);

        // Asked for again, the rows come again; the fields the last row left
        // present would select that row alone.
        t.present().clear();
        initDone = ose::alloc(4, 0x4243);
        ASSERT_EQ(t.replay(&initDone), SMF_OK);
        ASSERT_TRUE(untilInitDone(lib, 0x4243));
        EXPECT_EQ(t.calls.size(), 4u);
    });
}

TEST(EmLibWithBroker, RowsComeFromADatabaseAnEarlierHostProcessWrote) {
    broker::testing::TempDir dir;
    auto store = broker::testing::storeFromAnotherProcess(dir.file("m.db"), storeRows);
    ASSERT_NE(store, nullptr);
    withLibrary(contextOn(store), [] {
        Lib lib;
        TestTable t(lib.lib.get());
        t.registerRows();
        ose::SIGNAL* initDone = ose::alloc(4, 0x4242);
        t.replay(&initDone);
        ASSERT_TRUE(untilInitDone(lib, 0x4242));
        EXPECT_EQ(createdNames(t), (std::vector<std::string>{"one", "two"}));
    });
    store.reset();
}

}  // namespace
