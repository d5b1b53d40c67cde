/*
 * Runs zep_add_static_commands in a harness process, first on an empty list and then on two linked
 * nodes, and compares what the kernel's shell registry holds afterwards with those nodes.
 */
#include "utils/src/commands/zep_command.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel.h"

namespace {

int first(int, char**) {
    return 1;
}
int second(int, char**) {
    return 2;
}

TEST(StaticCommands, RegisteredInListOrderWithFixedAttributes) {
    // Built before a, whose next pointer needs its address.
    ZepCommand b{"beta", "beta ARG", "second command", second, nullptr};
    ZepCommand a{"alpha", "alpha", "first command", first, &b};
    // The board ends with the harness; read its registry while it runs.
    ose::Kernel* kernel = nullptr;
    ose::HarnessOptions options;
    options.setup = [&](ose::Kernel& k) { kernel = &k; };
    std::vector<ose::Kernel::ShellEntry> cmds;
    const auto result = ose::run_process(
        [&] {
            zep_add_static_commands();  // empty list: nothing
            EXPECT_TRUE(kernel->shell_commands().empty());
            ZepCommandList = &a;
            zep_add_static_commands();
            // The head is global but the nodes are locals of this test, so it must not keep
            // pointing at them.
            ZepCommandList = nullptr;
            cmds = kernel->shell_commands();
        },
        options);
    ASSERT_TRUE(result.body_finished);
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].name, "alpha");
    EXPECT_EQ(cmds[0].usage, "alpha");
    EXPECT_EQ(cmds[0].description, "first command");
    EXPECT_EQ(cmds[0].entry, &first);
    EXPECT_EQ(cmds[1].name, "beta");
    EXPECT_EQ(cmds[1].entry, &second);
    for (const auto& c : cmds) {
        // The same three constants are passed for every node, whatever the node contains.
        EXPECT_EQ(c.proc_type, 0u);
        EXPECT_EQ(c.priority, 20u);
        EXPECT_EQ(c.stack_size, 0u);
    }
}

}  // namespace
