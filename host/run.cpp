// One run of the load module on a fresh board.
#include "host/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/event_log.h"
#include "host/loader.h"
#include "host/ordered_stream.h"
#include "host/shell_session.h"
#include "modpak/batch_result.h"
#include "modpak/modpak_main.h"

namespace host {

namespace {

// On success *real is the absolute path with links resolved; on failure it is untouched and *why
// says what is wrong. A directory needs X_OK besides reading and writing, or the names in it
// cannot be reached.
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

// With no default label, a compiler can warn when BoardEnd gains a value; one outside the list
// ends at "unknown".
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

bool has_command(ose::Kernel& k, const char* name) {
    for (const auto& c : k.shell_commands()) {
        if (c.name == name) return true;
    }
    return false;
}

// The peers left out, as "ose_mms (--no-ose_mms)", joined; empty for none.
std::string missing_peers(const std::vector<std::string>& left_out) {
    std::string text;
    for (const std::string& name : left_out) {
        if (!text.empty()) text += ", ";
        text += name + " (--no-" + name + ")";
    }
    return text;
}

// The noun comes with its verb so that both agree: plural(2, "TOC was", "TOCs were") gives "2 TOCs
// were".
std::string plural(unsigned n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The closing line of a batch that did not fully succeed, in plain words.
void say_batch_failed(const modpak::BatchResult& r, std::FILE* err) {
    // For codes 1 and 2 the cause is the whole message; the counts are used for other failures.
    if (r.zip_lms == 1) {
        std::fputs(
            "modpak: batch failed: the distribution directory /ftl0/dist/ could not be "
            "read (see above)\n",
            err);
        return;
    }
    if (r.zip_lms == 2) {
        std::fputs(
            "modpak: batch failed: the volume's 20 MiB of free space could not be confirmed "
            "(see above); nothing was compressed\n",
            err);
        return;
    }
    std::string what;
    if (r.files_failed != 0)
        what = plural(r.files_failed, "listed file was", "listed files were") + " not compressed";
    if (r.tocs_failed != 0) {
        if (!what.empty()) what += " and ";
        what += plural(r.tocs_failed, "TOC was", "TOCs were") + " left as they were";
    }
    std::fprintf(err, "modpak: batch failed: %s (see the messages above)\n", what.c_str());
}

// The percentage is output size over input size: 4 MB to 1 MB shows 25.0%. MB is 1048576 bytes
// here, and no input shows 0.0% instead of dividing by zero.
void say_summary(const modpak::BatchResult& r, double seconds, std::FILE* err) {
    const double mb = 1024.0 * 1024.0;
    const double ratio =
        r.bytes_in != 0 ? 100.0 * static_cast<double>(r.bytes_out) / static_cast<double>(r.bytes_in)
                        : 0.0;
    std::fprintf(err, "modpak: %s compressed, %.1f MB to %.1f MB (%.1f%%), %.2f s\n",
                 plural(r.files_compressed, "file", "files").c_str(),
                 static_cast<double>(r.bytes_in) / mb, static_cast<double>(r.bytes_out) / mb, ratio,
                 seconds);
}

// The exit status of a batch run that the board ran to `end`.
int batch_status(ose::BoardEnd end, const Options& o, ose::Board& board, std::FILE* err) {
    const modpak::BatchResult r = modpak::last_batch_result();
    const std::string missing = missing_peers(o.left_out);
    const bool process_failed = !board.error_reports().empty();
    // A finished batch shows in two ways: the board ended with segment_killed, and zip_lms is 0 or
    // more. Lacking either, the counts in `r` are not used. If peers were left out, they are named
    // in place of the end state.
    if (end != ose::BoardEnd::segment_killed || r.zip_lms < 0) {
        // The kernel has reported a process that failed already.
        if (!missing.empty()) {
            std::fprintf(err,
                         "modpak: the load module stopped before its batch ended; it ran "
                         "without %s\n",
                         missing.c_str());
        } else {
            std::fprintf(err, "modpak: the load module stopped before its batch ended (%s)\n",
                         end_text(end));
        }
        return kExitStopped;
    }
    int status = kExitOk;
    // The first match decides, so a failed batch outranks a failed process. A batch without TOCs
    // gets a note but still exits with kExitOk.
    if (!r.ok()) {
        say_batch_failed(r, err);
        // Code 1 is an unreadable distribution directory, which counts as unusable input rather
        // than a failed batch.
        status = r.zip_lms == 1 ? kExitUnusable : kExitBatchFailed;
    } else if (process_failed) {
        std::fputs("modpak: a process of the load module ended on an error (see above)\n", err);
        status = kExitStopped;
    } else if (r.tocs == 0) {
        std::fputs("modpak: no TOC (*.toc) found in /ftl0/dist/; nothing to do\n", err);
    }
    if (status != kExitOk && !missing.empty())
        std::fprintf(err, "modpak: the load module ran without %s\n", missing.c_str());
    return status;
}

int run_board(const Options& o, const std::string& dir, const peers::PlatBoard& plat_board,
              std::shared_ptr<broker::BrokerStore> mgmt_store, EventLogFile& event_log,
              std::FILE* debug_log, std::FILE* in, std::FILE* out, std::FILE* err) {
    // Taken before the board is built, so the summary's seconds include start-up.
    const auto started = std::chrono::steady_clock::now();
    ose::BoardConfig bc;
    bc.virtual_clock = o.virtual_clock;
    ose::Board board(bc);
    // The board description names this board: the kernel, platProc, the
    // managers' service names and "SystemName" of "main" all agree on it.
    ose::KernelConfig kc;
    // An empty name or a negative slot means that none was given, and the kernel's default stays.
    if (!plat_board.system_name.empty()) kc.system_name = plat_board.system_name;
    if (plat_board.slot >= 0) kc.slot = plat_board.slot;
    ose::Kernel& k = board.add_kernel(kc);
    // Volume and streams come before the peers, and the peers before the module, so that each
    // starts with the earlier ones in place.
    k.add_volume("/ftl0", dir);
    k.set_default_streams(in, out, err);
    const BoardPeers peers =
        start_peers(k, o.peers, plat_board, std::nullopt, k.system_name(), std::move(mgmt_store));
    // Hooked up before the module loads, so that its events are followed from the start.
    event_log.follow(peers.event_mgr.log);
    LoadOptions lo;
    lo.args = o.args;
    // Same form as load_module's own default. The slot goes last because system_part cuts at the
    // last "_": "my_board_3" gives "my_board".
    lo.system_name = k.system_name() + "_" + std::to_string(k.slot());
    // The module gets its thread count through this key in its block; effective_jobs has already
    // turned 0 into a real number.
    lo.overrides.emplace_back(modpak::kJobsEnv, std::to_string(effective_jobs(o.jobs)));
    if (!o.identity.empty()) lo.overrides.emplace_back("OSE_LM_IDENTITY", o.identity);
    std::string error;
    if (!load_module(k, lo, &error)) {
        std::fprintf(err, "modpak: cannot load the load module: %s\n", error.c_str());
        return kExitUnusable;
    }

    int status = kExitOk;
    if (!o.args.empty()) {
        // `done` means the condition came true. Another end means the board stopped before zip_lms
        // was registered, so no prompt is offered.
        const ose::BoardEnd end = board.run_until([&] { return has_command(k, "zip_lms"); });
        if (end != ose::BoardEnd::done) {
            std::fprintf(err, "modpak: the shell commands never came up (%s)\n", end_text(end));
            status = kExitStopped;
        } else {
            status = run_shell(k, in, out, err);
        }
    } else {
        const ose::BoardEnd end = board.run();
        // `err` may be the plain stream if no ordered one could be made; flushing here still puts
        // the module's output before the closing lines.
        std::fflush(out);
        status = batch_status(end, o, board, err);
        if (o.verbose && status != kExitStopped) {
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            say_summary(modpak::last_batch_result(), took.count(), err);
        }
    }
    const auto lines = k.debug_log_lines();
    bool logs_ok = true;
    if (debug_log != nullptr) {
        for (const auto& l : lines) {
            std::fputs(l.c_str(), debug_log);
            // A newline is added where a line lacks one. The empty test comes first, as back() on
            // an empty string is undefined.
            if (l.empty() || l.back() != '\n') std::fputc('\n', debug_log);
        }
        // The error flag stays set, so one look covers the writes so far. Data still buffered can
        // fail later, which close_debug_log checks at fclose.
        if (std::ferror(debug_log) != 0) logs_ok = false;
    }
    if (!event_log.finish(lines)) {
        std::fprintf(err, "modpak: cannot write %s completely\n", o.event_log.c_str());
        logs_ok = false;
    }
    // A log failure replaces success alone; a worse status from the run is kept.
    if (!logs_ok && status == kExitOk) status = kExitLogFile;
    return status;
}

}  // namespace

int run_modpak(const Options& o, std::FILE* in, std::FILE* out, std::FILE* err_stream) {
    std::FILE* ordered = open_ordered_err(out, err_stream);
    std::FILE* err = ordered != nullptr ? ordered : err_stream;
    // Once this has run, `err` may be closed, so messages must come before it. err_stream stays
    // open for the caller.
    const auto done = [&](int status) {
        if (ordered != nullptr) std::fclose(ordered);
        return status;
    };

    // Every option is checked before the board touches the volume.
    std::string dir, why;
    EventLogFile event_log;
    if (!o.event_log.empty() && !event_log.open(o.event_log, &why)) {
        std::fprintf(err, "modpak: cannot write %s: %s\n", o.event_log.c_str(), why.c_str());
        return done(kExitLogFile);
    }
    std::FILE* debug_log = nullptr;
    if (!o.debug_log.empty() && (debug_log = std::fopen(o.debug_log.c_str(), "w")) == nullptr) {
        std::fprintf(err, "modpak: cannot write %s: %s\n", o.debug_log.c_str(),
                     std::strerror(errno));
        return done(kExitLogFile);
    }
    // The way out from here on, in place of done(). fclose writes what is still buffered, so a
    // full disk may first show here; a status that is already bad is kept.
    const auto close_debug_log = [&](int status) {
        if (debug_log != nullptr && std::fclose(debug_log) != 0 && status == kExitOk) {
            std::fprintf(err, "modpak: cannot write %s completely\n", o.debug_log.c_str());
            status = kExitLogFile;
        }
        return done(status);
    };
    peers::PlatBoard plat_board;
    if (!o.board.empty()) {
        std::FILE* f = std::fopen(o.board.c_str(), "r");
        if (f == nullptr) {
            std::fprintf(err, "modpak: board description %s: %s\n", o.board.c_str(),
                         std::strerror(errno));
            return close_debug_log(kExitUnusable);
        }
        std::string text;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
        if (!peers::parse_board(text, &plat_board, &why)) {
            std::fprintf(err, "modpak: %s: %s\n", o.board.c_str(), why.c_str());
            return close_debug_log(kExitUnusable);
        }
    }
    // Stays null when the broker is left out. Otherwise null means that opening failed, with the
    // reason in `why`.
    std::shared_ptr<broker::BrokerStore> mgmt_store;
    if (o.peers.mgmtBroker) {
        mgmt_store = broker::BrokerStore::open(o.mgmt_db, why);
        if (mgmt_store == nullptr) {
            std::fprintf(err, "modpak: %s\n", why.c_str());
            return close_debug_log(kExitUnusable);
        }
    }
    // run_board gets the resolved path in `dir`, not the text of the option.
    if (!usable_dir(o.ftl0, &dir, &why)) {
        std::fprintf(err, "modpak: volume directory %s: %s\n", o.ftl0.c_str(), why.c_str());
        return close_debug_log(kExitUnusable);
    }
    // The board lives inside run_board, so it is gone before the debug log and the ordered stream
    // are closed.
    return close_debug_log(
        run_board(o, dir, plat_board, std::move(mgmt_store), event_log, debug_log, in, out, err));
}

}  // namespace host
