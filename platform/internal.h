// Kernel-private state shared by the platform's source files. Nothing outside
// platform/ includes this.
//
// Locking: the run token makes exactly one thread of a board (a process, or
// the host thread inside Board::run) touch kernel state at a time. The token
// passes by storing its new holder and posting that thread's semaphore; the
// post/wait pair orders one holder's memory accesses before the next's.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/kernel.h"
#include "platform/volume_sync.h"

namespace ose::detail {

// Thrown inside a kernel call of a process that is being ended; caught only
// by the kernel at the bottom of the process's thread.
struct ProcessKilled {};

struct Proc;
struct Pool;

enum class BufState : std::uint32_t {
    free = 0x46524545,
    owned = 0x4f574e44,
    queued = 0x51554555,
    held = 0x48454c44
};

// Kernel bookkeeping in front of each buffer, inside the pool's memory.
struct BufHdr {
    std::uint32_t magic;
    BufState state;
    PROCESS owner;
    PROCESS sender;
    PROCESS addressee;
    OSBUFSIZE size;
    OSBUFSIZE cls;  // usable bytes of the size class
    OSPOOLID pool;
    BufHdr* self;                                   // catches a header copied or forged elsewhere
    std::uint32_t pad[sizeof(void*) == 8 ? 2 : 3];  // 48 bytes with 4- or 8-byte pointers
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this + 1); }
};
static_assert(sizeof(BufHdr) % 16 == 0);
inline constexpr std::uint32_t kBufMagic = 0x5349474e;  // "SIGN"
inline constexpr std::size_t kEndMarkBytes = 4;
inline constexpr std::uint8_t kEndMark = 0xEE;

struct Pool {
    OSPOOLID id = 0;
    std::uint8_t* base = nullptr;
    std::size_t size = 0;
    std::size_t carved = 0;  // bytes handed to buffers so far, from base
    std::vector<OSADDRESS> classes;
    std::vector<OSADDRESS> stacks;
    std::vector<std::vector<BufHdr*>> free_lists;   // per class
    std::size_t free_buffer_bytes = 0;              // footprint of buffers on free lists
    std::map<std::uintptr_t, std::size_t> buffers;  // data address -> class index
    std::unique_ptr<std::uint8_t[]> owned;          // memory the kernel made itself
    bool dying = false;  // its block was killed: goes once no buffer is in use

    static std::size_t footprint(std::size_t cls);
    std::size_t free_bytes() const { return size - carved + free_buffer_bytes; }
    // Class index for a size, or -1.
    int class_for(std::size_t bytes) const;
    // Null when exhausted.
    BufHdr* take(int cls_index);
    void give_back(BufHdr* h);
    bool contains(std::uintptr_t a) const {
        return a >= reinterpret_cast<std::uintptr_t>(base) &&
               a < reinterpret_cast<std::uintptr_t>(base) + size;
    }
};

using Env = std::map<std::string, std::string>;

struct AttachRec {
    PROCESS target;
    PROCESS attacher;
    BufHdr* sig;
};

struct Block {
    PROCESS bid = 0;
    std::string name;
    Kernel* kernel = nullptr;
    OSPOOLID pool = 0;
    Env env;
    OSERRH* handler = nullptr;
    bool dead = false;
};

enum class Wait { none, receive, delay, sem, start };

// A thread's wake-up: a semaphore, so that posting is cheap and safe from a
// signal handler.
struct Wake {
    sem_t sem;
    Wake() { sem_init(&sem, 0, 0); }
    ~Wake() { sem_destroy(&sem); }
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
    void post() { sem_post(&sem); }
    void wait() {
        while (sem_wait(&sem) != 0) {
        }
    }
    // False on time-out.
    bool wait_until(const timespec& monotonic) {
        for (;;) {
            if (sem_clockwait(&sem, CLOCK_MONOTONIC, &monotonic) == 0) return true;
            if (errno != EINTR) return false;
        }
    }
};

struct Proc {
    PROCESS pid = 0;
    std::string name;
    Kernel* kernel = nullptr;
    PROCESS bid = 0;
    OSPRIORITY pri = 16;
    PROCESS_TYPE type = OS_PRI_PROC;
    OSADDRESS stack_size = 0;
    Env env;
    OSERRH* handler = nullptr;
    bool in_handler = false;
    std::FILE* in = nullptr;
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
    std::string cwd = "/";

    // Life and scheduling (the model is described at the top of thread.cpp).
    bool dead = false;
    bool killed = false;    // its end is decided: ending, then dead
    int raised = 0;         // times the end was thrown into its code
    int refused_waits = 0;  // waits refused while ending
    bool runnable = true;   // would run if not stopped
    bool stopped = true;
    bool queued = false;  // in the ready queue
    bool thread_started = false;
    bool return_to_set = false;
    PROCESS return_to = 0;  // who gets the token after this one ends (0: the host)
    Wake wake;
    pthread_t thread{};
    std::uintptr_t stack_lo = 0, stack_hi = 0;  // its thread's stack, once running
    std::function<void()> body;
    OSENTRYPOINT* entry = nullptr;
    int exit_code = 0;
    bool has_exit_code = false;

