#include "host/shell_session.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "host/line_reader.h"
#include "platform/efs.h"
#include "platform/shell.h"

namespace host {

namespace {

constexpr char kHome[] = "/ftl0";

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Runs `body` in a process of the board whose current directory is `cwd`;
// false when the board ended first.
bool run_in(ose::Kernel& k, const std::string& cwd, std::function<void()> body) {
    auto finished = std::make_shared<bool>(false);
    k.spawn("shell", [cwd, body, finished] {
        ose::chdir(cwd.c_str());
        body();
        *finished = true;
    });
    k.board().run_until([finished] { return *finished; });
    return *finished;
}

}  // namespace

int run_shell(ose::Kernel& k, std::FILE* in, std::FILE* out, std::FILE* err) {
    ose::Board& board = k.board();
    // The board runs on while the next line is read, as the appliance does
    // while a person reads the screen; the reader wakes it when the line is in.
    LineReader source(in, out, [&board] { board.wake(); });
    std::string cwd = kHome;
    std::string line;
    for (;;) {
        source.ask();
        if (board.run_waiting([&source] { return source.ready(); }) != ose::BoardEnd::done) {
            if (source.interactive()) std::fputc('\n', out);  // off the prompt's line
            std::fflush(out);
            std::fprintf(err, "modpak: the board ended while the shell waited for a command\n");
            std::fflush(err);
            return 3;
        }
        if (!source.take(&line)) break;
        const std::string cmd = trim(line);
        if (cmd.empty()) continue;
        if (cmd == "exit") break;
        if (cmd == "help") {
            for (const auto& c : k.shell_commands()) {
                std::fprintf(out, "%-10s %s\n           %s\n", c.name.c_str(), c.usage.c_str(),
                             c.description.c_str());
            }
            std::fputs(
                "cd         cd [<directory>]\n           Change the current directory\n"
                "pwd        pwd\n           Print the current directory\n",
                out);
            continue;
        }
        if (cmd == "pwd") {
            std::fprintf(out, "%s\n", cwd.c_str());
            continue;
        }
        if (cmd == "cd" || cmd.rfind("cd ", 0) == 0 || cmd.rfind("cd\t", 0) == 0) {
            const std::string to = cmd == "cd" ? std::string(kHome) : trim(cmd.substr(3));
            std::string now = cwd, why;
            const bool ran = run_in(k, cwd, [&] {
                char buf[4096];
                if (ose::chdir(to.c_str()) != 0)
                    why = std::strerror(errno);
                else if (ose::getcwd(buf, sizeof buf) != nullptr)
                    now = buf;
            });
            if (!ran) {
                std::fprintf(err, "modpak: the board ended during the command\n");
                return 3;
            }
            if (!why.empty()) std::fprintf(err, "cd: %s: %s\n", to.c_str(), why.c_str());
            cwd = now;
            continue;
        }
        int rc = -3;
        const bool ran = run_in(k, cwd, [&] { rc = ose::shell_run(cmd, in, out, err); });
        // All the command wrote comes before what the shell writes next.
        std::fflush(out);
        std::fflush(err);
        // An unknown command (-1) is reported by the shell runner itself.
        if (!ran) {
            std::fprintf(err, "modpak: the board ended during the command\n");
            return 3;
        } else if (rc != 0 && rc != -1) {
            std::fprintf(err, "return code %d\n", rc);
            std::fflush(err);
        }
    }
    if (source.interactive()) std::fputc('\n', out);
    return 0;
}

}  // namespace host
