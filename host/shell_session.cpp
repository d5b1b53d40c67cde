#include "host/shell_session.h"

#include <editline/readline.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/efs.h"
#include "platform/shell.h"

namespace host {

namespace {

constexpr char kPrompt[] = "modpak> ";
constexpr char kHome[] = "/ftl0";

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

class LineSource {
  public:
    LineSource(std::FILE* in, std::FILE* out) : in_(in), out_(out) {
        const int fd = ::fileno(in);
        interactive_ = fd >= 0 && ::isatty(fd) != 0;
        if (interactive_) {
            rl_instream = in;
            rl_outstream = out;
            using_history();
        }
    }
    // False at the end of input.
    bool next(std::string* line) {
        if (interactive_) {
            std::fflush(out_);
            char* text = ::readline(kPrompt);
            if (text == nullptr) return false;
            *line = text;
            std::free(text);
            if (!trim(*line).empty()) add_history(line->c_str());
            return true;
        }
        line->clear();
        char buf[4096];
        while (std::fgets(buf, sizeof buf, in_) != nullptr) {
            *line += buf;
            if (!line->empty() && line->back() == '\n') return true;
        }
        return !line->empty();
    }
    bool interactive() const { return interactive_; }

  private:
    std::FILE* in_;
    std::FILE* out_;
    bool interactive_ = false;
};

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
    LineSource source(in, out);
    std::string cwd = kHome;
    std::string line;
    while (source.next(&line)) {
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
