// The modpak command: options, the board run and the exit status.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/board.h"

namespace host {

// What the exit status of modpak means.
enum ExitStatus : int {
    kExitOk = 0,           // the batch fully succeeded (shell mode: it ended normally)
    kExitBatchFailed = 1,  // a TOC or a listed file could not be processed, or no room
    kExitUnusable = 2,     // usage error, unusable volume or distribution, load module not loadable
    kExitStopped = 3,      // the load module stopped before its batch ended, or a process failed
    kExitLogFile = 4,      // a log file could not be created or written
};

struct Options {
    std::string ftl0 = "./ftl0";
    std::vector<std::string> args;
    std::string event_log;
    std::string debug_log;
    std::string board;     // platProc's board description file; empty: defaults
    std::string mgmt_db;   // the management broker's database; empty: in memory
    std::string identity;  // the load module's OSE_LM_IDENTITY; empty: its own
    bool virtual_clock = false;
    bool verbose = false;
    // Host threads a batch compresses on; 0: the number of cores, at most 8.
    unsigned jobs = 0;
    bool help = false;
    PeerSet peers;
    std::vector<std::string> left_out;  // names of the peers --no-PEER left out
};

// Parses argv (without the program name); false with a one-line reason.
bool parse_options(const std::vector<std::string>& argv, Options* out, std::string* error);
void print_usage(std::FILE* to);
// The jobs a run uses for `o.jobs`.
unsigned effective_jobs(unsigned jobs);

// Boots the board, runs the load module to its end and returns the exit
// status (ExitStatus). Messages go to `err`; the shell reads `in`.
int run_modpak(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace host
