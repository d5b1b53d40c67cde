// The kernel operations the load module is written against.
//
// Every call below acts for the calling process: the kernel is found through
// the calling host thread, which is always the thread of an emulated process.
// Exactly one process of a board runs at a time; a call that blocks hands the
// CPU to the ready process with the lowest priority number (first come, first
// served within a priority). Misuse (a dead identity, a buffer the caller does
// not own, a size beyond every size class, ...) is a kernel error: it runs the
// process's and then the block's error handler (see `error`), and unhandled it
// ends the calling process. Nothing here ever aborts the host.
//
// Preemption happens only inside kernel calls (a send, start, signal_sem or
// an expired timer noticed at a call readies a higher-priority process): code
// that makes no kernel call, such as a long zlib run, keeps the CPU.
//
// Ending a process (`kill_proc`, an unhandled error, an assertion stop)
// unwinds its thread from inside the kernel call it is in, with an internal
// exception that only the kernel catches. It is thrown only where it can
// reach that catch: never while another exception is in flight, never
// through a destructor or other noexcept code. A process ended where it
// cannot be thrown goes on as an ending process until the next kernel call
// where it can; meanwhile every call that releases or passes on (free_buf,
// send, signal_sem, detach, kill_proc, cancelling timers) works as usual,
// and every call that would wait fails at once in a way the caller sees:
// `receive` returns null (a signal already queued is still taken), `delay`
// returns, `wait_sem` returns without the unit (and the process's next
// `signal_sem` of it gives nothing back, so the count stays right). A
// `catch (...)` that swallows the end does not keep the process alive: its
// next kernel call raises the end again. When a process has ended, every
// buffer it owned and every signal queued to it are freed, its attach
// signals go out and it has left every waiter list, timer, hunt and attach.
// Identities (processes, blocks, pools, the segment) are 32-bit numbers.
// Values the target keeps in 32-bit words that may hold pointers (numeric
// environment variables, vectors, attach references) are pointer-sized here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/be.h"

