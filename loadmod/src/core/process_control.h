// Running instances of POCs: each in a block of its own with a region, a
// pool, a heap and an environment that tells it who it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "loadmod/src/core/definitions.h"
#include "platform/be.h"
#include "platform/ose.h"

class MMSRegion;
class MemoryClient;
class VudeHeap;
class Allocator;

inline constexpr ose::SIGSELECT kWrappedSig = 6146;
inline constexpr ose::SIGSELECT kSupervisorKillSig = 6161;
inline constexpr std::size_t kMaxProcName = 63;

// Argument block, handed to the process through "VUDE_ARGS". The vector and
// the strings follow it. Words are pointer-sized here; the redirection table
// uses the kernel's entry layout.
struct VudeArgBlock {
    PocEntry* entry;
    ose::OS_redir_entry redir[2];  // {2, none}, {6146, VUDE}
    std::uintptr_t argc;           // argument strings + 4
    char** argv() { return reinterpret_cast<char**>(this + 1); }
};

class OSEBlock {
  public:
    OSEBlock(POC* poc, VudeHeap* heap, std::uint8_t subscriber, std::uint8_t realm);
    // Frees the region and kills the block.
    ~OSEBlock();
    OSEBlock(const OSEBlock&) = delete;
    OSEBlock& operator=(const OSEBlock&) = delete;

    MMSRegion* region = nullptr;
    ose::PROCESS bid = 0;
};

class VUDE_Process {
  public:
    enum State : std::uint32_t { ended = 0, created = 1, started = 2, failed = 3 };

    VUDE_Process(POC* poc, bool restart, bool essential, std::uint8_t subscriber,
                 std::uint8_t realm, std::uint32_t cookie, std::uint32_t arg_len, const char* args);
    ~VUDE_Process();
    VUDE_Process(const VUDE_Process&) = delete;
    VUDE_Process& operator=(const VUDE_Process&) = delete;

    void create_process(bool restarted);
    void start();
    void stop();
    void kill_proc(bool no_restart);
    // The process ended; true when the instance lives on (restarted).
    bool handle_attach();
    // Has the process's end sent to the calling (VUDE) process as an attach
    // signal; false (event raised) when no signal could be had.
    bool watch();

    POC* poc;
    State state = created;
    ose::PROCESS pid = 0;
    OSEBlock* block = nullptr;
    VudeArgBlock* argblock = nullptr;
    std::size_t argblock_size = 0;
    std::uint8_t restart;
    std::uint8_t essential;
    std::uint8_t subscriber;
    std::uint8_t realm;
    VudeHeap* heap = nullptr;
    Allocator* pool_allocator = nullptr;  // pool-type definitions
    std::uint32_t cookie;
    std::uint32_t argcount = 0;
    std::uint32_t arglen = 0;
    char* argtext = nullptr;
    MemoryClient* client = nullptr;

  private:
    void fill_argblock(bool restarted);
    void drop_client();
};

extern std::map<ose::PROCESS, VUDE_Process*>& vudeProcessList;

// Attach signal VUDE holds on each process.
struct VudeAttachSig {
    ose::be_u32 sig_no;
    ose::be_u32 w4[3];
    ose::be_u64 process;  // VUDE_Process, pointer-sized here
};
static_assert(offsetof(VudeAttachSig, process) == 16 && sizeof(VudeAttachSig) == 24);

ose::PROCESS vude_start_process(const char* poc_name, char* name_out, std::size_t name_size,
                                bool restart, bool create_stopped, bool restarted,
                                bool new_instance, bool essential, std::uint8_t subscriber,
                                std::uint8_t realm, std::uint32_t cookie, std::uint32_t* cookie_out,
                                std::uint32_t arg_len, const char* args);
// A re-created VUDE process asks for the ends of the instances its
// predecessor created: their attach signals went to the process that ended.
void vude_watch_processes();
// Deletes the instance when it does not live on.
void vude_handle_attach(VUDE_Process* process);
void vude_process_wrapper();

// Process names: %p POC, %s subscriber, %r realm, %i/%l slot, %u slot + 1,
// %1..%9 arguments ("???" when missing). Always terminated within `size`.
void am_vmake_procname(char* out, std::size_t size, const char* format, const char* poc_name,
                       unsigned subscriber, unsigned realm, unsigned slot, int count,
                       const char* const* vector);
void am_make_procname(char* out, std::size_t size, const char* format, const char* poc_name,
                      unsigned subscriber, unsigned realm, unsigned slot, int count, ...);

void set_sr(ose::PROCESS id, std::uint8_t subscriber, std::uint8_t realm);
bool vude_get_system_name(const char** name_out, unsigned* slot_out);
bool vude_make_hunt_name(const char* name, char* out, std::size_t size, unsigned slot);
void vude_hunt(const char* name, ose::SIGSELECT signo);
void vude_hunt_ntc(const char* name);
