// Processes and blocks: creation, start and stop, ending, and the records
// the dumps read.
#include <cstring>
#include <vector>

#include "platform/internal.h"
#include "platform/proc_name.h"

namespace ose::detail {

namespace {

// A table longer than this is taken for garbage rather than read on.
constexpr std::uintptr_t kMaxRedirections = 256;

// Gives false only after reporting an error, and its callers then return 0 with nothing created.
// Nil is tested first because strlen cannot take it; a name of exactly OSE_MAX_NAME characters
// still passes.
bool name_ok(const char* name) {
    if (name == nullptr) {
        kernel_error(OSE_EUSED_NIL_POINTER);
        return false;
    }
    if (std::strlen(name) > OSE_MAX_NAME) {
        kernel_error(OSE_ENAME_TOO_LONG);
        return false;
    }
    return true;
}

// The block a new process goes into; 0 after a kernel error.
PROCESS target_block(Proc& me, PROCESS block) {
    if (block == 0) return me.bid;
    Block* blk = find_block(board_of(me), block);
    // kill_proc marks a block dead before it ends the members, so from then on naming that block
    // here fails even while its record can still be found.
    if (blk == nullptr || blk->dead) {
        kernel_error(OSE_EILLEGAL_PROCESS_ID, block);
        return 0;
    }
    return block;
}

// Identities, not records: a kill may end others and free their records.
std::vector<PROCESS> members(Board::Impl& b, PROCESS bid) {
    std::vector<PROCESS> out;
    // Processes that are killed but not yet dead are still listed, so callers that must skip them
    // test that themselves.
    for (auto& [pid, p] : b.procs)
        if (!p->dead && p->bid == bid && p->type != OS_PHANTOM) out.push_back(pid);
    return out;
}

// For another process this returns at once: it leaves the ready queue but keeps its runnable flag,
// so start_proc knows whether to queue it again. For the caller it gives up the token and comes
// back only once someone has started it or it is being killed.
void stop_one(Proc& me, Proc* p) {
    Board::Impl& b = board_of(me);
    p->stopped = true;
    unqueue(b, p);
    if (p == &me) {
        // The killed test is needed because block_self returns at once for an ending process, and
        // the loop would otherwise spin.
        while (me.stopped && !me.killed) {
            // block_self clears runnable, so this mark is what tells start_proc to make the
            // process ready again; it is set anew on each turn because make_ready clears it.
            me.wait = Wait::start;
            block_self(me);
        }
        // A kill can end the loop with the mark still set.
        if (me.wait == Wait::start) me.wait = Wait::none;
    }
}

}  // namespace

}  // namespace ose::detail

namespace ose {

using namespace detail;

PROCESS create_process(PROCESS_TYPE type, const char* name, OSENTRYPOINT* entry,
                       OSADDRESS stack_size, OSPRIORITY priority, OSTIME /*timeslice*/,
                       PROCESS block, const OS_redir_entry* redir, OSVECTOR /*vector*/,
                       OSUSER /*user*/) {
    Proc& me = self();
    if (!name_ok(name)) return 0;
    // One error covers both a nil entry and a type outside these four; the value reported is the
    // type in either case.
    if (entry == nullptr ||
        (type != OS_PRI_PROC && type != OS_BG_PROC && type != OS_INT_PROC && type != OS_TI_PROC)) {
        kernel_error(OSE_EBAD_PARAMETER, type);
        return 0;
    }
    PROCESS bid = target_block(me, block);
    if (bid == 0) return 0;
    // The first entry is a header: its sig counts the entries including itself, so 1 means a
    // default and no listed signals. Zero or more than 256 is refused before anything is created.
    if (redir != nullptr && (redir[0].sig < 1 || redir[0].sig > kMaxRedirections)) {
        kernel_error(OSE_EBAD_PARAMETER, static_cast<OSERRCODE>(redir[0].sig));
        return 0;
    }
    Proc* p = create_proc(*me.kernel, name, type, priority, bid, stack_size, {}, entry);
    if (p == nullptr) return 0;
    // The table is copied into the process, so the caller's array is not needed afterwards. With
    // {{2, 0}, {6146, me}} the count is 2, the default becomes 0 and the loop runs once, pairing
    // 6146 with me.
    if (redir != nullptr) {
        p->redir_default = redir[0].pid;
        for (std::uintptr_t i = 1; i < redir[0].sig; ++i)
            p->redir.emplace_back(static_cast<SIGSELECT>(redir[i].sig), redir[i].pid);
    }
    maybe_preempt(me);  // a hunt signal held for this name may have readied someone
    return p->pid;
}

// Takes the same path as create_process but hands over a callable in place of an entry point. The
// type is passed on unchecked, and there is no redirection table.
PROCESS create_process_fn(const std::string& name, std::function<void()> body, OSPRIORITY priority,
                          PROCESS block, PROCESS_TYPE type, OSADDRESS stack_size) {
    Proc& me = self();
    if (!name_ok(name.c_str())) return 0;
    PROCESS bid = target_block(me, block);
    if (bid == 0) return 0;
    Proc* p =
        create_proc(*me.kernel, name, type, priority, bid, stack_size, std::move(body), nullptr);
    if (p == nullptr) return 0;
    maybe_preempt(me);  // a hunt signal held for this name may have readied someone
    return p->pid;
}

PROCESS create_block(const char* name, OSUSER /*user*/, OSBOOLEAN /*use_remote_calls*/,
                     PROCESS /*remote_call_server*/, OSBOOLEAN /*supervisor_mode*/) {
    Proc& me = self();
    if (!name_ok(name)) return 0;
    Board::Impl& b = board_of(me);
    auto blk = std::make_unique<Block>();
    blk->bid = new_id(b);
    blk->name = name;
    blk->kernel = me.kernel;
    // The id is read out first, because blk is empty after the move into the table.
    PROCESS bid = blk->bid;
    b.blocks[bid] = std::move(blk);
    return bid;
}

// Swaps the handler of a process or block and returns the one it replaces. Id 0 means the caller,
// not its block. A null result can mean that there was no handler before or that the id was
// unknown, which is also reported as an error.
OSERRH* create_error_handler(PROCESS id, OSERRH* handler, OSADDRESS /*stack_size*/) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    OSERRH* old = nullptr;
    if (id == 0 || id == me.pid) {
        old = me.handler;
        me.handler = handler;
    } else if (Proc* p = live_proc(b, id)) {
        old = p->handler;
        p->handler = handler;
    } else if (Block* blk = find_block(b, id)) {
        old = blk->handler;
        blk->handler = handler;
    } else {
        kernel_error(OSE_EILLEGAL_PROCESS_ID, id);
    }
    return old;
}

