// A board with the peers and the load module loaded, on the virtual clock,
// for tests that act as one of the load module's peers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "host/board.h"
#include "host/loader.h"
#include "loadmod/src/core/lm_image.h"
#include "loadmod/src/core/vude_requests.h"
#include "modpak/lm_config.h"
#include "platform/kernel.h"

namespace e2e {

// Adds test process definitions to the load module: each record gets an
// "LMPOC_<name>" key with the link-time number that relocates to it (the
// anchor measures the relocation), and "LMDEF" lists it behind the tool.
inline void add_pocs(host::LoadOptions& lo,
                     std::initializer_list<std::pair<const char*, const PocDef*>> records) {
    const auto offset =
        reinterpret_cast<std::uintptr_t>(&__vude_relocation_anchor__pocdef__) - kAnchorLinkAddr;
    std::string lmdef =
        "\"modpak 'Modpak Tool' V2_0R3 LMPOC_vude_relocation_anchor LMPOC_modpak_main";
    for (const auto& [name, rec] : records) {
        const std::string number = std::to_string(reinterpret_cast<std::uintptr_t>(rec) - offset);
        lo.overrides.emplace_back(std::string("LMPOC_") + name,
                                  number + " " + name + " " + rec->version + " 16384");
        lmdef += std::string(" LMPOC_") + name;
    }
    lo.overrides.emplace_back("LMDEF", lmdef + "\"");
}

// Tester helpers: find a process now, or poll until it exists (cheap on the
// virtual clock).
inline ose::PROCESS find(const char* name) {
    ose::PROCESS pid = 0;
    return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
}
inline ose::PROCESS wait_for(const char* name) {
    for (int i = 0; i < 200; ++i) {
        if (ose::PROCESS p = find(name)) return p;
        ose::delay(50);
    }
    return 0;
}
// Kills VUDE and waits for the supervisor's new one (0 if none came).
inline ose::PROCESS kill_vude_and_wait(ose::PROCESS vude) {
    ose::kill_proc(vude);
    ose::PROCESS again = 0;
    for (int i = 0; i < 100 && (again == 0 || again == vude); ++i) {
        ose::delay(50);
        again = find("vude");
    }
    return again;
}
// Sends `sig` to `to` and waits up to 10 s for a signal numbered `answer`.
inline ose::SIGNAL* request(ose::PROCESS to, ose::SIGNAL* sig, ose::SIGSELECT answer) {
    ose::send(&sig, to);
    const ose::SIGSELECT sel[] = {1, answer};
    return ose::receive_w_tmo(10000, sel);
}
// A start request for `poc` with (sub, realm), the flags and the NUL-ended
// argument strings `args`.
inline ose::SIGNAL* start_request(ose::SIGSELECT no, const char* poc, std::uint32_t flags,
                                  std::uint8_t sub, std::uint8_t realm, const std::string& args,
                                  std::uint32_t cookie = 77) {
    ose::SIGNAL* sig =
        ose::alloc(static_cast<ose::OSBUFSIZE>(sizeof(StartRequest) + args.size()), no);
    std::memset(reinterpret_cast<char*>(sig) + 4, 0, sizeof(StartRequest) + args.size() - 4);
    auto* r = reinterpret_cast<StartRequest*>(sig);
    std::strncpy(r->u.poc_name, poc, kStartNameRoom - 1);
    r->flags = flags;
    r->subscriber = sub;
    r->realm = realm;
    r->cookie = cookie;
    r->arg_len = static_cast<std::uint32_t>(args.size());
    std::memcpy(r + 1, args.data(), args.size());
    return sig;
}

// Shell mode: the tool registers its commands and waits, so the load module
// stays up for the test.
inline host::LoadOptions shell_mode() {
    host::LoadOptions lo;
    lo.args = {"X"};
    return lo;
}

inline std::string make_temp_dir() {
    char tmpl[] = "/tmp/modpak_e2e_XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    return d != nullptr ? d : "";
}

class LmBoard {
  public:
    // `store`: the broker's database (none: one in memory).
    explicit LmBoard(const host::LoadOptions& lo = {}, const host::PeerSet& set = {},
                     std::shared_ptr<broker::BrokerStore> store = nullptr)
        : board_(ose::BoardConfig{}), kernel_(board_.add_kernel({})), dir_(make_temp_dir()) {
        kernel_.add_volume("/ftl0", dir_);
        // The managers announce themselves under the system name "main" gives.
        peers_ = host::start_peers(kernel_, set, {}, std::nullopt,
                                   host::system_part(lo.system_name), std::move(store));
        std::string error;
        loaded_ = host::load_module(kernel_, lo, &error);
        EXPECT_TRUE(loaded_) << error;
    }
    ~LmBoard() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    ose::Board& board() { return board_; }
    ose::Kernel& kernel() { return kernel_; }
    const std::string& dir() const { return dir_; }
    host::BoardPeers& peers() { return peers_; }

    ose::BoardEnd run_until(std::function<bool()> done, std::uint64_t limit_ms = 120000) {
        return board_.run_until(std::move(done), limit_ms);
    }
    // Runs `body` as process "tester" until it returns; false when the board
    // ended first.
    bool drive(std::function<void()> body, std::uint64_t limit_ms = 120000) {
        bool finished = false;
        kernel_.spawn("tester", [&] {
            body();
            finished = true;
        });
        return run_until([&] { return finished; }, limit_ms) == ose::BoardEnd::done;
    }
    bool log_has(const std::string& text) const {
        for (const auto& l : kernel_.debug_log_lines()) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    int log_count(const std::string& text) const {
        int n = 0;
        for (const auto& l : kernel_.debug_log_lines()) n += l.find(text) != std::string::npos;
        return n;
    }

  private:
    ose::Board board_;
    ose::Kernel& kernel_;
    std::string dir_;
    host::BoardPeers peers_;
    bool loaded_ = false;
};

}  // namespace e2e
