// One run of the load module on a fresh board.
#include "host/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/event_log.h"
#include "host/loader.h"
#include "modpak/batch_result.h"

namespace host {

namespace {

bool usable_dir(const std::string& dir, std::string* real, std::string* why) {
    struct ::stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "not a directory";
        return false;
    }
    if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
        *why = "not readable and writable";
        return false;
    }
    char buf[PATH_MAX];
    if (::realpath(dir.c_str(), buf) == nullptr) {
        *why = std::strerror(errno);
        return false;
    }
    *real = buf;
    return true;
}

const char* end_text(ose::BoardEnd end) {
    switch (end) {
        case ose::BoardEnd::idle:
            return "every process is waiting and nothing is left to do";
        case ose::BoardEnd::deadlock:
            return "every process waits for ever";
        case ose::BoardEnd::segment_killed:
            return "the load module ended";
        case ose::BoardEnd::timed_out:
            return "time limit reached";
        case ose::BoardEnd::done:
            return "done";
    }
    return "unknown";
}

bool write_lines(const std::string& path, const std::vector<std::string>& lines, std::FILE* err) {
    if (path.empty()) return true;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(err, "modpak: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    for (const auto& l : lines) {
        std::fputs(l.c_str(), f);
        if (l.empty() || l.back() != '\n') std::fputc('\n', f);
    }
    const bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}

bool has_command(ose::Kernel& k, const char* name) {
    for (const auto& c : k.shell_commands()) {
        if (c.name == name) return true;
    }
    return false;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

int shell_loop(ose::Kernel& k, std::FILE* in, std::FILE* out, std::FILE* err) {
    char line[4096];
    for (;;) {
        std::fputs("modpak> ", out);
        std::fflush(out);
        if (std::fgets(line, sizeof line, in) == nullptr) break;
        const std::string cmd = trim(line);
        if (cmd.empty()) continue;
        if (cmd == "exit") break;
        if (cmd == "help") {
            for (const auto& c : k.shell_commands()) {
                std::fprintf(out, "%-10s %s\n           %s\n", c.name.c_str(), c.usage.c_str(),
                             c.description.c_str());
            }
            continue;
        }
        const int rc = ose::shell_run(k, cmd, in, out, err);
        // All the command wrote comes before what the shell writes next.
        std::fflush(out);
        std::fflush(err);
        // An unknown command (-1) is reported by the shell runner itself.
        if (rc == -3) {
            std::fprintf(err, "modpak: the board ended during the command\n");
            return 3;
        } else if (rc != 0 && rc != -1) {
            std::fprintf(err, "return code %d\n", rc);
            std::fflush(err);
        }
    }
    std::fputc('\n', out);
    return 0;
}

}  // namespace

int run_modpak(const Options& o, std::FILE* in, std::FILE* out, std::FILE* err) {
    std::string dir, why;
    if (!usable_dir(o.ftl0, &dir, &why)) {
        std::fprintf(err, "modpak: volume directory %s: %s\n", o.ftl0.c_str(), why.c_str());
        return 2;
    }
    peers::PlatBoard plat_board;
    if (!o.board.empty()) {
        std::FILE* f = std::fopen(o.board.c_str(), "r");
        if (f == nullptr) {
            std::fprintf(err, "modpak: board description %s: %s\n", o.board.c_str(),
                         std::strerror(errno));
            return 2;
        }
        std::string text;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
        if (!peers::parse_board(text, &plat_board, &why)) {
            std::fprintf(err, "modpak: %s: %s\n", o.board.c_str(), why.c_str());
            return 2;
        }
    }
    std::shared_ptr<broker::BrokerStore> mgmt_store;
    if (o.peers.mgmtBroker) {
        mgmt_store = broker::BrokerStore::open(o.mgmt_db, why);
        if (mgmt_store == nullptr) {
            std::fprintf(err, "modpak: %s\n", why.c_str());
            return 2;
        }
    }
    EventLogFile event_log;
    if (!o.event_log.empty() && !event_log.open(o.event_log, &why)) {
        std::fprintf(err, "modpak: cannot write %s: %s\n", o.event_log.c_str(), why.c_str());
        return 2;
    }
    ose::BoardConfig bc;
    bc.virtual_clock = o.virtual_clock;
    ose::Board board(bc);
    // The board description names this board: the kernel, platProc, the
    // managers' service names and "SystemName" of "main" all agree on it.
    ose::KernelConfig kc;
    if (!plat_board.system_name.empty()) kc.system_name = plat_board.system_name;
    if (plat_board.slot >= 0) kc.slot = plat_board.slot;
    ose::Kernel& k = board.add_kernel(kc);
    k.add_volume("/ftl0", dir);
    k.set_default_streams(in, out, err);
    const BoardPeers peers =
        start_peers(k, o.peers, plat_board, std::nullopt, k.system_name(), mgmt_store);
    event_log.follow(peers.event_mgr.log);
    LoadOptions lo;
    lo.args = o.args;
    lo.system_name = k.system_name() + "_" + std::to_string(k.slot());
    std::string error;
    if (!load_module(k, lo, &error)) {
        std::fprintf(err, "modpak: cannot load the load module: %s\n", error.c_str());
        return 2;
    }

    int status = 0;
    if (!o.args.empty()) {
        const ose::BoardEnd end = board.run_until([&] { return has_command(k, "zip_lms"); });
        if (end != ose::BoardEnd::done) {
            std::fprintf(err, "modpak: the shell commands never came up (%s)\n", end_text(end));
            status = 3;
        } else {
            status = shell_loop(k, in, out, err);
        }
    } else {
        const ose::BoardEnd end = board.run();
        const modpak::BatchResult r = modpak::last_batch_result();
        if (end != ose::BoardEnd::segment_killed || r.zip_lms < 0) {
            std::fprintf(err, "modpak: the load module stopped before its batch ended (%s)\n",
                         end_text(end));
            status = 3;
        } else if (!r.ok()) {
            std::fprintf(err,
                         "modpak: batch failed: zip_lms result %d, %u TOC(s) not rewritten, %u "
                         "file(s) not compressed\n",
                         r.zip_lms, r.tocs_failed, r.files_failed);
            status = 1;
        }
    }
    for (const auto& report : board.error_reports()) {
        std::fprintf(err, "modpak: %s\n", report.c_str());
        if (status == 0 && o.args.empty()) status = 3;
    }
    const auto lines = k.debug_log_lines();
    bool logs_ok = write_lines(o.debug_log, lines, err);
    if (!event_log.finish(lines)) {
        std::fprintf(err, "modpak: cannot write %s completely\n", o.event_log.c_str());
        logs_ok = false;
    }
    if (!logs_ok && status == 0) status = 4;
    return status;
}

}  // namespace host
