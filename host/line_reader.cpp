/*
 * Reads input lines on a worker thread, one per request, so the caller never blocks on input.
 * ask() wakes the thread, which reads a line, stores it and calls the ready callback; take() then
 * collects it. The request flags and the stored line are guarded by one mutex. Terminals go
 * through the line editor, other input is read directly, and a pipe lets the destructor interrupt
 * a read that is waiting on a descriptor.
 */
#include "host/line_reader.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace host {

namespace {

constexpr char kPrompt[] = "modpak> ";

// The terminal's descriptor and the give-up pipe of the interactive reader,
// for the line editor's character hook, which has no context of its own.
std::atomic<int> g_tty_fd{-1};
std::atomic<int> g_tty_cancel{-1};

// The next byte of `fd`, or -1 at its end or once `cancel` is readable.
// Single bytes: nothing is read past the line, so what follows stays in the
// descriptor for whoever reads it next.
int next_byte(int fd, int cancel) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {cancel, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Giving up comes before reading, even when input is waiting. The byte in the pipe is
        // never consumed, so later calls give up as well.
        if (fds[1].revents != 0) return -1;
        unsigned char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) return c;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return -1;
    }
}

int tty_getc(FILE*) {
    const int c = next_byte(g_tty_fd.load(), g_tty_cancel.load());
    return c < 0 ? EOF : c;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

LineReader::LineReader(std::FILE* in, std::FILE* out, std::function<void()> on_ready)
    : in_(in), out_(out), on_ready_(std::move(on_ready)) {
    // The pipe must exist before the thread starts, since the first read may already poll it.
    if (::pipe2(cancel_, O_CLOEXEC) != 0) throw std::runtime_error("modpak: cannot make a pipe");
    const int fd = ::fileno(in);
    interactive_ = fd >= 0 && ::isatty(fd) != 0;
    if (interactive_) {
        // The line editor's settings are global to the process, so they are in place before the
        // thread can call readline.
        rl_instream = in;
        rl_outstream = out;
        g_tty_fd = fd;
        g_tty_cancel = cancel_[0];
        rl_getc_function = tty_getc;
        using_history();
    }
    thread_ = std::thread([this] { loop(); });
}

LineReader::~LineReader() {
    {
        // Setting the flag under the mutex keeps the thread from missing it between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lk(m_);
        quit_ = true;
    }
    cv_.notify_all();
    const char c = 0;
    // The notification reaches a thread waiting for a request; this byte reaches one blocked in
    // poll.
    while (::write(cancel_[1], &c, 1) < 0 && errno == EINTR) {
    }
    // The thread uses the pipe and the editor's hook, so it must end before either is taken away.
    thread_.join();
    if (interactive_) {
        rl_getc_function = nullptr;
        g_tty_fd = -1;
        g_tty_cancel = -1;
    }
    ::close(cancel_[0]);
    ::close(cancel_[1]);
}

void LineReader::ask() {
    {
        // A new request discards a line that was never taken.
        std::lock_guard<std::mutex> lk(m_);
        asked_ = true;
        have_ = false;
    }
    cv_.notify_all();
}

bool LineReader::ready() const {
    std::lock_guard<std::mutex> lk(m_);
    return have_;
}

bool LineReader::take(std::string* line) {
    std::lock_guard<std::mutex> lk(m_);
    have_ = false;
    *line = std::move(line_);
    line_.clear();
    // False means that the input ended; the thread has then finished and answers no further
    // request.
    return got_line_;
}

void LineReader::loop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(m_);
            cv_.wait(lk, [this] { return asked_ || quit_; });
            if (quit_) return;
            // Cleared before the read, so a request made meanwhile is kept for the next round.
            asked_ = false;
        }
        std::string line;
        const bool got = read_line(&line);
        {
            std::lock_guard<std::mutex> lk(m_);
            // A read cut short by the destructor is dropped without calling the callback.
            if (quit_) return;
            line_ = std::move(line);
            got_line_ = got;
            have_ = true;
        }
        // Called with the mutex released, so the callback may itself call take() or ask().
        on_ready_();
        if (!got) return;
    }
}

bool LineReader::read_line(std::string* line) {
    line->clear();
    if (interactive_) {
        std::fflush(out_);
        char* text = ::readline(kPrompt);
        if (text == nullptr) return false;
        *line = text;
        std::free(text);
        // Blank lines are returned but kept out of the history.
        if (!trim(*line).empty()) add_history(line->c_str());
        return true;
    }
    const int fd = ::fileno(in_);
    for (;;) {
        // A stream without a descriptor (in memory) never blocks.
        const int c = fd >= 0 ? next_byte(fd, cancel_[0]) : std::fgetc(in_);
        // A last line without a newline still counts: "abc" at the end gives abc, and the next
        // read reports the end.
        if (c < 0) return !line->empty();
        if (c == '\n') return true;
        *line += static_cast<char>(c);
    }
}

}  // namespace host
