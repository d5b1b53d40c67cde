// UPGRADE and DOWNGRADE go to one object of a table only, whichever of its
// registrations the request's realm selects; their answers and error
// answers carry the replay flag as the broker expects.
#include <gtest/gtest.h>

#include "smf/src/embmgt/requests/em_requests_testing.h"

namespace {

using reqtest::Broker;
using reqtest::BrokerIO;
using reqtest::Got;

// Counts its calls per object, so that the test can tell which of two registered objects a request
// reached.
class Upgradable : public emtest::TestTable {
  public:
    using emtest::TestTable::TestTable;
    int upgrades = 0, downgrades = 0;
    smf_err upgrade_imp() override {
        ++upgrades;
        return SMF_OK;
    }
    smf_err downgrade_imp() override {
        ++downgrades;
        return SMF_OK;
    }
};

TEST(EmUpgradeDispatch, OneObjectAnswersAndErrorsCarryTheReplayFlag) {
    emtest::run([] {
        emtest::Lib lib;
        Upgradable a(lib.lib.get()), b(lib.lib.get());
        a.set_name("a");
        b.set_name("b");
        std::vector<Got> answers;
        Broker broker([&](BrokerIO& io) {
            // Both registrations get the same identifier, so the table identifier in a request
            // cannot tell a from b.
            io.answerRegistration(7);
            io.answerRegistration(7);
            const std::pair<ose::SIGSELECT, std::uint32_t> asks[] = {
                {SMF_UPGRADE, 7}, {SMF_DOWNGRADE, 7}, {SMF_UPGRADE, 99}, {SMF_DOWNGRADE, 99}};
            // The table decodes its keys whichever object is called.
            const reqtest::Bytes keys =
                reqtest::cat({reqtest::text(0x100, "z"), reqtest::word(0x101, 0)});
            // The four asks use reqIds 1 to 4 and the mismatching one uses 5; the checks below
            // rely on answer i carrying reqId i + 1.
            std::uint32_t reqId = 1;
            for (const auto& [no, table] : asks) {
                io.send(no, {SMF_VERSION, 0, reqId++, table}, keys);
                answers.push_back(io.take(SMF_RSP, 1000));
            }
            // Another version: no answer at all.
            io.send(SMF_UPGRADE, {5, 0, reqId, 7}, keys);
            // With nothing to take, this returns an empty Got after 1000 ms, and its number 0 is
            // what the check on answers[4] looks for.
            answers.push_back(io.take(SMF_RSP, 1000));
        });
        // Both objects must be registered before the hunt signal, since the script waits for two
        // registrations before it asks anything.
        ASSERT_EQ(a.registerRows(), SMF_OK);
        ASSERT_EQ(b.registerRows(), SMF_OK);
        emtest::sendFrom(broker.pid, SMF_HUNT_SIG, {});
        while (!*broker.done) lib.pump(100);

        // The sums leave open which object is chosen. Together with the equality below they allow
        // only 1 and 1 on one object and 0 and 0 on the other.
        EXPECT_EQ(a.upgrades + b.upgrades, 1);
        EXPECT_EQ(a.downgrades + b.downgrades, 1);
        EXPECT_EQ(a.upgrades, a.downgrades) << "both reach the same object";
        ASSERT_EQ(answers.size(), 5u);
        struct Want {
            std::uint32_t err;
            bool replayFlag;
        };
        // In the order of the asks: only the successful downgrade comes back without the replay
        // flag, while a downgrade for the unknown table 99 does carry it.
        const Want want[] = {{SMF_OK, true},
                             {SMF_OK, false},
                             {SMF_ERR_UNKNOWN_TABLE, true},
                             {SMF_ERR_UNKNOWN_TABLE, true}};
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(answers[i].no, SMF_RSP);
            EXPECT_EQ(answers[i].at(12), i + 1) << "reqId";
            EXPECT_EQ(answers[i].at(32), want[i].err);
            EXPECT_EQ((answers[i].flags() & SMF_FLAG_REPLAY) != 0, want[i].replayFlag);
        }
        EXPECT_EQ(answers[4].no, 0u) << "a version mismatch is not answered";
        EXPECT_EQ(lib->counter(EM_CNT_VERSION_MISMATCH), 1);
    });
}

}  // namespace
