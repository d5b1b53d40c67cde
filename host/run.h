// The modpak command: options, the board run and the exit status.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/board.h"

namespace host {

struct Options {
    std::string ftl0 = "./ftl0";
    std::vector<std::string> args;
    std::string event_log;
    std::string debug_log;
    std::string board;    // platProc's board description file; empty: defaults
    std::string mgmt_db;  // the management broker's database; empty: in memory
    bool virtual_clock = false;
    bool help = false;
    PeerSet peers;
};

// Parses argv (without the program name); false with a one-line reason.
bool parse_options(const std::vector<std::string>& argv, Options* out, std::string* error);
void print_usage(std::FILE* to);

// Boots the board, runs the load module to its end and returns the exit
// status: 0 only for a batch run that fully succeeded (shell mode: 0 at the
// end of input or "exit"). Messages go to `err`; the shell reads `in`.
int run_modpak(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace host