namespace ose {

using PROCESS = std::uint32_t;
using OSPOOLID = std::uint32_t;
using SIGSELECT = std::uint32_t;
using OSBUFSIZE = std::uint32_t;
using OSPRIORITY = std::uint32_t;
using OSTIME = std::uint32_t;  // milliseconds
using OSTICK = std::uint32_t;
using OSERRCODE = std::uint32_t;
using OSUSER = std::uint32_t;
using OSSEMVAL = std::int32_t;
using OSADDRESS = std::uintptr_t;
using OSVECTOR = std::uintptr_t;
using OSATTREF = std::uintptr_t;
using OSBOOLEAN = bool;

// Process types, as `get_ptype` and process records report them.
enum PROCESS_TYPE : std::uint32_t {
    OS_PRI_PROC = 0,
    OS_BG_PROC = 64,
    OS_INT_PROC = 128,
    OS_TI_PROC = 256,
    OS_PHANTOM = 512,  // 0x200: stands for a process on a linked kernel
    OS_BLOCK = 1024,
    OS_ZOOMBIE = 2048,  // a killed identity
    OS_ILLEGAL = 4096,  // an identity that never existed
};

// A signal buffer. The first word is the signal number, big-endian like every
// other field; load-module code views a buffer through its own layout struct
// (see `view`).
struct SIGNAL {
    be_u32 sig_no;
};

// Default signal number of `attach` when no signal is given.
inline constexpr SIGSELECT OS_ATTACH_SIG = 252;

// Kernel error codes, passed to error handlers and in unhandled-error reports.
enum KernelError : OSERRCODE {
    OSE_ENO_USER_SIGSPACE = 0x20,  // the block's pool has no room for the buffer
    OSE_EBAD_BUFSIZE = 0x21,       // size 0, below 4, or beyond every size class
    OSE_EUSED_NIL_POINTER = 0x22,  // a null buffer
    OSE_ENOT_SIG_OWNER = 0x23,     // a buffer the caller does not own (sent or freed twice)
    OSE_EBAD_BUFFER = 0x24,        // an address that is no buffer of any pool
    OSE_EEND_MARK = 0x25,          // the buffer was written past its size
    OSE_EILLEGAL_PROCESS_ID = 0x26,
    OSE_EBAD_PARAMETER = 0x27,
    OSE_ENAME_TOO_LONG = 0x28,
    OSE_EUNCAUGHT_EXCEPTION = 0x29,  // a process body threw a host exception
    OSE_EASSERTION = 0x2A,           // assertion stop of the load module
};
// Longest process, block and environment variable name.
inline constexpr std::size_t OSE_MAX_NAME = 63;

// ---------------------------------------------------------------- messaging

// A buffer of `size` bytes (at least 4) from the caller's block's pool, with
// `signo` in its first word. Exhausted pool or a size beyond every size class:
// kernel error for the caller.
SIGNAL* alloc(OSBUFSIZE size, SIGSELECT signo);
// Passes ownership to `to` and clears *sig. A dead `to` drops the signal; an
// identity that never existed is a kernel error. Sending to a process of
// higher priority (lower number) that waits for the signal preempts the caller.
void send(SIGNAL** sig, PROCESS to);
// As `send`, with `from` recorded as the sender.
void send_w_s(SIGNAL** sig, PROCESS from, PROCESS to);
// Oldest queued signal whose number is in `sel` (count, numbers; count 0: any;
// negative count: any signal whose number is not listed). Blocks until one
// arrives. An ending process gets null instead of blocking.
SIGNAL* receive(const SIGSELECT* sel);
// As `receive`, waiting at most `timeout` ms; null on time-out. 0 polls (on
// the virtual clock, a process that only polls lets board time move on).
SIGNAL* receive_w_tmo(OSTIME timeout, const SIGSELECT* sel);
// As `receive_w_tmo`, taking only signals sent by `from`.
SIGNAL* receive_from(OSTIME timeout, const SIGSELECT* sel, PROCESS from);
void free_buf(SIGNAL** sig);
PROCESS sender(SIGNAL** sig);
PROCESS addressee(SIGNAL** sig);
// Size asked for at allocation (or last `set_sigsize`).
OSBUFSIZE sigsize(SIGNAL** sig);
// Resizes in place; false when the new size does not fit the buffer's size
// class (the buffer is then unchanged).
OSBOOLEAN set_sigsize(SIGNAL** sig, OSBUFSIZE newsize);
// The caller becomes the owner of a buffer it holds (a buffer received by
// another process of the same block and handed over by address). A buffer
// that no live process of the caller's block owns is a kernel error.
void restore(SIGNAL* sig);
// The pool a buffer came from.
OSPOOLID get_sig_poolid(SIGNAL* sig);

// ---------------------------------------------------------------- names

// Finds a process by name ("name", "poc:sub.realm", or "sys_N/name" on a
// linked kernel, which yields a local phantom). True when it exists now; with
// `hunt_sig`, that signal (ownership taken) is sent to the caller, as if from
// the found process, as soon as such a process exists.
OSBOOLEAN hunt(const char* name, OSUSER user, PROCESS* pid, SIGNAL** hunt_sig);

// Sends `*sig` (or a 4-byte signal 252 when sig is null or *sig null) back to
// the caller, as if from `pid`, when `pid` ends; at once for a dead pid.
OSATTREF attach(SIGNAL** sig, PROCESS pid);
// Cancels an attach whose signal has not gone out; frees its signal.
void detach(OSATTREF* ref);

// ---------------------------------------------------------------- processes

using OSENTRYPOINT = void();

// Redirection table: the first entry holds the count of entries (itself
// included, at most 256) and the default receiver (0: none); each further
// entry sends signals of number `sig` addressed to the process to `pid`. A
// redirected signal still names the process as its addressee.
struct OS_redir_entry {
    std::uintptr_t sig;
    PROCESS pid;
};

// Creates a stopped process. `block` 0: the caller's block. Returns its pid.
// The redirection table (may be null) is copied; timeslice and vector are
// accepted and not used (no round robin, no interrupts on the host).
PROCESS create_process(PROCESS_TYPE type, const char* name, OSENTRYPOINT* entry,
                       OSADDRESS stack_size, OSPRIORITY priority, OSTIME timeslice, PROCESS block,
                       const OS_redir_entry* redir, OSVECTOR vector, OSUSER user);
PROCESS create_block(const char* name, OSUSER user, OSBOOLEAN use_remote_calls,
                     PROCESS remote_call_server, OSBOOLEAN supervisor_mode);
// Carves a pool for `bid` out of [base, base+size): buffer size classes from
// `sig_sizes` and stack classes from `stack_sizes` (each: count, then sizes in
// ascending order, at most 8 each). The block's buffers come from it from now
// on. A class's buffers, once carved, stay with that class. Returns 0 when the
// lists or the memory are unusable (or overlap another pool).
OSPOOLID create_pool(PROCESS bid, void* base, OSADDRESS size, const OSADDRESS* sig_sizes,
                     const OSADDRESS* stack_sizes);
// Error handler: returns non-zero when it handled the error. `extra` may carry
// a pointer (a 32-bit word on the target), so it is pointer-sized here.
using OSERRH = OSADDRESS(OSBOOLEAN user_called, OSERRCODE ecode, OSADDRESS extra);
// Installs `handler` for a process or block; returns the previous one.
OSERRH* create_error_handler(PROCESS id, OSERRH* handler, OSADDRESS stack_size);
void start(PROCESS pid);
void stop(PROCESS pid);
// Ends a process, every process of a block, or (for `get_segid`) the whole
// load module; returns when the others have ended. Killing the caller does
// not return, except where the end cannot be thrown (see above): then the
// caller goes on as an ending process. A killed identity is no error.
void kill_proc(PROCESS pid);
PROCESS current_process();
PROCESS get_bid(PROCESS pid);
PROCESS get_segid(PROCESS pid);
OSPRIORITY get_pri(PROCESS pid);
// Sets the priority; set to the caller's own priority, yields to other ready
// processes of that priority. Returns the previous priority.
OSPRIORITY set_pri(OSPRIORITY newpri);
PROCESS_TYPE get_ptype(PROCESS pid);

// Process record returned by `get_pcb` (freed by `free_buf` on the cast
// pointer); null for an identity that never existed.
struct OS_pcb {
    std::uint32_t type;  // first word: the process type
    PROCESS pid;
    PROCESS bid;
    OSPRIORITY priority;
    std::uint32_t status;  // 0 running/ready, 1 waiting, 2 stopped, 3 killed
    OSADDRESS stack_size;  // as asked at creation
    std::uint32_t sigqueue_count;
    char name[64];
};
OS_pcb* get_pcb(PROCESS pid);

// ---------------------------------------------------------------- pools

// Buffer information (`get_sig_info`). Results: 1 valid buffer, 2 end mark
// overwritten, 3 administration damaged, 4 address inside a pool but not a
// buffer, 5 not inside any pool, or asked for the pool itself (then `next`
// holds the first buffer's address).
struct OS_sig_info {
    SIGSELECT sig_no;
    PROCESS owner;  // 0 while free in the pool
    PROCESS sender;
    PROCESS addressee;  // fourth word
    OSBUFSIZE sig_size;
    OSBUFSIZE size_in_pool;  // size class
    OSADDRESS next;          // address of the next buffer of the pool, 0 at the end
};
std::uint32_t get_sig_info(OS_sig_info* info, OSPOOLID pool, OSADDRESS signal);

// Pool control block (`get_poolcb`, freed by `free_buf` on the cast pointer).
struct OS_poolcb {
    OSPOOLID pool;
    OSADDRESS base;
    OSADDRESS size;
    OSADDRESS free;
    std::uint32_t sig_size_count;
    OSADDRESS sig_sizes[8];
    std::uint32_t stack_size_count;
    OSADDRESS stack_sizes[8];
};
OS_poolcb* get_poolcb(OSPOOLID pool);
// True when a pool record exists for `pool`.
OSBOOLEAN pool_exists(OSPOOLID pool);
// Copies `size` bytes at `address` as seen by `pid` into `dest`; false when
// the range is not memory of the board.
OSBOOLEAN get_mem(PROCESS pid, OSADDRESS address, void* dest, OSADDRESS size);

// ---------------------------------------------------------------- environment

// Copy of a text variable of a process or block (0: the caller), in a buffer
// freed with `free_buf`, or null. A process without the variable sees its
// block's. Text and numeric variables share one name space: `set_envp` stores
// "0x..." text, `get_envp` reads any decimal, octal or hex number. Names are at
// most OSE_MAX_NAME characters (longer: kernel error); an unknown or dead
// identity gives null / false.
char* get_env(PROCESS id, const char* name);
OSBOOLEAN set_env(PROCESS id, const char* name, const char* value);
OSBOOLEAN get_envp(PROCESS id, const char* name, OSADDRESS* value);
OSBOOLEAN set_envp(PROCESS id, const char* name, OSADDRESS value);
// Frees an environment copy (same as free_buf on the cast pointer).
void free_env(char** value);
// The caller's board's count of changes to what variable lookups give: it
// moves at every set or removal and at the end of a process or block. Code
// that keeps what it read keeps this pointer too (valid while the board
// lives) and reads again once the count has moved.
const std::uint64_t* env_change_count();

// ---------------------------------------------------------------- errors

// Runs the caller's error handler, then its block's; unhandled, the caller
// ends and the kernel reports code and extra on the host's standard error
// (where the end cannot be thrown, the call returns and the caller ends at
// its next kernel call where it can).
void error(OSERRCODE ecode);
void error2(OSERRCODE ecode, OSADDRESS extra);
// Assertion stop: an unhandled error with `text` reported; ends the caller.
// Where the end cannot be thrown (a destructor, during unwinding) the
// process is ended on the spot: its thread never runs again.
[[noreturn]] void assertion_stop(const char* text, const char* file, int line);

// ---------------------------------------------------------------- time

// Waits `ms`; an ending process returns at once.
void delay(OSTIME ms);
OSTICK get_ticks();
// Microseconds per tick.
OSTICK system_tick();
// Ticks since start; the microseconds into the current tick in *micros.
OSTICK get_systime(OSTICK* micros);
// Calendar seconds.
std::time_t time(std::time_t* out);
struct TimePair {
    std::uint32_t seconds;  // calendar seconds
    std::uint32_t micros;
};
void rtc_get_time(TimePair* now);
// Local time of calendar seconds; false on failure.
OSBOOLEAN localtime(std::time_t seconds, std::tm* out);
// Sends *sig (ownership taken) to the caller at calendar time `at` (seconds).
OSATTREF rtc_request_alarm(SIGNAL** sig, std::uint32_t at_seconds);
void rtc_cancel_alarm(OSATTREF* ref);
// Time-out service: sends *sig (ownership taken) to `to` after `ms`.
OSATTREF fRequestTmo(SIGNAL** sig, OSTIME ms, PROCESS to);
void fCancelTmo(OSATTREF* ref);

// ---------------------------------------------------------------- semaphores

// A counting semaphore. A static one is a plain `SEMAPHORE s{initial};`;
// waiters are kept by the kernel. A negative value counts the waiters.
struct SEMAPHORE {
    OSSEMVAL value;
};
SEMAPHORE* create_sem(OSSEMVAL initial);
// Takes a unit, waiting while there is none. An ending process does not
// wait: it returns without the unit, and its next signal_sem of `sem` gives
// nothing back.
void wait_sem(SEMAPHORE* sem);
// Readies the oldest waiter; preempts the caller for a higher-priority one.
void signal_sem(SEMAPHORE* sem);
OSSEMVAL get_sem(SEMAPHORE* sem);
// Frees a semaphore made by `create_sem`; a kernel error while processes wait on it.
void kill_sem(SEMAPHORE* sem);

// ---------------------------------------------------------------- services

// Kernel service directory. A service is a set of numbered functions taking an
// argument block. `biosOpen`/`biosList` return 0 when no such service exists.
using BiosHandle = std::uintptr_t;
using BiosFunction = std::intptr_t(void* arg);
BiosHandle biosOpen(const char* name);
BiosHandle biosList(const char* name);
// Calls function `fn` of the service; returns its result, or -1 when the
// handle or the function number is unknown.
std::intptr_t biosCall(BiosHandle handle, std::uint32_t fn, void* arg);

// Request block of "zep_pool_info" function 0: allocate a buffer of `size`
// bytes from the pool of `pid`'s block without ending anyone. It answers none
// when the pool is exhausted or when the allocation would leave less than the
// process's "ZEPALLOC_RESERVE" bytes free. The words at 0..19 are those of the
// target; the buffer pointer is pointer-sized here (offset 24, not 20).
// Operation 0 is accepted as allocate as well.
inline constexpr std::uint32_t POOL_INFO_ALLOCATE = 1;
struct PoolInfoRequest {
    std::uint32_t op = POOL_INFO_ALLOCATE;
    PROCESS pid = 0;
    OSBUFSIZE size = 0;
    std::uint32_t reserved = 0;
    std::uint32_t allocated = 0;  // answer: non-zero when a buffer was allocated
    SIGNAL* buffer = nullptr;     // answer, owned by `pid`
};
static_assert(offsetof(PoolInfoRequest, size) == 8 && offsetof(PoolInfoRequest, allocated) == 16 &&
              offsetof(PoolInfoRequest, buffer) == (sizeof(void*) == 8 ? 24 : 20));

// The platform heap of the board (`heap_extend_heap`): adds memory to it.
OSBOOLEAN heap_extend_heap(void* base, OSADDRESS size);

// ---------------------------------------------------------------- checked views

// Views a received signal as layout T; null when the signal is shorter than T.
template <typename T>
T* view(SIGNAL* sig) {
    SIGNAL* s = sig;
    if (s == nullptr || sigsize(&s) < sizeof(T)) return nullptr;
    return reinterpret_cast<T*>(sig);
}

}  // namespace ose

// The load module's assertion: an assertion stop of the calling process.
#define LM_ASSERT(cond) ((cond) ? (void)0 : ::ose::assertion_stop(#cond, __FILE__, __LINE__))