// The id is tried as a process, then as an ended one, then as a block. An ended process is ignored
// silently, and start_proc does nothing for one that is not stopped.
void start(PROCESS pid) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (Proc* p = find_proc(b, pid)) {
        start_proc(b, p);
    } else if (ended_proc(b, pid)) {
        return;
    } else if (find_block(b, pid) != nullptr) {
        for (PROCESS m : members(b, pid)) start_proc(b, find_proc(b, m));
    } else {
        kernel_error(OSE_EILLEGAL_PROCESS_ID, pid);
        return;
    }
    // Comes after the whole block has been started: start_proc only queues, so all members are
    // ready before any of them can take the token.
    maybe_preempt(me);
}

void stop(PROCESS pid) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (Proc* p = find_proc(b, pid)) {
        if (!p->dead && !p->killed && p->type != OS_PHANTOM) stop_one(me, p);
    } else if (ended_proc(b, pid)) {
        return;
    } else if (find_block(b, pid) != nullptr) {
        bool self_too = false;
        for (PROCESS m : members(b, pid)) {
            Proc* p = find_proc(b, m);
            if (p == &me)
                self_too = true;
            else if (!p->killed)
                stop_one(me, p);
        }
        // The caller goes last because stopping itself gives the token away; members still
        // unstopped would otherwise run on in the meantime.
        if (self_too) stop_one(me, &me);
    } else {
        kernel_error(OSE_EILLEGAL_PROCESS_ID, pid);
    }
}

void kill_proc(PROCESS pid) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    // Ending others is a release: an ending process may still do it.
    if (pid == b.segment) {
        // Must come before the kills: request_board_stop keeps the first reason it is given, and
        // from here on pick_next hands out no more processes.
        request_board_stop(b, BoardEnd::segment_killed);
        // Scans from the start after each kill, since the iterator may no longer be valid. The
        // loop ends only because a killed entry is dead, marked killed or gone on the next scan.
        for (bool again = true; again;) {
            again = false;
            for (auto& [id, p] : b.procs) {
                if (p->dead || p->killed || p.get() == &me) continue;
                kill_other(&me, p.get());
                again = true;
                break;  // the kill may have changed the table
            }
        }
        // The caller ends last, as end_self normally throws and would leave the others alive.
        // Where the end cannot be thrown yet it returns, hence the return after it.
        end_self(me);
        return;
    }
    if (Proc* p = find_proc(b, pid)) {
        if (p == &me) {
            end_self(me);
            return;
        }
        kill_other(&me, p);
        maybe_preempt(me);  // its attach signals may have readied someone
        return;
    }
    if (ended_proc(b, pid)) return;
    Block* blk = find_block(b, pid);
    if (blk == nullptr) {
        kernel_error(OSE_EILLEGAL_PROCESS_ID, pid);
        return;
    }
    // Set before the members are ended, so that target_block refuses the block from now on.
    blk->dead = true;
    ++b.env_changes;
    bool self_too = false;
    for (PROCESS m : members(b, pid)) {
        // Looked up afresh by id, because ending one member may already have removed a later one.
        Proc* p = find_proc(b, m);
        if (p == &me)
            self_too = true;
        else if (p != nullptr)
            kill_other(&me, p);
    }
    if (self_too) {
        end_self(me);
        return;
    }
    retire_block_pool(b, blk);
    maybe_preempt(me);
}

