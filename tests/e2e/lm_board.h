// A board with the peers and the load module loaded, on the virtual clock,
// for tests that act as one of the load module's peers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "host/board.h"
#include "host/loader.h"
#include "platform/kernel.h"

namespace e2e {

inline std::string make_temp_dir() {
    char tmpl[] = "/tmp/modpak_e2e_XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    return d != nullptr ? d : "";
}

class LmBoard {
  public:
    explicit LmBoard(const host::LoadOptions& lo = {}, const host::PeerSet& set = {})
        : board_(ose::BoardConfig{}), kernel_(board_.add_kernel({})), dir_(make_temp_dir()) {
        kernel_.add_volume("/ftl0", dir_);
        peers_ = host::start_peers(kernel_, set);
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
