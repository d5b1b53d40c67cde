// The management broker on a whole board: VUDE's library registers its
// tables, answers through the broker, and registers them again with a
// broker started anew while the board runs.
#include <gtest/gtest.h>

#include <algorithm>

#include "peers/mgmt_broker/mgmt_client.h"
#include "smf/tlvlib/smf_signal.h"
#include "tests/e2e/lm_board.h"

namespace {

broker::TlvField text(std::uint32_t tag, const std::string& s) {
    broker::Bytes b(s.begin(), s.end());
    b.push_back(0);
    return {tag, b};
}

// The broker pid VUDE's library reports in its status row.
std::uint32_t reported_broker() {
    const broker::RowResult r =
        broker::mgmt_row(SMF_GET, "embmgt_status", {text(0x100, "vude")}, {});
    EXPECT_EQ(r.err, 0u);
    for (const broker::TlvField& f : r.fields) {
        if (f.key() == 0x102 && f.content.size() == 4) return ose::load_be32(f.content.data());
    }
    return 0;
}

std::vector<broker::Registration> wait_for_tables(broker::BrokerContext& context,
                                                  std::size_t count) {
    for (int i = 0; i < 200 && context.registrations().size() < count; ++i) ose::delay(50);
    return context.registrations();
}

// The library's four status tables and the three event-filter tables.
constexpr std::size_t kVudeTables = 7;

TEST(MgmtBoard, VudesTablesComeBackAfterTheBrokerRestarts) {
    e2e::LmBoard b(e2e::shell_mode());
    const std::shared_ptr<broker::BrokerContext> context = b.peers().mgmt;
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(b.drive([&] {
        const auto before = wait_for_tables(*context, kVudeTables);
        ASSERT_EQ(before.size(), kVudeTables);
        for (const broker::Registration& r : before) EXPECT_EQ(r.owner_name, "vude");
        EXPECT_EQ(reported_broker(), b.peers().mgmt_broker);

        const ose::PROCESS fresh = broker::restart_mgmt_broker(b.peers().mgmt_broker, context);
        const auto after = wait_for_tables(*context, kVudeTables);
        ASSERT_EQ(after.size(), kVudeTables);
        for (const broker::Registration& r : before) {
            EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                                    [&](const broker::Registration& a) {
                                        return a.table_name == r.table_name && a.table == r.table;
                                    }))
                << r.table_name << " keeps its identifier";
        }
        EXPECT_EQ(reported_broker(), fresh);
    }));
}

}  // namespace