PROCESS current_process() {
    return self().pid;
}

PROCESS get_bid(PROCESS pid) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (pid == 0) return me.bid;
    if (Proc* p = find_proc(b, pid)) return p->bid;
    // The full record may be gone by now; the small one kept for an ended process still holds its
    // block.
    if (auto e = b.ended.find(pid); e != b.ended.end()) return e->second.bid;
    if (find_block(b, pid) != nullptr) return pid;
    kernel_error(OSE_EILLEGAL_PROCESS_ID, pid);
    return 0;
}

// A board has a single segment, so the id is only checked for being known, be it a process, an
// ended one, a block or the segment itself.
PROCESS get_segid(PROCESS pid) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (pid == 0 || find_proc(b, pid) != nullptr || ended_proc(b, pid) ||
        find_block(b, pid) != nullptr || pid == b.segment)
        return b.segment;
    kernel_error(OSE_EILLEGAL_PROCESS_ID, pid);
    return 0;
}

OSPRIORITY get_pri(PROCESS pid) {
    Proc& me = self();
    if (pid == 0) return me.pri;
    Board::Impl& b = board_of(me);
    if (Proc* p = find_proc(b, pid)) return p->pri;
    if (auto e = b.ended.find(pid); e != b.ended.end()) return e->second.pri;
    kernel_error(OSE_EILLEGAL_PROCESS_ID, pid);
    return 0;
}

// Asking for the priority already held is a yield: the caller goes behind its ready equals. The
// field can be changed directly because the running caller is in no ready queue; unqueue finds a
// queued process by its priority and would miss it.
OSPRIORITY set_pri(OSPRIORITY newpri) {
    Proc& me = self();
    OSPRIORITY old = me.pri;
    if (newpri == old) {
        yield_self(me);
    } else {
        me.pri = newpri;
        maybe_preempt(me);
    }
    return old;
}

// An unknown id is an answer here, OS_ILLEGAL, and not a kernel error.
PROCESS_TYPE get_ptype(PROCESS pid) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (pid == 0) return me.type;
    if (Proc* p = find_proc(b, pid)) return p->dead ? OS_ZOOMBIE : p->type;
    if (ended_proc(b, pid)) return OS_ZOOMBIE;
    if (find_block(b, pid) != nullptr || pid == b.segment) return OS_BLOCK;
    return OS_ILLEGAL;
}

// Fills a fresh buffer that the caller must release with free_buf. An unknown id gives null
// without a kernel error, so it can be used to probe.
OS_pcb* get_pcb(PROCESS pid) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    Proc* p = pid == 0 ? &me : find_proc(b, pid);
    auto e = b.ended.find(pid);
    if (p == nullptr && e == b.ended.end()) return nullptr;
    auto* rec = static_cast<OS_pcb*>(kernel_record(me, sizeof(OS_pcb)));
    if (rec == nullptr) return nullptr;
    if (p == nullptr) {  // only the small record of an ended process is left
        rec->type = OS_ZOOMBIE;
        rec->pid = pid;
        rec->bid = e->second.bid;
        rec->priority = e->second.pri;
        rec->status = 3;
        return rec;
    }
    rec->type = p->dead ? OS_ZOOMBIE : p->type;
    rec->pid = p->pid;
    rec->bid = p->bid;
    rec->priority = p->pri;
    // 3 is ended, 2 stopped, 0 ready or running, 1 waiting. The order matters: a process stopped
    // while it waits shows 2, not 1.
    rec->status = p->dead ? 3 : p->stopped ? 2 : p->runnable ? 0 : 1;
    rec->stack_size = p->stack_size;
    rec->sigqueue_count = static_cast<std::uint32_t>(p->queue.size());
    // A longer name is cut so that the closing zero still fits.
    std::size_t n = std::min(p->name.size(), sizeof rec->name - 1);
    std::memcpy(rec->name, p->name.data(), n);
    rec->name[n] = '\0';
    return rec;
}

std::string process_name(PROCESS pid) {
    OS_pcb* pcb = get_pcb(pid);
    if (pcb == nullptr) return {};
    // The name is copied out before the record is freed; the length is bounded by the field in
    // case no zero ends it.
    std::string name(pcb->name, strnlen(pcb->name, sizeof pcb->name));
    auto* buf = reinterpret_cast<SIGNAL*>(pcb);
    free_buf(&buf);
    return name;
}

}  // namespace ose
