// The plain functions on a live instance: em_Init with the library's own
// tables, table numbers of an em_Ntc set, and the answers that need no table.
#include "smf/src/embmgt/plain/em_plain.h"

#include <gtest/gtest.h>

#include "smf/src/embmgt/requests/em_requests_testing.h"

namespace {

using reqtest::Broker;
using reqtest::BrokerIO;
using reqtest::Got;

// Owns a dispatcher for the length of a scope. A library built on it has to be cleaned up before
// that scope ends, as the test below does.
struct Dispatcher {
    void* handle = nullptr;
    Dispatcher() { EXPECT_EQ(dispatch_Init(&handle), DISPATCH_OK); }
    ~Dispatcher() { dispatch_Cleanup(handle); }
};

TEST(EmPlain, InitMakesAnInstanceWithItsOwnTables) {
    emtest::run([] {
        Dispatcher d;
        // The first word is the count and the numbers follow, so {2, 0x5001, 0x5002} has to give
        // numUserSigs_ == 2.
        const std::uint32_t userSigs[] = {2, 0x5001, 0x5002};
        em_Lib* emh = em_Init(d.handle, 0x0400, userSigs);
        ASSERT_NE(emh, nullptr);
        EXPECT_EQ(em_getSubscriberRealm(emh), 0x0400u);
        // This test starts no broker, so the instance is not connected and the getter must return
        // 0.
        EXPECT_EQ(em_getBrokerPid(emh), 0u);
        EXPECT_EQ(emh->numUserSigs_, 2);
        EXPECT_EQ(emh->regs_.size(), 4u) << "status, registrations, replays, profiling";
        for (em_Table* t : emh->statusTables_) EXPECT_NE(t, nullptr);
        EXPECT_EQ(em_Cleanup(emh), SMF_OK);
        EXPECT_EQ(em_Cleanup(nullptr), SMF_ERR_UNSUPPORTED);
    });
}

// A set of two tables: numbers 0 and 1 reach the library with the set's
// sub-realm, number 2 is refused before anything is sent.
TEST(EmPlain, TableNumbersOfASet) {
    emtest::run([] {
        emtest::Lib lib;
        emtest::TestTable table(lib.lib.get());
        std::vector<Got> asked;
        // The scripted broker accepts the registration and then takes two GET requests, one for
        // each valid table number, keeping both for the checks at the end.
        Broker broker([&](BrokerIO& io) {
            io.answerRegistration(7);
            for (int i = 0; i < 2; ++i) {
                asked.push_back(io.take(SMF_GET));
                io.answer(asked.back(), SMF_ERR_NO_ROW);
            }
        });
        reqtest::connect(lib, table, broker);
        // Both table numbers lead to the same registered table, which is enough here because the
        // test is about the number check and the sub-realm.
        const std::uint32_t tables[] = {table.tableIndex(), table.tableIndex()};
        em_Ntc set;
        set.emh = lib.lib.get();
        set.numTables = 2;
        set.subRealm = 0x0203;
        set.tables = tables;
        EXPECT_EQ(em_getBrokerPid(lib.lib.get()), broker.pid);

        for (std::uint32_t n : {0u, 1u}) {
            // Each round makes its own request signal and releases whatever getRow left in the
            // pointer.
            ose::SIGNAL* sig = emtest::makeSig(SMF_GET, {});
            EXPECT_EQ(em_getRow(&set, n, &sig), SMF_ERR_NO_ROW);
            smf_free_buf(&sig);
        }
        ose::SIGNAL* sig = emtest::makeSig(SMF_GET, {});
        using Op = smf_err (*)(em_Ntc*, std::uint32_t, ose::SIGNAL**);
        // One signal serves all five operations. This works because validTable refuses number 2,
        // the first number past numTables, before the library sees the signal.
        for (Op op :
             {Op{em_getRow}, Op{em_nextRow}, Op{em_createRow}, Op{em_modifyRow}, Op{em_deleteRow}})
            EXPECT_EQ(op(&set, 2, &sig), SMF_ERR_UNKNOWN_TABLE);
        // The null initDone here and the null response below are never used, since the table
        // number is refused first.
        EXPECT_EQ(em_replay(&set, 2, nullptr), SMF_ERR_UNKNOWN_TABLE);
        EXPECT_EQ(em_sendSignal(&set, 2, &sig, nullptr), SMF_ERR_UNKNOWN_TABLE);
        ASSERT_NE(sig, nullptr) << "the refused signal stays the caller's";
        smf_free_buf(&sig);

        // The size is checked fatally so that the loop cannot pass on an empty list.
        ASSERT_EQ(asked.size(), 2u);
        // The expected value is the set's own subRealm, which shows that em_Ntc passed it along
        // with the request.
        for (const Got& g : asked) EXPECT_EQ(g.at(8), 0x0203u);
    });
}

}  // namespace
