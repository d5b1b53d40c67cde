// Signal buffers: allocation, ownership, sending and selective receive.
#include <algorithm>
#include <limits>

#include "platform/internal.h"

namespace ose::detail {

namespace {

// The time-out for which receive_impl sets no timer.
constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

// The first element of sel is a signed count. {2, 5, 6} accepts only 5 and 6, {-2, 5, 6} accepts
// everything except 5 and 6, and a count of 0 or a null sel accepts any signal.
bool selected(const SIGSELECT* sel, SIGSELECT no) {
    if (sel == nullptr) return true;
    auto n = static_cast<std::int32_t>(sel[0]);
    if (n == 0) return true;
    std::int32_t count = n > 0 ? n : -n;
    bool listed = false;
    for (std::int32_t i = 1; i <= count && !listed; ++i) listed = sel[i] == no;
    return n > 0 ? listed : !listed;
}

// The signal number is the first four bytes of the data, big-endian, which is why no buffer may be
// smaller than 4 bytes. receive_impl and queue_on share this test, so a sender wakes the receiver
// only for a signal its scan will pick.
bool wanted(const SIGSELECT* sel, bool use_from, PROCESS from, const BufHdr* h) {
    if (use_from && h->sender != from) return false;
    return selected(sel, load_be32(const_cast<BufHdr*>(h)->data()));
}

// Ends a receive however it is left (a signal, a time-out, a kill): the
// selection lives in the caller's frame and must not outlive the call.
struct ReceiveScope {
    Board::Impl& b;
    Proc& me;
    ~ReceiveScope() {
        if (me.timer != 0) cancel_timer(b, me.timer);
        me.timer = 0;
        me.wait = Wait::none;
        me.sel = nullptr;
        me.use_from = false;
        me.timed_out = false;
    }
};

void queue_on(Board::Impl& b, Proc* p, BufHdr* h, PROCESS from, PROCESS addressee) {
    set_owner(b, h, 0);
    h->state = BufState::queued;
    // While queued, the owner is the process whose queue holds the buffer; restore uses it to find
    // that queue.
    h->owner = p->pid;
    h->sender = from;
    h->addressee = addressee;
    p->queue.push_back(h);
    // A signal the receiver did not ask for just stays queued. For a wanted one the timer goes
    // first, so the time-out cannot strike after the signal has come.
    if (p->wait == Wait::receive && wanted(p->sel, p->use_from, p->from, h)) {
        if (p->timer != 0) cancel_timer(b, p->timer);
        p->timer = 0;
        make_ready(b, p);
    }
}

// Takes the oldest queued signal that matches and leaves the others in order. The queue is scanned
// before the time-out and kill checks, so a signal already there wins over both. Each wake-up
// leads to a fresh scan, since restore can take a signal back out of the queue.
SIGNAL* receive_impl(std::uint64_t timeout_ms, const SIGSELECT* sel, bool use_from, PROCESS from) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    poll_timers(me);
    ReceiveScope scope{b, me};
    me.timed_out = false;
    for (;;) {
        auto it = std::find_if(me.queue.begin(), me.queue.end(),
                               [&](const BufHdr* h) { return wanted(sel, use_from, from, h); });
        if (it != me.queue.end()) {
            BufHdr* h = *it;
            me.queue.erase(it);
            set_owner(b, h, me.pid);
            return reinterpret_cast<SIGNAL*>(h->data());
        }
        // An ending process takes what is there but never waits.
        if (me.timed_out) return nullptr;
        if (me.killed) {
            refuse_wait(me);
            return nullptr;
        }
        // A zero time-out is a poll: it looks at the queue once and does not block.
        if (timeout_ms == 0) {
            idle_poll(me);
            return nullptr;
        }
        // Publishes the selection for queue_on, which reads it from the sender's side while this
        // process is blocked.
        me.sel = sel;
        me.use_from = use_from;
        me.from = from;
        me.wait = Wait::receive;
        // A timer still running is kept, so a wake-up without a signal does not stretch the wait.
        // Timers count microseconds: 5 ms becomes 5000.
        if (timeout_ms != kForever && me.timer == 0) {
            Timer t;
            t.wake = &me;
            me.timer = add_timer(b, now_us(b) + timeout_ms * 1000, t);
        }
        block_self(me);
    }
}

void send_impl(SIGNAL** sig, PROCESS from, PROCESS to) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    poll_timers(me);
    if (sig == nullptr) {
        kernel_error(OSE_EUSED_NIL_POINTER);
        return;
    }
    BufHdr* h = owned_header(me, *sig);
    if (h == nullptr) return;
    if (!end_mark_ok(h)) kernel_error(OSE_EEND_MARK, static_cast<OSERRCODE>(load_be32(h->data())));
    // An identity that was never known is an error and the caller keeps the buffer. A process that
    // has ended is no error: deliver quietly frees the signal.
    if (find_proc(b, to) == nullptr && !ended_proc(b, to)) {
        kernel_error(OSE_EILLEGAL_PROCESS_ID, to);
        return;
    }
    *sig = nullptr;
    // From here the buffer is no longer the caller's, whether it gets queued, copied or freed.
    // Preemption comes last, when the signal is already in place for a receiver that takes over.
    deliver(b, h, from, to);
    maybe_preempt(me);
}

}  // namespace

