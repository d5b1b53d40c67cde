#include <gtest/gtest.h>

#include "platform/kernel.h"

namespace ose {
namespace {

PROCESS seen_block = 0;

int where_cmd(int, char**) {
    seen_block = get_bid(current_process());
    return 0;
}

// A command runs in the block of the process that registered it (its code
// and heap belong there), not in the block of whoever typed it.
TEST(OseShellBlock, CommandRunsInTheRegisteringBlock) {
    auto r = run_process([&] {
        PROCESS tool_block = create_block("tool.blk", 0, false, 0, false);
        PROCESS registrar = create_process_fn(
            "registrar",
            [] { shell_add_cmd_attrs("where", "where", "block", where_cmd, OS_PRI_PROC, 10, 0); },
            10, tool_block);
        start(registrar);
        delay(1);
        ASSERT_EQ(shell_run("where", nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(seen_block, tool_block);
        EXPECT_NE(seen_block, get_bid(current_process()));

        kill_proc(tool_block);
        ASSERT_EQ(shell_run("where", nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(seen_block, get_bid(current_process()));
    });
    EXPECT_TRUE(r.body_finished);
}

}  // namespace
}  // namespace ose
