// The board goes on while the shell waits for its next line: timers fire and
// processes run on the real clock, the virtual clock stands still, and the
// shell notices both the end of its input and the end of the board.
#include "host/shell_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/efs.h"
#include "platform/kernel.h"
#include "platform/ose.h"
#include "platform/shell.h"

namespace {

std::atomic<int> g_ticks{0};

int ticks_cmd(int, char**) {
    ose::printf("%d\n", g_ticks.load());
    return 0;
}

// A process that counts milliseconds of board time.
void ticker() {
    for (;;) {
        ose::delay(1);
        ++g_ticks;
    }
}

// What was written to `f` so far; pread leaves the stream's offset alone,
// so the shell may go on writing meanwhile.
std::string read_all(std::FILE* f) {
    std::fflush(f);
    std::string text;
    char buf[4096];
    for (ssize_t n;
         (n = ::pread(::fileno(f), buf, sizeof buf, static_cast<off_t>(text.size()))) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Waits (bounded) for `cond`, which the board makes true on its own.
bool eventually(const std::function<bool()>& cond) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A shell on a fresh board, fed through a pipe that the test writes to
// while run_shell waits on its own thread.
class PipedShell {
  public:
    explicit PipedShell(bool virtual_clock) : board_(config(virtual_clock)) {
        g_ticks = 0;
        kernel_ = &board_.add_kernel({});
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        in_ = ::fdopen(fds[0], "r");
        write_fd_ = fds[1];
        out_ = std::tmpfile();
        err_ = std::tmpfile();
        kernel_->set_default_streams(nullptr, out_, err_);
        kernel_->spawn("setup", [] {
            ose::shell_add_cmd_attrs("ticks", "ticks", "board milliseconds counted", ticks_cmd,
                                     ose::OS_PRI_PROC, 10, 0);
        });
        board_.run();
    }
    ~PipedShell() {
        close_input();
        if (shell_.joinable()) shell_.join();
        std::fclose(in_);
        std::fclose(out_);
        std::fclose(err_);
    }
    ose::Kernel& kernel() { return *kernel_; }
    void start() {
        shell_ = std::thread([this] { rc_ = host::run_shell(*kernel_, in_, out_, err_); });
    }
    void type(const std::string& text) {
        ASSERT_EQ(::write(write_fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        if (write_fd_ >= 0) ::close(write_fd_);
        write_fd_ = -1;
    }
    int finish() {
        shell_.join();
        return rc_;
    }
    // The streams' text (the shell's thread may still be writing them).
    std::string out() { return read_all(out_); }
    std::string err() { return read_all(err_); }

  private:
    static ose::BoardConfig config(bool virtual_clock) {
        ose::BoardConfig c;
        c.virtual_clock = virtual_clock;
        return c;
    }
    ose::Board board_;
    ose::Kernel* kernel_ = nullptr;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    int write_fd_ = -1;
    std::thread shell_;
    int rc_ = -1;
};

TEST(ShellSession, TimersFireWhileThePromptWaitsOnTheRealClock) {
    PipedShell sh(false);
    sh.kernel().spawn("ticker", ticker);
    sh.start();
    // No line has been typed: only a board that runs meanwhile counts.
    EXPECT_TRUE(eventually([] { return g_ticks.load() >= 20; })) << g_ticks.load();
    sh.type("exit\n");
    EXPECT_EQ(sh.finish(), 0);
    EXPECT_EQ(sh.err(), "");
}

TEST(ShellSession, VirtualClockStandsStillWhileThePromptWaits) {
    PipedShell sh(true);
    sh.kernel().spawn("ticker", ticker);
    sh.start();
    sh.type("ticks\n");
    ASSERT_TRUE(eventually([&] { return sh.out().find('\n') != std::string::npos; }));
    // The person takes a while (real time, which is the point here): no
    // board time passes before the next line.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sh.type("ticks\nexit\n");
    EXPECT_EQ(sh.finish(), 0);
    const std::string out = sh.out();
    const auto nl = out.find('\n');
    EXPECT_EQ(out.substr(nl + 1), out.substr(0, nl + 1)) << out;
}

TEST(ShellSession, EndOfInputEndsTheShellWhileTheBoardIsBusy) {
    struct Case {
        bool virtual_clock;
        const char* input;
        const char* out;
    };
    const Case cases[] = {
        {false, "", ""},
        {true, "", ""},
        {false, "pwd", "/ftl0\n"},  // a last line without its newline still runs
        {true, "pwd\n", "/ftl0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.virtual_clock ? "virtual " : "real ") + c.input);
        PipedShell sh(c.virtual_clock);
        sh.kernel().spawn("ticker", ticker);
        // A poller too: it must not keep the host from seeing the input end.
        sh.kernel().spawn("poller", [] {
            static const ose::SIGSELECT any[] = {0};
            for (;;)
                if (ose::SIGNAL* s = ose::receive_w_tmo(0, any)) ose::free_buf(&s);
        });
        sh.start();
        sh.type(c.input);
        sh.close_input();
        EXPECT_EQ(sh.finish(), 0);
        EXPECT_EQ(sh.out(), c.out);
        EXPECT_EQ(sh.err(), "");
    }
}

TEST(ShellSession, BoardEndingWhileThePromptWaitsEndsTheShellWithStatus3) {
    PipedShell sh(false);
    sh.kernel().spawn("essential", [] {
        ose::delay(20);
        ose::kill_proc(ose::get_segid(ose::current_process()));
    });
    sh.start();
    EXPECT_EQ(sh.finish(), 3);  // without a line typed, and the input still open
    EXPECT_EQ(sh.err(), "modpak: the board ended while the shell waited for a command\n");
}

}  // namespace
