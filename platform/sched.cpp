// The run token and the ready queue: one process of a board runs at a time.
//
// Every process has a host thread that sleeps on its own semaphore until the
// token names it. A kernel call that blocks picks the next ready process and
// hands it the token; when none is ready the token goes to the host thread
// inside Board::run, which advances the clock and fires timers. Code that
// makes no kernel call is never preempted.
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <typeinfo>

#include "platform/internal.h"
#include "platform/unwind_probe.h"

namespace ose::detail {

namespace {

thread_local Proc* tl_self = nullptr;

void enqueue(Board::Impl& b, Proc* p, bool front) {
    auto& q = b.ready[p->eff_pri()];
    if (front)
        q.push_front(p);
    else
        q.push_back(p);
    p->queued = true;
}

}  // namespace

Proc* pick_next(Board::Impl& b) {
    if (b.stop_requested.load()) {
        b.stopping = true;
        b.stop_reason = BoardEnd::idle;
    }
    if (!b.stopping && b.deadline_us != 0 && now_us(b) >= b.deadline_us) {
        b.stopping = true;
        b.stop_reason = BoardEnd::timed_out;
    }
    if (b.stopping) return nullptr;
    // A host thread woke the board's host: a process hands the token over
    // (the host itself, which has it, picks as usual).
    if (b.host_called.load() && b.running.load(std::memory_order_relaxed) != nullptr)
        return nullptr;
    for (auto it = b.ready.begin(); it != b.ready.end(); ++it) {
        if (it->second.empty()) continue;
        Proc* p = it->second.front();
        it->second.pop_front();
        p->queued = false;
        return p;
    }
    return nullptr;
}

// Hands the token to `next` (null: the host) and, for a process caller,
// sleeps until the token comes back.
void switch_to(Board::Impl& b, Proc* me, Proc* next) {
    b.idle_polls = 0;
    b.running.store(next, std::memory_order_release);
    (next != nullptr ? next->wake : b.host_wake).post();
    Wake& mine = me != nullptr ? me->wake : b.host_wake;
    // A post left over from a hand-over we did not need to wait for only
    // costs one more turn of this loop.
    while (b.running.load(std::memory_order_acquire) != me) mine.wait();
}

namespace {

// A process that swallows its end this many times is ended on the spot.
constexpr int kMaxRaises = 4;
// Waits an ending process may be refused before it counts as looping.
constexpr int kMaxRefusedWaits = 10000;

// The end may be thrown only where it reaches the process's own catch at
// the bottom of its thread: not while another exception is in flight, not
// through a destructor or other noexcept frame.
bool can_raise() {
    return std::uncaught_exceptions() == 0 && would_be_caught(typeid(ProcessKilled));
}

}  // namespace

void kill_point(Proc& me) {
    if (!me.killed || me.dead || !can_raise()) return;
    if (me.raised >= kMaxRaises) end_on_the_spot(me, "it caught its end and went on");
    ++me.raised;
    throw ProcessKilled{};
}

void after_wake(Proc& me) {
    kill_point(me);
}

void refuse_wait(Proc& me) {
    if (++me.refused_waits >= kMaxRefusedWaits)
        end_on_the_spot(me, "it kept waiting while it was ending");
}

void end_self(Proc& me) {
    me.killed = true;
    kill_point(me);
}

Proc* self_or_null() {
    return tl_self;
}

void set_self(Proc* p) {
    tl_self = p;
}

Proc& self() {
    if (tl_self == nullptr)
        throw std::logic_error("ose: kernel call from a thread that is no process");
    // Every kernel call starts here: an end that was swallowed, or decided
    // while it could not be thrown, is raised at the next call that can.
    if (tl_self->killed) kill_point(*tl_self);
    return *tl_self;
}

Board::Impl& board_of(Proc& p) {
    return p.kernel->board().impl();
}

Kernel::Impl& kernel_of(Proc& p) {
    return p.kernel->impl();
}

Proc* find_proc(Board::Impl& b, PROCESS pid) {
    auto it = b.procs.find(pid);
    return it == b.procs.end() ? nullptr : it->second.get();
}

Proc* live_proc(Board::Impl& b, PROCESS pid) {
    Proc* p = find_proc(b, pid);
    return p != nullptr && !p->dead ? p : nullptr;
}

bool ended_proc(Board::Impl& b, PROCESS pid) {
    Proc* p = find_proc(b, pid);
    return p != nullptr ? p->dead : b.ended.count(pid) != 0;
}

Block* find_block(Board::Impl& b, PROCESS bid) {
    auto it = b.blocks.find(bid);
    return it == b.blocks.end() ? nullptr : it->second.get();
}

std::uint32_t new_id(Board::Impl& b) {
    return b.next_id++;
}

void make_ready(Board::Impl& b, Proc* p) {
    if (p->dead || p->killed) return;  // an ending process runs only on its killer's token
    p->runnable = true;
    p->wait = Wait::none;
    if (!p->stopped && !p->queued && b.running != p && p->type != OS_PHANTOM) enqueue(b, p, false);
}

void unqueue(Board::Impl& b, Proc* p) {
    if (!p->queued) return;
    auto& q = b.ready[p->eff_pri()];
    q.erase(std::remove(q.begin(), q.end(), p), q.end());
    p->queued = false;
}

void block_self(Proc& me) {
    Board::Impl& b = board_of(me);
    if (me.killed) return;  // an ending process never waits; the caller sees it
    me.runnable = false;
    switch_to(b, &me, pick_next(b));
    after_wake(me);
}

void maybe_preempt(Proc& me) {
    Board::Impl& b = board_of(me);
    if (me.killed) return;  // the token is lent until this process has ended
    auto it = b.ready.begin();
    while (it != b.ready.end() && it->second.empty()) ++it;
    if (it == b.ready.end() || it->first >= me.eff_pri()) return;
    enqueue(b, &me, true);
    Proc* next = pick_next(b);
    if (next == &me) return;
    switch_to(b, &me, next);
    after_wake(me);
}

void yield_self(Proc& me) {
    Board::Impl& b = board_of(me);
    if (me.killed) return;
    enqueue(b, &me, false);
    Proc* next = pick_next(b);
    if (next == &me) {
        idle_poll(me);
        return;
    }
    // A null next means the board is stopping: the host takes the token and
    // we stay queued for the next run.
    switch_to(b, &me, next);
    after_wake(me);
}

void park_for_host(Proc& me, bool front) {
    Board::Impl& b = board_of(me);
    if (me.killed) return;
    enqueue(b, &me, front);
    switch_to(b, &me, nullptr);
    after_wake(me);
}

void start_proc(Board::Impl& b, Proc* p) {
    if (p->dead || p->killed || !p->stopped) return;
    p->stopped = false;
    if (p->wait == Wait::start) {
        make_ready(b, p);
        return;
    }
    if (p->runnable && !p->queued && b.running != p && p->type != OS_PHANTOM) enqueue(b, p, false);
}

}  // namespace ose::detail