// Turns a caller's signal pointer into its header, or reports the error and gives null; callers
// must then leave the buffer alone.
BufHdr* owned_header(Proc& me, SIGNAL* sig) {
    if (sig == nullptr) {
        kernel_error(OSE_EUSED_NIL_POINTER);
        return nullptr;
    }
    BufHdr* h = buffer_header(board_of(me), sig);
    if (h == nullptr) {
        kernel_error(OSE_EBAD_BUFFER,
                     static_cast<OSERRCODE>(reinterpret_cast<std::uintptr_t>(sig)));
        return nullptr;
    }
    // The state counts as well as the owner: a signal waiting in the caller's own queue already
    // names it as owner but is not its own until received.
    if (h->state != BufState::owned || h->owner != me.pid) {
        kernel_error(OSE_ENOT_SIG_OWNER,
                     static_cast<OSERRCODE>(reinterpret_cast<std::uintptr_t>(sig)));
        return nullptr;
    }
    return h;
}

// Takes over h in every case. A dead addressee means the buffer is freed, a phantom means a copy
// to the other kernel, a redirection means another queue.
void deliver(Board::Impl& b, BufHdr* h, PROCESS from, PROCESS to) {
    Proc* p = find_proc(b, to);
    if (p == nullptr || p->dead) {
        pool_free(b, h);
        return;
    }
    if (p->type == OS_PHANTOM) {
        Proc* remote = live_proc(b, p->remote);
        if (remote == nullptr) {
            pool_free(b, h);
            return;
        }
        // The signal crosses to the other kernel's memory; its sender is seen
        // there through a phantom of its own.
        BufHdr* copy = pool_alloc(b, remote->kernel->impl().system_pool, h->size, 0);
        if (copy == nullptr) {
            report(b, "link to " + remote->kernel->system_name() + ": no room for a signal of " +
                          std::to_string(h->size) + " bytes; dropped");
            pool_free(b, h);
            return;
        }
        std::copy(h->data(), h->data() + h->size, copy->data());
        pool_free(b, h);
        PROCESS seen_from = 0;
        if (Proc* s = find_proc(b, from)) {
            // If the sender is itself a phantom for a process of the destination kernel, that
            // process's own identity is shown. Otherwise a live sender gets a phantom there, so a
            // reply can find its way back; a dead one keeps its plain identity.
            if (s->type == OS_PHANTOM && find_proc(b, s->remote) != nullptr &&
                find_proc(b, s->remote)->kernel == remote->kernel)
                seen_from = s->remote;
            else if (!s->dead)
                seen_from = phantom_for(*remote->kernel, s)->pid;
            else
                seen_from = from;
        }
        // A second deliver, not a plain queue_on, so that the remote process's redirections apply.
        deliver(b, copy, seen_from, remote->pid);
        return;
    }
    if (!p->redir.empty() || p->redir_default != 0) {
        SIGSELECT no = load_be32(h->data());
        // The default serves only numbers not in the table. With 5 sent to A and default B, signal
        // 5 goes to A and 7 to B. An entry of 0 or of the process itself keeps the signal here.
        PROCESS target = p->redir_default;
        for (auto& [sig, pid] : p->redir)
            if (sig == no) {
                target = pid;
                break;
            }
        if (target != 0 && target != p->pid) {
            Proc* t = live_proc(b, target);
            if (t == nullptr) {
                pool_free(b, h);
            } else if (t->type == OS_PHANTOM) {
                deliver(b, h, from, target);
            } else {
                // The addressee stays the process first written to, so the target can tell the
                // signal was redirected.
                queue_on(b, t, h, from, to);  // one hop: the target's own table is not applied
            }
            return;
        }
    }
    queue_on(b, p, h, from, to);
}

void free_queue(Board::Impl& b, Proc* p) {
    for (BufHdr* h : p->queue) pool_free(b, h);
    p->queue.clear();
}

}  // namespace ose::detail

