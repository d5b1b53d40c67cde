// The board must never freeze on the host: a command that waits for ever,
// a process that only polls, a volume file that would block its opener.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/efs.h"
#include "platform/kernel.h"

namespace ose {
namespace {

namespace fs = std::filesystem;

int hang_cmd(int, char**) {
    receive(nullptr);
    return 0;
}

// The shell waits for its command without a time-out of its own, so a
// command that waits for ever leaves the board idle: a deadlock the virtual
// clock reports instead of one hidden behind a timer weeks away.
TEST(OseBoardFreeze, ShellCommandThatWaitsForEverIsADeadlock) {
    Board board;
    Kernel& k = board.add_kernel({});
    int rc = 99;
    k.spawn("shell", [&] {
        shell_add_cmd_attrs("hang", "hang", "waits for ever", hang_cmd, OS_PRI_PROC, 16, 0);
        rc = shell_run("hang", nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(board.run(), BoardEnd::deadlock);
    EXPECT_LT(board.now_us(), 1000000u);
    EXPECT_EQ(rc, 99) << "the shell still waits";
}

// On the virtual clock a process that only polls (receive with time-out 0,
// yielding with set_pri) lets board time move on: a delayed process of
// higher priority runs when its delay is over, and the run's limit ends a
// poller that never stops.
TEST(OseBoardFreeze, PollingProcessLetsVirtualTimeMoveOn) {
    struct Case {
        const char* name;
        bool yields;
    };
    for (Case c : {Case{"polls and yields", true}, Case{"only polls", false}}) {
        SCOPED_TRACE(c.name);
        bool stop = false;
        OSTICK woke_at = 0;
        auto r = run_process([&] {
            PROCESS sleeper = create_process_fn(
                "sleeper",
                [&] {
                    delay(100);
                    woke_at = get_ticks();
                    stop = true;
                },
                5);
            start(sleeper);
            while (!stop) {
                SIGNAL* s = receive_w_tmo(0, nullptr);
                if (s != nullptr) free_buf(&s);
                if (c.yields) set_pri(get_pri(0));
            }
        });
        EXPECT_TRUE(r.body_finished);
        EXPECT_EQ(woke_at, 100u);
    }

    HarnessOptions limited;
    limited.limit_ms = 50;
    auto r = run_process(
        [] {
            for (;;) set_pri(get_pri(0));
        },
        limited);
    EXPECT_EQ(r.end, BoardEnd::timed_out);
    EXPECT_FALSE(r.body_finished);
}

// Opening a FIFO, a socket or a device of a volume is refused at once: the
// open would wait for the other end while the host thread holds the board's
// only CPU. Regular files and directories open as before.
TEST(OseBoardFreeze, VolumeOpensRefuseWhatIsNoFile) {
    char tmpl[] = "/tmp/freeze_test_XXXXXX";
    fs::path root = mkdtemp(tmpl);
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock_path = (root / "sock").string();
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    sock_path.copy(addr.sun_path, sock_path.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    {
        std::FILE* f = std::fopen((root / "plain").c_str(), "w");
        std::fputs("x", f);
        std::fclose(f);
    }

    HarnessOptions opts;
    opts.setup = [&](Kernel& k) { k.add_volume("/ftl0", root.string()); };
    auto r = run_process(
        [] {
            struct Case {
                const char* path;
                const char* mode;
                bool opens;
            };
            const Case cases[] = {
                {"/ftl0/fifo", "r", false}, {"/ftl0/fifo", "w", false}, {"/ftl0/fifo", "a+", false},
                {"/ftl0/sock", "r", false}, {"/ftl0/plain", "r", true}, {"/ftl0/plain", "a", true},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.path) + " " + c.mode);
                errno = 0;
                std::FILE* f = ose::fopen(c.path, c.mode);
                EXPECT_EQ(f != nullptr, c.opens);
                if (f != nullptr) {
                    EXPECT_EQ(std::fgetc(f) == 'x', c.mode[0] == 'r');
                    std::fclose(f);
                } else {
                    EXPECT_NE(errno, 0);
                }
            }
        },
        opts);
    EXPECT_TRUE(r.body_finished);
    ::close(sock);
    fs::remove_all(root);
}

}  // namespace
}  // namespace ose
