// Creating, starting and ending instances of POCs.
#include "loadmod/src/core/process_control.h"

#include <cstring>

#include "loadmod/src/memory/allocator.h"
#include "loadmod/src/memory/heap.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "loadmod/src/memory/mms_region.h"
#include "loadmod/src/memory/nalloc.h"
#include "loadmod/src/memory/pool.h"
#include "loadmod/src/core/vude_block_error.h"
#include "loadmod/src/core/vude_events.h"
#include "loadmod/src/core/vude_state.h"
#include "platform/efs.h"
#include "utils/src/format/format.h"

// Lives as long as the load module: never destroyed, not even at host exit.
std::map<ose::PROCESS, VUDE_Process*>& vudeProcessList = *new std::map<ose::PROCESS, VUDE_Process*>;

namespace {

// A variable missing in `from` leaves `to` untouched. The string from get_env is a buffer the
// caller owns, so it is given back once set_env is done with it.
void copy_block_var(ose::PROCESS from, ose::PROCESS to, const char* name) {
    char* value = ose::get_env(from, name);
    if (value == nullptr) return;
    ose::set_env(to, name, value);
    ose::free_env(&value);
}

// Decides two things for an instance: its region grows by the POC's heap size, and its memory
// comes from a VudePool where other types get a VudeHeap.
bool pool_type(const POC* poc) {
    return poc->def->proc_type == kPoolProcType;
}

}  // namespace

// Runs in VUDE's own process, since the variables are copied from the current block. On failure
// look at the members: bid 0 means no block, while a null region with a bid means the block exists
// but has no pool.
OSEBlock::OSEBlock(POC* poc, VudeHeap* heap, std::uint8_t subscriber, std::uint8_t realm) {
    char name[ose::OSE_MAX_NAME + 1];
    lm::snprintf(name, sizeof name, "%s.blk:%d.%d", poc->name, subscriber, realm);
    // For a POC "abc", subscriber 3 and realm 1 the block is named "abc.blk:3.1".
    bid = ose::create_block(name, 0, false, 0, false);
    if (bid == 0) return;

    char pid_text[16];
    lm::snprintf(pid_text, sizeof pid_text, "0x%x", static_cast<unsigned>(vude_pid));
    ose::set_env(bid, "VUDE_PID", pid_text);
    set_sr(bid, subscriber, realm);
    const ose::PROCESS vude_block = ose::get_bid(ose::current_process());
    copy_block_var(vude_block, bid, "ROOT");
    copy_block_var(vude_block, bid, "VERSION");
    // The tool tells batch from shell mode by the "ARGV" of its own block.
    copy_block_var(vude_block, bid, "ARGV");
    ose::create_error_handler(bid, vude_block_error_handler, 4096);

    // The region backs the block's pool, so it must hold the process stack as well as the signal
    // buffers; a pool-type instance also takes its heap blocks from there.
    std::size_t size = std::size_t{poc->def->stack_size} + poc->pool_size;
    if (pool_type(poc)) size += poc->heap_size;
    char region_name[96];
    lm::snprintf(region_name, sizeof region_name, "%s.%s@0x%x", "pool", poc->name,
                 static_cast<unsigned>(bid));
    region = new MMSRegion(region_name, size, poc->region_flag);
    ose::OSPOOLID pool = 0;
    if (region != nullptr && region->base != nullptr) {
        std::uintptr_t sizes[9];
        make_size_list(poc->def->buf_sizes, sizes);
        pool = ose::create_pool(bid, region->base, region->size, sizes, &stacksize_tab.count);
    }
    // Covers a missing region, a region without memory and a refused pool alike. Clearing the
    // pointer keeps the destructor from freeing the region twice.
    if (pool == 0) {
        vude_raise_text(VudeEvent::cant_allocate_region, poc->name);
        if (region != nullptr) MMSRegion::free(region);
        region = nullptr;
        return;
    }
    region->pool_id = pool;
    // The heap is null for pool-type instances.
    vude_set_block_heap(bid, heap);
}

OSEBlock::~OSEBlock() {
    // The kill comes first because the block's pool lies in the region; freed earlier, the memory
    // would go away under processes still using it.
    if (bid != 0) ose::kill_proc(bid);
    if (region != nullptr) MMSRegion::free(region);
}