    // Waiting.
    Wait wait = Wait::none;
    bool wait_cancelled = false;     // the wait was ended by a kill, not satisfied
    const SIGSELECT* sel = nullptr;  // valid only while wait == Wait::receive
    PROCESS from = 0;
    bool use_from = false;
    std::uint64_t timer = 0;
    bool timed_out = false;

    std::deque<BufHdr*> queue;
    std::unordered_set<BufHdr*> owned;  // buffers in state owned with this owner
    std::vector<OSATTREF> attached_by;  // attaches on this process
    std::vector<OSATTREF> attaches;     // attaches this process made
    // Waits on a semaphore that an ending process could not make: its next
    // signals of that semaphore give nothing back, so the count stays right.
    std::unordered_map<SEMAPHORE*, int> sem_debt;

    // Redirection table from create_process: signals of a listed number (or,
    // with a default receiver, of any other number) go to another process,
    // which still sees this one as addressee.
    std::vector<std::pair<SIGSELECT, PROCESS>> redir;
    PROCESS redir_default = 0;

    // Phantom: stands for `remote` on another kernel.
    PROCESS remote = 0;

    std::uint32_t eff_pri() const { return type == OS_BG_PROC ? 0x10000u + pri : pri; }
};

// What stays of a process once its record is gone: enough to answer
// queries about a killed identity and the exit code of a shell command.
struct EndedProc {
    PROCESS bid = 0;
    OSPRIORITY pri = 0;
    PROCESS_TYPE type = OS_PRI_PROC;
    bool has_exit_code = false;
    int exit_code = 0;
};

struct Timer {
    std::uint64_t id;
    Proc* wake = nullptr;   // wakes a waiting process, or
    BufHdr* sig = nullptr;  // sends a held signal
    PROCESS to = 0;
    PROCESS from = 0;
};

struct PendingHunt {
    PROCESS hunter;
    Kernel* kernel;
    std::string name;
    BufHdr* sig;
};

struct Service {
    std::string name;
    std::vector<std::function<std::intptr_t(void*)>> functions;
};

struct Volume {
    std::string prefix;     // "/ftl0"
    std::string host_root;  // as given
    std::string real_root;  // symbolic links resolved
    struct Budget {
        std::mutex m;
        bool limited = false;
        std::uint64_t left = 0;
    };
    std::shared_ptr<Budget> budget = std::make_shared<Budget>();
    // Shared with the volume's open files, which outlive a replaced volume.
    std::shared_ptr<SyncSet> sync = std::make_shared<SyncSet>();
};

}  // namespace ose::detail

namespace ose {

struct Kernel::Impl {
    Board* board = nullptr;
    Kernel* self = nullptr;
    KernelConfig config;
    PROCESS system_block = 0;
    OSPOOLID system_pool = 0;
    std::vector<detail::Volume> volumes;
    std::vector<Kernel::ShellEntry> shell;
    std::vector<detail::Service> services;
    std::unique_ptr<std::uint8_t[]> debug_ring;
    std::FILE* def_in = nullptr;
    std::FILE* def_out = nullptr;
    std::FILE* def_err = nullptr;
};

struct Board::Impl {
    Board* self = nullptr;
    BoardConfig config;
    std::vector<std::unique_ptr<Kernel>> kernels;

    detail::Wake host_wake;
    std::atomic<detail::Proc*> running{nullptr};  // token holder; null: the host
    bool in_run = false;

    // Why Board::run should return as soon as it holds the token.
    std::atomic<bool> stop_requested{false};
    // Board::wake: the next process hand-over gives the token to the host,
    // which checks the run's predicate; the host clears it on every turn.
    std::atomic<bool> host_called{false};
    // Board::run_waiting is running: the board never ends for idleness and
    // the virtual clock stands still.
    bool holding = false;
    // Virtual clock while holding: only pollers were ready, so they handed
    // the token to the host, which sleeps until it is woken.
    bool pollers_parked = false;
    bool stopping = false;
    BoardEnd stop_reason = BoardEnd::idle;
    std::uint64_t deadline_us = 0;  // 0: none
    std::function<bool()> done_pred;

