// Host-side control of emulated processors: boards, kernels, volumes, the
// shell runner and the test harness. This is what the host executable and the
// tests use; load-module code uses only ose.h, efs.h and shell.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ose.h"
#include "platform/shell.h"

namespace ose {

class Board;

struct KernelConfig {
    std::string system_name = "sys";
    int slot = 1;
    std::uint32_t tick_us = 1000;  // microseconds per tick
    std::size_t system_pool_bytes = 8 << 20;
    std::size_t debug_ring_bytes = 64 << 10;  // "new_dbgprintf" storage; 0: no service
};

// One emulated processor: its processes, blocks, pools, names, timers,
// services and volumes. Belongs to a board; all kernels of a board share one
// CPU token and one clock, so exactly one process of the board runs at a time.
class Kernel {
  public:
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    const std::string& system_name() const;
    int slot() const;
    Board& board();

    // Maps a load-module volume prefix ("/ftl0") to a host directory, which
    // must exist. Throws std::invalid_argument otherwise.
    void add_volume(const std::string& prefix, const std::string& host_dir);
    // Writes through files that ose::fopen opened on the volume fail with
    // ENOSPC once `bytes` more have been written; nullopt lifts the limit.
    void set_volume_budget(const std::string& prefix, std::optional<std::uint64_t> bytes);

    // Adds a kernel service for biosOpen/biosCall: function i is functions[i].
    void add_service(const std::string& name,
                     std::vector<std::function<std::intptr_t(void*)>> functions);

    // Creates and starts a prioritised process in the system block (or `block`)
    // from the host side, running `body`. Returns its pid.
    PROCESS spawn(const std::string& name, std::function<void()> body, OSPRIORITY priority = 16,
                  PROCESS block = 0, PROCESS_TYPE type = OS_PRI_PROC);

    // Finds a process of this kernel by name (0 when none).
    PROCESS find(const std::string& name) const;
    bool alive(PROCESS pid) const;

    // Standard streams given to processes spawned from now on (null: host's).
    void set_default_streams(std::FILE* in, std::FILE* out, std::FILE* err);
    // Standard streams of one process (null leaves that stream as it is).
    void set_streams(PROCESS pid, std::FILE* in, std::FILE* out, std::FILE* err);
    // Return code of an ended shell command process, if it returned one.
    std::optional<int> exit_code(PROCESS pid) const;

    // Registered shell commands, in registration order.
    struct ShellEntry {
        std::string name, usage, description;
        ShellCommand* entry;
        std::uint32_t proc_type;
        OSPRIORITY priority;
        OSADDRESS stack_size;
        // Block of the registering process: the command's code belongs to
        // that load module, so it runs there, with that block's heap.
        PROCESS block = 0;
    };
    std::vector<ShellEntry> shell_commands() const;

    // Lines kept in the "new_dbgprintf" ring, oldest first.
    std::vector<std::string> debug_log_lines() const;

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    friend class Board;
    explicit Kernel(Board& board, const KernelConfig& config);
    std::unique_ptr<Impl> impl_;
};

enum class BoardEnd {
    idle,            // no process ready and no timer pending (real clock: nothing left)
    deadlock,        // virtual clock: processes wait for ever
    segment_killed,  // the load module killed its segment
    timed_out,       // run limit reached
    done,            // the harness body returned
};

struct BoardConfig {
    bool virtual_clock = true;
    // Calendar seconds at start (virtual clock); 0: the host's time.
    std::uint32_t start_calendar = 0;
};

// A set of linked kernels. "sys_N/name" hunted on one kernel finds "name" on
// the kernel of system sys, slot N, through a local phantom process.
class Board {
  public:
    explicit Board(BoardConfig config = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    Kernel& add_kernel(const KernelConfig& config);
    Kernel& kernel(std::size_t index = 0);
    std::size_t kernel_count() const;

    // Runs the board until it ends (see BoardEnd), at most `limit_ms` of board
    // time (0: no limit). May be called again to go on.
    BoardEnd run(std::uint64_t limit_ms = 0);
    // As run, also returning BoardEnd::done once `done()` holds (checked
    // whenever the host holds the token and after each process ends).
    BoardEnd run_until(std::function<bool()> done, std::uint64_t limit_ms = 0);
    // Runs the board while the host waits for something outside it (a line
    // typed at a prompt) until `ready()` holds; the host thread that makes it
    // hold calls wake(). It never ends for idleness: with nothing to do the
    // host sleeps until the next timer (real clock) or wake(). The virtual
    // clock stands still meanwhile (its time is the board's own work, not a
    // person's thinking), so only processes that are ready run; a process
    // polling for time to pass waits too. Returns done once ready() holds,
    // else why the board ended (segment_killed; idle after request_stop).
    BoardEnd run_waiting(std::function<bool()> ready);
    // Makes run_waiting check its predicate soon, from another host thread:
    // the running process hands the token to the host at its next kernel
    // call that switches. Safe in a signal handler.
    void wake();
    // Asks a running board to stop from another host thread (a host reading
    // standard input, or a signal handler: it only sets a flag and wakes the
    // host). Run returns BoardEnd::idle at the next kernel call that blocks.
    void request_stop();

    // Current board time in microseconds since start.
    std::uint64_t now_us() const;
    bool virtual_clock() const;

    // Fault injection: called before every ose:: file operation of the
    // volumes with the operation's name ("fopen", "stat", "rename", "remove",
    // "chmod", "chdir", "opendir", "efs_sync", "resolve_path") and the path
    // as given; returning true kills the calling process inside that call,
    // before it acts. Reads and writes on open streams are the host's and are
    // not seen (use Kernel::set_volume_budget for a full volume).
    void set_file_op_hook(std::function<bool(const char* op, const char* path)> hook);

    // Text reported for processes that ended on an unhandled error.
    std::vector<std::string> error_reports() const;

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// Test harness: runs `body` as process "test" (priority 16) of a fresh
// one-kernel board with the virtual clock, until body returns or the board
// ends. Streams of the test process can be captured.
struct HarnessOptions {
    KernelConfig kernel;
    BoardConfig board;
    OSPRIORITY priority = 16;
    std::uint64_t limit_ms = 600000;
    // Runs on the host before the body starts (add volumes, spawn peers).
    std::function<void(Kernel&)> setup;
};
struct HarnessResult {
    BoardEnd end;
    bool body_finished;
    std::string out;  // what the test process and its clones wrote to stdout
    std::string err;
    std::vector<std::string> error_reports;
};
HarnessResult run_process(std::function<void()> body, HarnessOptions options = {});

// Runs one shell command line on `kernel` as the shell would: splits it into
// words, creates the command's process with the registered attributes and the
// given streams, waits for it to end, and returns its return code (or -1 for an
// unknown command, -2 when the process was killed).
// Called from a process of the kernel.
int shell_run(const std::string& line, std::FILE* in, std::FILE* out, std::FILE* err);
// From the host while the board is not running: runs the board until the
// command has ended (-3 when the board ended first, e.g. on a deadlock).
int shell_run(Kernel& kernel, const std::string& line, std::FILE* in, std::FILE* out,
              std::FILE* err);

// Creates a stopped process running `body` (for the shell runner and peers),
// from inside a process of the kernel. `block` 0: the caller's block. The
// process gets the kernel's default streams; `efs_clone` passes the caller's.
PROCESS create_process_fn(const std::string& name, std::function<void()> body, OSPRIORITY priority,
                          PROCESS block = 0, PROCESS_TYPE type = OS_PRI_PROC,
                          OSADDRESS stack_size = 0);

}  // namespace ose
