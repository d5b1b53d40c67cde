// Hunt by name, hunt signals held until the process exists, and attach.
#include <algorithm>
#include <cstring>

#include "platform/internal.h"

namespace ose::detail {

namespace {

// Walks every process of the board and keeps those of kernel k. Dead processes can still sit in
// b.procs, hence the dead test. Phantoms are skipped, so a name resolves to a real process and
// hunt_proc decides whether a phantom is handed out instead.
Proc* find_local(Board::Impl& b, Kernel& k, const std::string& name) {
    for (auto& [pid, p] : b.procs)  // oldest first
        if (!p->dead && p->kernel == &k && p->type != OS_PHANTOM && p->name == name) return p.get();
    return nullptr;
}

// Erases by value, so a ref that is no longer in the list changes nothing.
void drop_ref(std::vector<OSATTREF>& refs, OSATTREF ref) {
    refs.erase(std::remove(refs.begin(), refs.end(), ref), refs.end());
}

}  // namespace

// Resolves a name as seen from kernel `from`: a well-formed slot prefix picks the kernel to
// search, any other name is looked up whole on `from`.
Proc* hunt_proc(Kernel& from, const std::string& name) {
    Board::Impl& b = from.board().impl();
    // "sys_3/name": system name, underscore, slot, slash.
    std::size_t slash = name.find('/');
    if (slash != std::string::npos) {
        std::string prefix = name.substr(0, slash);
        std::size_t us = prefix.rfind('_');
        // For "sys_3/server", slash is 5 and us is 3, so the slot text is "3". rfind lets the
        // system name itself contain underscores. The length test admits at most nine digits,
        // which keeps std::stoi within int; a longer slot makes the whole string an ordinary local
        // name.
        if (us != std::string::npos && us + 1 < prefix.size() &&
            std::all_of(prefix.begin() + static_cast<long>(us) + 1, prefix.end(),
                        [](char c) { return c >= '0' && c <= '9'; }) &&
            prefix.size() - us <= 10) {
            std::string sys = prefix.substr(0, us);
            int slot = std::stoi(prefix.substr(us + 1));
            // A well-formed prefix is decisive: when no kernel matches, the answer is null,
            // without falling back to a local process of the full name.
            for (auto& k : b.kernels) {
                if (k->system_name() != sys || k->slot() != slot) continue;
                Proc* p = find_local(b, *k, name.substr(slash + 1));
                if (p == nullptr) return nullptr;
                return k.get() == &from ? p : phantom_for(from, p);
            }
            return nullptr;
        }
    }
    return find_local(b, from, name);
}

void on_process_created(Board::Impl& b, Proc* p) {
    // A phantom cannot satisfy a hunt, since find_local skips it.
    if (p->type == OS_PHANTOM || b.hunts.empty()) return;
    std::vector<PendingHunt> pending;
    // The list is emptied before the loop, so hunt_proc and deliver never run while b.hunts is
    // being iterated.
    pending.swap(b.hunts);
    std::vector<PendingHunt> keep;
    for (PendingHunt& h : pending) {
        if (live_proc(b, h.hunter) == nullptr) {
            pool_free(b, h.sig);
            continue;
        }
        // The name is resolved afresh from the hunter's kernel. A pending "sys_3/late" is thus met
        // by a process created on slot 3, and the hunter sees the phantom as sender.
        if (Proc* found = hunt_proc(*h.kernel, h.name))
            deliver(b, h.sig, found->pid, h.hunter);
        else
            keep.push_back(h);
    }
    // Hunts made while we delivered (none can be, but keep them if so).
    keep.insert(keep.end(), b.hunts.begin(), b.hunts.end());
    b.hunts.swap(keep);
}

// Releases what the ending process holds, then tells those attached to it, then ends its phantoms.
void on_process_ended(Board::Impl& b, Proc* p) {
    ++b.env_changes;  // its variables are gone with it
    leave_waits(b, p);
    free_queue(b, p);
    drop_timers_to(b, p->pid);
    // Attaches this process made are dropped and their signals freed. The targets keep the stale
    // refs in attached_by; the lookup further down skips refs without a record.
    for (OSATTREF ref : p->attaches) {
        auto it = b.attaches.find(ref);
        if (it == b.attaches.end()) continue;
        pool_free(b, it->second.sig);
        b.attaches.erase(it);
    }
    p->attaches.clear();
    std::vector<OSATTREF> on_me;
    on_me.swap(p->attached_by);
    for (OSATTREF ref : on_me) {
        auto it = b.attaches.find(ref);
        if (it == b.attaches.end()) continue;
        // The record is copied and erased before delivery, because the signal now passes to
        // deliver. A later detach of this ref finds nothing and cannot free it a second time.
        AttachRec rec = it->second;
        b.attaches.erase(it);
        if (Proc* a = live_proc(b, rec.attacher)) drop_ref(a->attaches, ref);
        deliver(b, rec.sig, p->pid, rec.attacher);
    }
    for (auto it = b.hunts.begin(); it != b.hunts.end();) {
        if (it->hunter == p->pid) {
            pool_free(b, it->sig);
            it = b.hunts.erase(it);
        } else {
            ++it;
        }
    }
    if (p->type == OS_PHANTOM) {
        b.phantoms.erase({p->kernel, p->remote});
        return;
    }
    // Phantoms that stand for this process end with it.
    std::vector<PROCESS> mine;
    // Pids are collected first because a phantom's end erases its own entry from b.phantoms, which
    // would invalidate this loop's iterator.
    for (auto& [key, ph] : b.phantoms)
        if (key.second == p->pid) mine.push_back(ph);
    for (PROCESS ph : mine)
        if (Proc* q = live_proc(b, ph)) kill_other(nullptr, q);
}

}  // namespace ose::detail