    std::uint32_t next_id = 0x10001;
    // Moves whenever what a variable lookup gives may have changed: a set or
    // removal, or the end of a process or block (its variables go with it).
    std::uint64_t env_changes = 0;
    std::map<PROCESS, std::unique_ptr<detail::Proc>> procs;  // live and not yet joined
    std::unordered_map<PROCESS, detail::EndedProc> ended;
    std::map<PROCESS, std::unique_ptr<detail::Block>> blocks;
    std::map<OSPOOLID, std::unique_ptr<detail::Pool>> pools;
    std::map<std::uintptr_t, detail::Pool*> pools_by_base;
    std::map<std::uint32_t, std::deque<detail::Proc*>> ready;
    std::vector<std::pair<pthread_t, PROCESS>> finished_threads;
    PROCESS segment = 0;
    int cpu = -1;

    // Time. Virtual: now_virtual advances only while nothing is ready.
    std::uint64_t now_virtual = 0;
    std::uint32_t idle_polls = 0;  // polls in a row with nothing else to run
    std::uint64_t real_start_ns = 0;
    std::uint64_t start_calendar_us = 0;
    std::uint64_t next_timer_id = 1;
    std::map<std::pair<std::uint64_t, std::uint64_t>, detail::Timer> timers;
    std::unordered_map<std::uint64_t, std::uint64_t> timer_due;  // id -> due

    std::uint64_t next_attach = 1;
    std::unordered_map<OSATTREF, detail::AttachRec> attaches;
    std::vector<detail::PendingHunt> hunts;
    std::map<std::pair<Kernel*, PROCESS>, PROCESS> phantoms;  // (kernel, remote) -> phantom
    std::unordered_map<SEMAPHORE*, std::deque<detail::Proc*>> sem_waiters;
    std::vector<std::unique_ptr<SEMAPHORE>> created_sems;
    std::vector<std::pair<std::uintptr_t, std::size_t>> heap_extents;