namespace ose {

using namespace detail;

// Gives a buffer owned by the caller, who is also its sender until it is sent. A size below 4 or
// beyond the largest class, and an exhausted pool, are separate kernel errors; both give null if
// the error returns.
SIGNAL* alloc(OSBUFSIZE size, SIGSELECT signo) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    OSPOOLID pid = block_pool(b, me);
    Pool& pool = *b.pools.at(pid);
    if (size < 4 || pool.class_for(size) < 0) {
        kernel_error(OSE_EBAD_BUFSIZE, size);
        return nullptr;
    }
    BufHdr* h = pool_alloc(b, pid, size, me.pid);
    if (h == nullptr) {
        kernel_error(OSE_ENO_USER_SIGSPACE, size);
        return nullptr;
    }
    h->sender = me.pid;
    store_be32(h->data(), signo);
    return reinterpret_cast<SIGNAL*>(h->data());
}

void send(SIGNAL** sig, PROCESS to) {
    send_impl(sig, current_process(), to);
}

// The receiver sees `from` as the sender, though the buffer must belong to the caller.
void send_w_s(SIGNAL** sig, PROCESS from, PROCESS to) {
    send_impl(sig, from, to);
}

// Gives null only when the caller is being ended.
SIGNAL* receive(const SIGSELECT* sel) {
    return receive_impl(kForever, sel, false, 0);
}

SIGNAL* receive_w_tmo(OSTIME timeout, const SIGSELECT* sel) {
    return receive_impl(timeout, sel, false, 0);
}

// Both the selection and the sender must match; signals from others stay queued.
SIGNAL* receive_from(OSTIME timeout, const SIGSELECT* sel, PROCESS from) {
    return receive_impl(timeout, sel, true, from);
}

void free_buf(SIGNAL** sig) {
    Proc& me = self();
    if (sig == nullptr) {
        kernel_error(OSE_EUSED_NIL_POINTER);
        return;
    }
    BufHdr* h = owned_header(me, *sig);
    if (h == nullptr) return;
    // A damaged end mark is reported, but the buffer is still freed if the error returns.
    if (!end_mark_ok(h)) kernel_error(OSE_EEND_MARK, static_cast<OSERRCODE>(load_be32(h->data())));
    pool_free(board_of(me), h);
    *sig = nullptr;
}

// A null sig gives 0 without an error, while a pointer to a null or foreign signal is reported by
// owned_header. addressee and sigsize do the same.
PROCESS sender(SIGNAL** sig) {
    Proc& me = self();
    BufHdr* h = sig != nullptr ? owned_header(me, *sig) : nullptr;
    return h != nullptr ? h->sender : 0;
}

PROCESS addressee(SIGNAL** sig) {
    Proc& me = self();
    BufHdr* h = sig != nullptr ? owned_header(me, *sig) : nullptr;
    return h != nullptr ? h->addressee : 0;
}

OSBUFSIZE sigsize(SIGNAL** sig) {
    Proc& me = self();
    BufHdr* h = sig != nullptr ? owned_header(me, *sig) : nullptr;
    return h != nullptr ? h->size : 0;
}

// Changes the size in place, within the buffer's class: with a class of 64, sizes 4 to 64 are
// taken and 65 is refused. The end mark depends on the size and must be set anew, or the next send
// or free_buf would report it.
OSBOOLEAN set_sigsize(SIGNAL** sig, OSBUFSIZE newsize) {
    Proc& me = self();
    BufHdr* h = sig != nullptr ? owned_header(me, *sig) : nullptr;
    if (h == nullptr || newsize < 4 || newsize > h->cls) return false;
    h->size = newsize;
    set_end_mark(h);
    return true;
}

void restore(SIGNAL* sig) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    BufHdr* h = buffer_header(b, sig);
    if (h == nullptr) {
        kernel_error(sig == nullptr ? OSE_EUSED_NIL_POINTER : OSE_EBAD_BUFFER);
        return;
    }
    // Only a buffer that a process of the caller's own block holds.
    Proc* holder = find_proc(b, h->owner);
    bool same_block = holder != nullptr && !holder->dead && holder->bid == me.bid;
    if (h->state == BufState::free || h->state == BufState::held || !same_block) {
        kernel_error(OSE_ENOT_SIG_OWNER,
                     static_cast<OSERRCODE>(reinterpret_cast<std::uintptr_t>(sig)));
        return;
    }
    // A queued signal must leave its holder's queue before it changes owner, or the holder could
    // still receive a buffer that now belongs to the caller.
    if (h->state == BufState::queued)
        holder->queue.erase(std::remove(holder->queue.begin(), holder->queue.end(), h),
                            holder->queue.end());
    set_owner(b, h, me.pid);
}

}  // namespace ose