namespace ose {

using namespace detail;

OSBOOLEAN hunt(const char* name, OSUSER /*user*/, PROCESS* pid, SIGNAL** hunt_sig) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (name == nullptr) {
        kernel_error(OSE_EUSED_NIL_POINTER);
        return false;
    }
    Proc* found = hunt_proc(*me.kernel, name);
    // Written on failure too: the caller reads 0 when nothing was found.
    if (pid != nullptr) *pid = found != nullptr ? found->pid : 0;
    if (hunt_sig != nullptr && *hunt_sig != nullptr) {
        BufHdr* h = owned_header(me, *hunt_sig);
        if (h != nullptr) {
            *hunt_sig = nullptr;
            if (found != nullptr) {
                deliver(b, h, found->pid, me.pid);
            } else {
                // A held signal has no owner; the hunt entry alone keeps track of it until it is
                // delivered or the hunter ends.
                set_owner(b, h, 0);
                h->state = BufState::held;
                b.hunts.push_back(PendingHunt{me.pid, me.kernel, name, h});
            }
        }
    }
    return found != nullptr;
}

OSATTREF attach(SIGNAL** sig, PROCESS pid) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    BufHdr* h = nullptr;
    if (sig == nullptr || *sig == nullptr) {
        // The default signal comes from the kernel's system pool, not the caller's block; 4 bytes
        // hold just the signal number.
        h = pool_alloc(b, kernel_of(me).system_pool, 4, 0);
        if (h == nullptr) {
            kernel_error(OSE_ENO_USER_SIGSPACE, 4);
            return 0;
        }
        store_be32(h->data(), OS_ATTACH_SIG);
    } else {
        h = owned_header(me, *sig);
        if (h == nullptr) return 0;
        *sig = nullptr;
    }
    set_owner(b, h, 0);
    h->state = BufState::held;
    OSATTREF ref = b.next_attach++;
    Proc* target = find_proc(b, pid);
    if (target == nullptr || target->dead) {
        // With nothing left to wait for, the signal goes out now. The ref returned has no record,
        // so detaching it only clears the caller's variable.
        deliver(b, h, pid, me.pid);
        return ref;
    }
    // The ref is kept in three places: the record, the target's attached_by and the caller's
    // attaches. Code that cancels or fires an attach has to keep them in step.
    b.attaches[ref] = AttachRec{pid, me.pid, h};
    target->attached_by.push_back(ref);
    me.attaches.push_back(ref);
    return ref;
}

void detach(OSATTREF* ref) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (ref == nullptr || *ref == 0) return;
    auto it = b.attaches.find(*ref);
    // Only the process that attached can cancel. A ref that has already fired has no record, so it
    // is just zeroed.
    if (it != b.attaches.end() && it->second.attacher == me.pid) {
        if (Proc* t = find_proc(b, it->second.target)) drop_ref(t->attached_by, *ref);
        drop_ref(me.attaches, *ref);
        pool_free(b, it->second.sig);
        b.attaches.erase(it);
    }
    *ref = 0;
}

}  // namespace ose
