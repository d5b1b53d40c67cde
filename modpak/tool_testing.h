// Test fixtures of the tool: a temporary "/ftl0" volume, a board with the
// file-system server and the application manager, and the real gzip, zcat
// and md5sum to check what the tool wrote.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "loadmod/src/memory/heap_service.h"
#include "modpak/modpak_main.h"
#include "peers/app_mgr/app_mgr.h"
#include "peers/ose_fss/ose_fss.h"
#include "peers/ose_mms/ose_mms.h"
#include "platform/efs.h"
#include "platform/kernel.h"

namespace modpak::testing {

// Output and exit status of a host shell command.
struct Shell {
    int status;
    std::string out;
};
inline Shell sh(const std::string& cmd) {
    Shell r{-1, {}};
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buf{};
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;)
        r.out.append(buf.data(), n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class TempVolume {
  public:
    TempVolume() {
        // tmpfs when there is one: efs_sync syncs the whole file system.
        std::string tmpl = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        tmpl += "/modpak_vol_XXXXXX";
        root_ = ::mkdtemp(tmpl.data());
    }
    ~TempVolume() {
        std::error_code ec;
        // Read-only TOCs and directories must not stop the clean-up.
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
    TempVolume(const TempVolume&) = delete;
    TempVolume& operator=(const TempVolume&) = delete;

    const std::string& root() const { return root_; }
    std::string host(const std::string& rel) const { return root_ + "/" + rel; }
    void write(const std::string& rel, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(host(rel)).parent_path());
        std::ofstream(host(rel), std::ios::binary) << content;
    }
    std::string read(const std::string& rel) const {
        std::ifstream f(host(rel), std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool exists(const std::string& rel) const {
        struct ::stat st {};
        return ::lstat(host(rel).c_str(), &st) == 0;
    }
    unsigned mode(const std::string& rel) const {
        struct ::stat st {};
        return ::stat(host(rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    // MD5 of a volume file by the real md5sum.
    std::string md5sum(const std::string& rel) const {
        const Shell r = sh("md5sum " + quote(host(rel)));
        return r.status == 0 ? r.out.substr(0, 32) : std::string();
    }
    // True when the real gzip accepts the file as a whole gzip stream.
    bool gzip_ok(const std::string& rel) const {
        return sh("gzip -t " + quote(host(rel)) + " 2>&1").status == 0;
    }
    std::string zcat(const std::string& rel) const { return sh("zcat " + quote(host(rel))).out; }

  private:
    std::string root_;
};

struct BoardOptions {
    // Free space the volume server reports; nullopt: the host's.
    std::optional<peers::FssSpace> space = peers::FssSpace{1u << 20, 4096};
    bool fss = true;
    bool app_mgr = true;
    std::function<void(ose::Kernel&)> setup;
};

struct ToolRun {
    ose::HarnessResult result;
    std::shared_ptr<peers::AppMgrLog> app_mgr;
    std::vector<std::string> notifications() const {
        return app_mgr ? app_mgr->notifications() : std::vector<std::string>{};
    }
};

// The load module's main heap, as its start-up code builds it, in the
// caller's block. The caller also stands in for VUDE, which registers the
// processes of other blocks with the heap (see serve_heap_for_ever).
inline void init_main_heap() {
    ose::set_env(ose::get_bid(ose::current_process()), "VUDE_HEAP_SIZE", "1048576");
    init_system_zep_heap();
    vude_set_heap_server(ose::current_process());
}

// Serves the heap requests of the tool's processes until the board ends.
[[noreturn]] inline void serve_heap_for_ever() {
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        vude_handle_heap_signal(&sig);  // what it leaves is not for us
        if (sig != nullptr) ose::free_buf(&sig);
    }
}

// Starts modpak_main as the tool's process "modpak:255.0" in a block of its
// own whose "ARGV" is `argv`, with the caller's streams; returns its pid.
inline ose::PROCESS start_tool(const char* argv) {
    const ose::PROCESS block = ose::create_block("modpak.blk:255.0", 0, false, 0, false);
    ose::set_env(block, "ARGV", argv);
    // The tool's block allocates from the main heap here.
    vude_set_block_heap(block, vude_block_heap(ose::get_bid(ose::current_process())));
    const ose::PROCESS pid = ose::create_process_fn(
        "modpak:255.0", [] { modpak_main(0, nullptr); }, 20, block);
    ose::efs_clone(pid);
    ose::start(pid);
    return pid;
}

// Runs `body` as a process of a fresh board whose "/ftl0" is `vol`, with the
// memory manager and the load module's main heap.
inline ToolRun run_on_volume(const TempVolume& vol, std::function<void()> body,
                             BoardOptions options = {}) {
    ToolRun run;
    ose::HarnessOptions h;
    h.setup = [&](ose::Kernel& k) {
        k.add_volume("/ftl0", vol.root());
        peers::start_ose_mms(k);
        if (options.fss) {
            peers::OseFssOptions fss;
            fss.fixed_space = options.space;
            peers::start_ose_fss(k, fss);
        }
        if (options.app_mgr) run.app_mgr = peers::start_app_mgr(k).log;
        if (options.setup) options.setup(k);
    };
    run.result = ose::run_process(
        [body = std::move(body)] {
            init_main_heap();
            body();
        },
        h);
    return run;
}

}  // namespace modpak::testing