    std::function<bool(const char*, const char*)> file_hook;
    std::vector<std::string> reports;
};

namespace detail {

// ---- identity and lookup (sched.cpp)
Proc* self_or_null();
Proc& self();  // the calling process; a host thread gets std::logic_error
Board::Impl& board_of(Proc& p);
Kernel::Impl& kernel_of(Proc& p);
Proc* find_proc(Board::Impl& b, PROCESS pid);  // a record (alive or ending), or null
// True for the identity of a process that has ended and whose record is gone.
bool ended_proc(Board::Impl& b, PROCESS pid);
Proc* live_proc(Board::Impl& b, PROCESS pid);  // alive only
Block* find_block(Board::Impl& b, PROCESS bid);
std::uint32_t new_id(Board::Impl& b);

// ---- scheduling (sched.cpp)
void set_self(Proc* p);
// The next process to run (null: the host, also when the board is stopping).
Proc* pick_next(Board::Impl& b);
// Hands the token to `next` (null: the host) and, for a caller that is a
// process (or the host, me null), sleeps until the token comes back.
void switch_to(Board::Impl& b, Proc* me, Proc* next);
// Kill point: raises the caller's end when it has been decided and can be
// thrown here; returns otherwise (the caller then acts as an ending process).
void kill_point(Proc& me);
// After a process got the token back inside a kernel call: a kill point.
void after_wake(Proc& me);
void make_ready(Board::Impl& b, Proc* p);
void unqueue(Board::Impl& b, Proc* p);
// Blocks the caller until it is made ready and gets the token again.
void block_self(Proc& me);
// Gives the token to a higher-priority ready process, if any.
void maybe_preempt(Proc& me);
// Yields to ready processes of the caller's priority.
void yield_self(Proc& me);
// Decides the caller's end and raises it where it can be thrown; returns
// when it cannot (inside a destructor, while an exception is in flight).
void end_self(Proc& me);
// A wait the ending caller could not make. One that keeps asking (a loop
// that waits for ever) would keep its killer waiting: it is ended on the spot.
void refuse_wait(Proc& me);
// Ends the caller's life without unwinding its thread, which never runs
// again (an end it cannot be made to take any other way).
[[noreturn]] void end_on_the_spot(Proc& me, const char* why);
// Ends `victim` (not the caller; me null: the host) under the token before
// returning.
void kill_other(Proc* me, Proc* victim);
// Takes `p` out of every wait it is in (waiter list, timer, selection).
void leave_waits(Board::Impl& b, Proc* p);
Proc* create_proc(Kernel& k, const std::string& name, PROCESS_TYPE type, OSPRIORITY pri,
                  PROCESS bid, OSADDRESS stack, std::function<void()> body, OSENTRYPOINT* entry);
void start_proc(Board::Impl& b, Proc* p);
// Ends every process of the board from the host (board destruction).
void kill_all_from_host(Board::Impl& b);
void join_finished(Board::Impl& b);
BoardEnd run_board(Board::Impl& b, std::uint64_t limit_ms, const std::function<bool()>& done,
                   bool hold = false);
void request_board_stop(Board::Impl& b, BoardEnd why);

// ---- errors (error.cpp)
// Runs the handlers; unhandled, ends the caller. Returns when handled.
void kernel_error(OSERRCODE code, OSADDRESS extra = 0);
void report(Board::Impl& b, const std::string& text);

// ---- pools and buffers (pool.cpp, signal.cpp)
Pool* pool_of_address(Board::Impl& b, std::uintptr_t a);
// The header of a valid buffer at `sig`, or null.
BufHdr* buffer_header(Board::Impl& b, const void* sig);
// The header of a buffer the caller owns; a kernel error otherwise (null).
BufHdr* owned_header(Proc& me, SIGNAL* sig);
// Takes a buffer from a pool without any error (null when exhausted).
BufHdr* pool_alloc(Board::Impl& b, OSPOOLID pool, std::size_t size, PROCESS owner);
void pool_free(Board::Impl& b, BufHdr* h);
// Makes `owner` the owner of h (state owned), or takes h from its owner
// (owner 0) before it is queued, held or freed.
void set_owner(Board::Impl& b, BufHdr* h, PROCESS owner);
// Frees every buffer `p` still owns.
void free_owned(Board::Impl& b, Proc* p);
// After a block is killed: its pool record goes as soon as none of its
// buffers is owned by a live process, queued or held by the kernel (the
// memory stays the caller's).
void retire_block_pool(Board::Impl& b, Block* blk);
bool end_mark_ok(BufHdr* h);
void set_end_mark(BufHdr* h);
// Allocates a kernel-made record (env copy, pcb) from the kernel's pool for
// the caller; a kernel error when it cannot.
void* kernel_record(Proc& me, std::size_t size);
OSPOOLID block_pool(Board::Impl& b, Proc& p);
OSPOOLID make_pool(Board::Impl& b, std::uint8_t* base, std::size_t size,
                   const std::vector<OSADDRESS>& classes, const std::vector<OSADDRESS>& stacks);

// Queues a held buffer on `to` as sent by `from`; frees it when `to` is dead.
// Forwards through phantoms. Does not preempt.
void deliver(Board::Impl& b, BufHdr* h, PROCESS from, PROCESS to);
void free_queue(Board::Impl& b, Proc* p);

// ---- names and attach (names.cpp, link.cpp)
void on_process_created(Board::Impl& b, Proc* p);
void on_process_ended(Board::Impl& b, Proc* p);
Proc* hunt_proc(Kernel& from, const std::string& name);  // may make a phantom
Proc* phantom_for(Kernel& local, Proc* remote);

// ---- time (run.cpp, time.cpp)
std::uint64_t host_clock_ns();
std::uint64_t now_us(Board::Impl& b);
std::uint64_t add_timer(Board::Impl& b, std::uint64_t due_us, Timer t);
bool cancel_timer(Board::Impl& b, std::uint64_t id);
// Cancels the timers that would send a held signal to `pid` (it has ended).
void drop_timers_to(Board::Impl& b, PROCESS pid);
// Fires timers due at or before now; returns whether any fired.
bool fire_due_timers(Board::Impl& b);
// Real clock: notice expired timers at a kernel call, preempting if needed.
void poll_timers(Proc& me);
// A poll that found nothing to do (a receive that would not wait, a yield
// with nobody to yield to). On the virtual clock, when no other process is
// ready, board time moves on by a tick, due timers fire and the run's time
// limit ends the run, so pollers neither freeze time nor outlast the limit.
void idle_poll(Proc& me);
// Queues the caller (at the front: it goes on first) and gives the token
// to the host.
void park_for_host(Proc& me, bool front);
void free_timers(Board::Impl& b);

// ---- files (efs.cpp, volume.cpp)
// Runs the board's fault hook for `op`; kills the caller when it says so.
// False when the operation must not go on (errno EINTR).
bool file_hook(const char* op, const char* path);
std::string env_lookup(const Env& env, const std::string& name, bool* found);
// The volume (index) and the normalised rest ("" or "/a/b") of a
// load-module path, without looking at the file system; false with errno.
bool lexical_path(const std::vector<Volume>& volumes, const std::string& cwd, const char* path,
                  std::size_t& volume, std::string& rel);
// Resolves a load-module path for `me`: host path and the normalised
// load-module path; false with errno set.
bool resolve(Proc& me, const char* path, std::string& host, std::string* lm_path);
// open(2) of a resolved host path that the host kernel keeps inside the
// volume, so a link put in place after resolve() cannot lead out.
int open_beneath(const Volume& vol, const std::string& host, int flags, mode_t mode);

// ---- services (service.cpp)
void add_kernel_services(Kernel::Impl& k);
std::vector<std::string> ring_lines(const Kernel::Impl& k);

}  // namespace detail
}  // namespace ose
