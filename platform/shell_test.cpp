/*
 * Tests shell commands run as processes, started from another process and from the host. Small
 * commands are registered and run by command line, and judged by their return code and by the text
 * they leave in a temporary file.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/efs.h"
#include "platform/kernel.h"

namespace ose {
namespace {

int echo_cmd(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) ose::printf("%s%s", argv[i], i + 1 < argc ? " " : "\n");
    return argc;
}

// Ends its own process before it can return, so no exit code is recorded and shell_run gives -2.
int dying_cmd(int, char**) {
    kill_proc(current_process());
    return 0;
}

std::string read_all(std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

TEST(OseShell, CommandRunsAsProcessWithItsReturnCode) {
    std::FILE* out = std::tmpfile();
    auto r = run_process([&] {
        shell_add_cmd_attrs("echo", "echo words", "prints", echo_cmd, OS_PRI_PROC, 10, 0);
        shell_add_cmd_attrs("die", "die", "ends", dying_cmd, OS_PRI_PROC, 10, 0);
        // The quoted pair is one word, so argc is 3: echo, a and b c.
        EXPECT_EQ(shell_run("echo a \"b c\"", nullptr, out, nullptr), 3);
        EXPECT_EQ(shell_run("die", nullptr, out, nullptr), -2);
        // out doubles as the error stream, so the message lands in the same file.
        EXPECT_EQ(shell_run("nothing here", nullptr, out, out), -1);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_EQ(read_all(out), "a b c\nnothing: command not found\n");
    std::fclose(out);
}

TEST(OseShell, HostRunnerAndRegistry) {
    Board board;
    Kernel& k = board.add_kernel({});
    k.spawn("registrar", [] {
        shell_add_cmd_attrs("echo", "u1", "d1", echo_cmd, OS_PRI_PROC, 10, 4096);
        shell_add_cmd_attrs("echo", "u2", "d2", echo_cmd, OS_PRI_PROC, 12, 0);
    });
    EXPECT_EQ(board.run(), BoardEnd::idle);
    auto cmds = k.shell_commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].usage, "u2");
    EXPECT_EQ(cmds[0].priority, 12u);
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(shell_run(k, "echo x y", nullptr, out, nullptr), 3);
    EXPECT_EQ(read_all(out), "x y\n");
    std::fclose(out);
}

}  // namespace
}  // namespace ose