VUDE_Process::VUDE_Process(POC* poc, bool restart, bool essential, std::uint8_t subscriber,
                           std::uint8_t realm, std::uint32_t cookie, std::uint32_t arg_len,
                           const char* args)
    : poc(poc),
      restart(restart),
      essential(essential),
      subscriber(subscriber),
      realm(realm),
      cookie(cookie) {
    // Only whole NUL-ended strings are taken; a cut-off tail is dropped.
    std::uint32_t whole = 0;
    // With args "a\0bc\0d" and arg_len 6, the first pass ends at 2 and the second at 5; the lone
    // "d" has no NUL and stops the loop, leaving argcount 2 and arglen 5.
    for (std::uint32_t at = 0; args != nullptr && at < arg_len;) {
        const void* nul = std::memchr(args + at, '\0', arg_len - at);
        if (nul == nullptr) break;
        ++argcount;
        at = static_cast<std::uint32_t>(static_cast<const char*>(nul) - args) + 1;
        whole = at;
    }
    arglen = whole;
    if (arglen > 0) {
        argtext = static_cast<char*>(lm::malloc(arglen));
        if (argtext != nullptr) std::memcpy(argtext, args, arglen);
    }
    // The 5 extra pointers are the name, restart flag, subscriber, realm and the closing null. Two
    // strings of 5 bytes in all thus need 7 pointers, 5 bytes of text and 64 for the name.
    // fill_argblock relies on this sum and checks no bounds.
    argblock_size = sizeof(VudeArgBlock) + (std::size_t{argcount} + 5) * sizeof(char*) + arglen +
                    kMaxProcName + 1;
    argblock = static_cast<VudeArgBlock*>(lm::malloc(argblock_size));
    // A failed instance has neither heap nor client yet. The caller sees the state and deletes it.
    if (argblock == nullptr || (arglen > 0 && argtext == nullptr)) {
        vude_raise_text(VudeEvent::no_memory, poc->name);
        state = failed;
        return;
    }
    if (pool_type(poc)) {
        pool_allocator = new VudePool();
        client = new MemoryClient(pool_allocator);
        pool_allocator->register_client();
    } else {
        // The client for this heap is made later, in create_process.
        heap = new VudeHeap();
    }
}

// The client leaves before its allocator shuts down, and the block is killed before the argument
// block it reads is freed.
VUDE_Process::~VUDE_Process() {
    if (pid != 0) vudeProcessList.erase(pid);
    poc->remove_process(this);
    drop_client();
    delete block;
    if (heap != nullptr) heap->shutdown();
    if (pool_allocator != nullptr) pool_allocator->shutdown();
    lm::free(argtext);
    lm::free(argblock);
}

// Called both when the process ends and from the destructor; the null pointer makes the second
// call harmless.
void VUDE_Process::drop_client() {
    if (client == nullptr) return;
    // The allocator outlives this: it is only shut down after its client went.
    client->release();
    client->allocator->deregister_client(client);
    delete client;
    client = nullptr;
}

// Lays out the vector, then the strings, then the name. The strings are copied afresh from argtext
// at each start, so whatever an ended process did to its arguments does not reach the next one.
void VUDE_Process::fill_argblock(bool restarted) {
    VudeArgBlock* a = argblock;
    a->entry = poc->def->entry;
    a->redir[0] = {2, 0};
    a->redir[1] = {kWrappedSig, vude_pid};
    a->argc = argcount + 4;
    char** argv = a->argv();
    char* strings = reinterpret_cast<char*>(argv + argcount + 5);
    if (arglen > 0) std::memcpy(strings, argtext, arglen);
    char* name = strings + arglen;
    poc->makename(name, kMaxProcName + 1, subscriber, realm, arglen, argtext);
    argv[0] = name;
    // These three entries are numbers stored in pointer slots, not strings; the entry function
    // must not dereference them.
    argv[1] = reinterpret_cast<char*>(static_cast<std::uintptr_t>(restarted ? 1 : 0));
    argv[2] = reinterpret_cast<char*>(static_cast<std::uintptr_t>(subscriber));
    argv[3] = reinterpret_cast<char*>(static_cast<std::uintptr_t>(realm));
    char* s = strings;
    // strlen can't run past the text because the constructor kept only NUL-ended strings.
    for (std::uint32_t i = 0; i < argcount; ++i) {
        argv[4 + i] = s;
        s += std::strlen(s) + 1;
    }
    argv[4 + argcount] = nullptr;
}

