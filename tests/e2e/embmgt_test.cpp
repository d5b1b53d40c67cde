// The management library of the load module with the broker on the board:
// VUDE's instance finds it and finds it again after the broker restarts.
#include <gtest/gtest.h>

#include "loadmod/src/core/vude_main.h"
#include "peers/mgmt_broker/mgmt_broker.h"
#include "smf/src/embmgt/core/em_lib.h"
#include "tests/e2e/lm_board.h"

namespace {

bool waitForState(std::uint32_t state) {
    for (int i = 0; i < 200; ++i) {
        if (vude_emh != nullptr && vude_emh->state_ == state) return true;
        ose::delay(50);
    }
    return false;
}

TEST(Embmgt, VudesLibraryFindsTheBrokerAndSurvivesItsRestart) {
    const host::LoadOptions lo = e2e::shell_mode();
    e2e::LmBoard b(lo);
    std::string error;
    auto context = std::make_shared<broker::BrokerContext>(broker::BrokerStore::open("", error),
                                                           host::system_part(lo.system_name));
    broker::start_mgmt_broker(b.kernel(), context);
    ASSERT_TRUE(b.drive([&] {
        ASSERT_TRUE(waitForState(EM_STATE_CONNECTED));
        const ose::PROCESS first = vude_emh->broker_;
        EXPECT_EQ(first, e2e::find(broker::kBrokerName));
        broker::restart_mgmt_broker(first, context);
        ASSERT_TRUE(waitForState(EM_STATE_RECONNECTED));
        EXPECT_NE(vude_emh->broker_, first);
        EXPECT_EQ(vude_emh->broker_, e2e::find(broker::kBrokerName));
    }));
}

}  // namespace