// Serves the first start and restarts. The new process does not run until start() is called, so
// its environment can be completed here. Failure shows only in state.
void VUDE_Process::create_process(bool restarted) {
    if (block == nullptr) {
        block = new OSEBlock(poc, heap, subscriber, realm);
        if (block->bid == 0) {
            delete block;
            block = nullptr;
        }
    }
    // A restart comes here without a client: the last one went with the
    // ended process. Pool-type instances get theirs on the pool again.
    Allocator* allocator = heap != nullptr ? static_cast<Allocator*>(heap) : pool_allocator;
    if (client == nullptr && allocator != nullptr) {
        client = new MemoryClient(allocator);
        allocator->register_client();
    }
    if (block == nullptr) {
        state = failed;
        return;
    }
    fill_argblock(restarted);
    const PocDef* d = poc->def;
    // The process enters through vude_process_wrapper, which fetches the real entry function from
    // the argument block.
    pid = ose::create_process(static_cast<ose::PROCESS_TYPE>(d->proc_type), argblock->argv()[0],
                              vude_process_wrapper, d->stack_size, d->priority, d->timeslice,
                              block->bid, argblock->redir, d->vector & 0xFFFF, 0);
    if (pid == 0) {
        state = failed;
        return;
    }
    set_sr(pid, subscriber, realm);
    ose::set_envp(pid, "VUDE_ARGS", reinterpret_cast<ose::OSADDRESS>(argblock));
    ose::set_envp(pid, "A", reinterpret_cast<ose::OSADDRESS>(client));
    ose::efs_clone(pid);

    // An unwatched process could end without handle_attach ever hearing of it, so it is taken down
    // again. It is not in vudeProcessList yet, so nothing has to be removed there.
    if (!watch()) {
        ose::kill_proc(pid);
        pid = 0;
        delete block;
        block = nullptr;
        state = failed;
        return;
    }
    vudeProcessList[pid] = this;
    state = created;
    vude_raise_process_created({d->proc_type, poc->name, reinterpret_cast<std::uintptr_t>(d->entry),
                                d->stack_size, d->priority, d->timeslice, block->bid,
                                static_cast<std::uint16_t>(d->vector), pid});
}

bool VUDE_Process::watch() {
    ose::SIGNAL* att = nalloc(sizeof(VudeAttachSig), ose::OS_ATTACH_SIG);
    if (att == nullptr) {
        vude_raise_text(VudeEvent::cant_attach, poc->name);
        return false;
    }
    // The signal carries the instance itself, so the receiver needs no lookup by pid. The instance
    // must therefore outlive the attach.
    reinterpret_cast<VudeAttachSig*>(att)->process = reinterpret_cast<std::uintptr_t>(this);
    ose::attach(&att, pid);
    return true;
}

// Starts the whole block, not just the process. The guard makes this a no-op after a failed
// create_process.
void VUDE_Process::start() {
    if (block == nullptr || pid == 0) return;
    ose::start(block->bid);
    state = started;
}

// The state goes back to created, so a stopped instance looks like one not yet started, and
// start() resumes it.
void VUDE_Process::stop() {
    if (block == nullptr || pid == 0) return;
    ose::stop(block->bid);
    state = created;
}

// Only ends the process; cleaning up or restarting follows when the attach signal reaches
// vude_handle_attach. The restart flag is cleared first so that it is already 0 by then.
void VUDE_Process::kill_proc(bool no_restart) {
    if (pid == 0) return;
    if (no_restart) restart = 0;
    ose::kill_proc(pid);
}

bool VUDE_Process::handle_attach() {
    // For an essential instance VUDE reports to raroze_pid and stops itself here, ahead of any
    // cleanup or restart.
    if (essential) {
        ose::SIGNAL* end = ose::alloc(16, kSupervisorKillSig);
        ose::send(&end, raroze_pid);
        ose::stop(ose::current_process());
    }
    state = ended;
    if (pid != 0) vudeProcessList.erase(pid);
    pid = 0;
    // The client goes while the block's pool still exists. A VudeHeap is kept and handed to the
    // next block, unlike a pool.
    drop_client();
    delete block;
    block = nullptr;
    if (pool_allocator != nullptr) {
        // Its blocks came from the pool of the block just deleted; the next
        // block brings a new pool.
        pool_allocator->shutdown();
        pool_allocator = new VudePool();
    }
    // The flag is not counted down, so later ends restart the process too. The new one finds 1 in
    // argv[1].
    if (!restart) return false;
    create_process(true);
    start();
    return true;
}

void vude_watch_processes() {
    // The list holds just the instances with a process. One failed attach raises its event and
    // does not stop the loop.
    for (auto& [pid, process] : vudeProcessList) process->watch();
}

// The pointer may be dangling on return, so callers must not use it again.
void vude_handle_attach(VUDE_Process* process) {
    if (!process->handle_attach()) delete process;
}

// Runs in the new process, not in VUDE, so the current process is the instance.
void vude_process_wrapper() {
    ose::OSADDRESS value = 0;
    if (!ose::get_envp(ose::current_process(), "VUDE_ARGS", &value) || value == 0) {
        vude_raise(VudeEvent::missing_arglist);
        ose::error(1);
        return;
    }
    auto* a = reinterpret_cast<VudeArgBlock*>(value);
    a->entry(static_cast<int>(a->argc), a->argv());
    // An entry function that returns leaves its process stopped rather than killed, so no attach
    // signal is sent and no restart follows.
    ose::stop(ose::current_process());
}
