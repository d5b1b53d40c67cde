// The run token and the ready queue: one process of a board runs at a time.
//
// Every process has a host thread that sleeps on its own condition variable
// until the token names it. A kernel call that blocks picks the next ready
// process and hands it the token; when none is ready the token goes to the
// host thread inside Board::run, which advances the clock and fires timers.
// Code that makes no kernel call is never preempted.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/internal.h"

namespace ose::detail {

namespace {

thread_local Proc* tl_self = nullptr;

constexpr std::size_t kMinStack = 256 * 1024;

Proc* pick_next(Board::Impl& b) {
    if (b.stop_requested.load()) {
        b.stopping = true;
        b.stop_reason = BoardEnd::idle;
    }
    if (!b.stopping && b.deadline_us != 0 && !b.config.virtual_clock &&
        now_us(b) >= b.deadline_us) {
        b.stopping = true;
        b.stop_reason = BoardEnd::timed_out;
    }
    if (b.stopping) return nullptr;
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
    b.running.store(next, std::memory_order_release);
    (next != nullptr ? next->wake : b.host_wake).post();
    Wake& mine = me != nullptr ? me->wake : b.host_wake;
    // A post left over from a hand-over we did not need to wait for only
    // costs one more turn of this loop.
    while (b.running.load(std::memory_order_acquire) != me) mine.wait();
}

void after_wake(Proc& me) {
    if (me.killed && !me.unwinding) {
        me.unwinding = true;
        throw ProcessKilled{};
    }
}

void enqueue(Board::Impl& b, Proc* p, bool front) {
    auto& q = b.ready[p->eff_pri()];
    if (front)
        q.push_front(p);
    else
        q.push_back(p);
    p->queued = true;
}

void finish(Proc* me) {
    Board::Impl& b = board_of(*me);
    me->dead = true;
    me->unwinding = true;
    unqueue(b, me);
    on_process_ended(b, *&me);
    b.finished_threads.push_back(me->thread);
    Block* blk = find_block(b, me->bid);
    if (blk != nullptr && blk->dead) retire_block_pool(b, blk);
    if (!b.stopping && b.done_pred && b.done_pred()) {
        b.stopping = true;
        b.stop_reason = BoardEnd::done;
    }
    Proc* next = nullptr;
    if (me->return_to_set && (me->return_to == nullptr || !me->return_to->dead))
        next = me->return_to;
    else
        next = pick_next(b);
    b.running.store(next, std::memory_order_release);
    (next != nullptr ? next->wake : b.host_wake).post();
}

void* thread_main(void* arg) {
    Proc* me = static_cast<Proc*>(arg);
    tl_self = me;
    Board::Impl& b = board_of(*me);
    while (b.running.load(std::memory_order_acquire) != me) me->wake.wait();
    try {
        if (me->killed) {
            me->unwinding = true;
            throw ProcessKilled{};
        }
        if (me->body)
            me->body();
        else if (me->entry != nullptr)
            me->entry();
    } catch (const ProcessKilled&) {
    } catch (const std::exception& e) {
        report(b, "process \"" + me->name + "\" ended by an exception: " + e.what());
    } catch (...) {
        report(b, "process \"" + me->name + "\" ended by an unknown exception");
    }
    finish(me);
    return nullptr;
}

}  // namespace

std::uint64_t host_clock_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

Proc* self_or_null() {
    return tl_self;
}

Proc& self() {
    if (tl_self == nullptr)
        throw std::logic_error("ose: kernel call from a thread that is no process");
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

Block* find_block(Board::Impl& b, PROCESS bid) {
    auto it = b.blocks.find(bid);
    return it == b.blocks.end() ? nullptr : it->second.get();
}

std::uint32_t new_id(Board::Impl& b) {
    return b.next_id++;
}

void make_ready(Board::Impl& b, Proc* p) {
    if (p->dead) return;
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
    me.runnable = false;
    switch_to(b, &me, pick_next(b));
    after_wake(me);
}

void maybe_preempt(Proc& me) {
    Board::Impl& b = board_of(me);
    if (me.unwinding) return;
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
    if (me.unwinding) return;
    enqueue(b, &me, false);
    Proc* next = pick_next(b);
    if (next == &me) return;
    // A null next means the board is stopping: the host takes the token and
    // we stay queued for the next run.
    switch_to(b, &me, next);
    after_wake(me);
}

void die_self(Proc& me) {
    me.killed = true;
    me.unwinding = true;
    throw ProcessKilled{};
}

void kill_other(Proc* me, Proc* victim) {
    if (victim->dead) return;
    Board::Impl& b = board_of(*victim);
    if (victim->type == OS_PHANTOM) {
        victim->dead = true;
        on_process_ended(b, victim);
        return;
    }
    victim->killed = true;
    unqueue(b, victim);
    victim->return_to_set = true;
    victim->return_to = me;
    switch_to(b, me, victim);
}

Proc* create_proc(Kernel& k, const std::string& name, PROCESS_TYPE type, OSPRIORITY pri,
                  PROCESS bid, OSADDRESS stack, std::function<void()> body, OSENTRYPOINT* entry) {
    Board::Impl& b = k.board().impl();
    Kernel::Impl& ki = k.impl();
    join_finished(b);
    auto owned = std::make_unique<Proc>();
    Proc* p = owned.get();
    p->pid = new_id(b);
    p->name = name;
    p->kernel = &k;
    p->bid = bid != 0 ? bid : ki.system_block;
    p->pri = pri;
    p->type = type;
    p->stack_size = stack;
    p->body = std::move(body);
    p->entry = entry;
    p->in = ki.def_in != nullptr ? ki.def_in : stdin;
    p->out = ki.def_out != nullptr ? ki.def_out : stdout;
    p->err = ki.def_err != nullptr ? ki.def_err : stderr;
    b.procs[p->pid] = std::move(owned);
    if (type != OS_PHANTOM) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::size_t sz = std::max<std::size_t>(kMinStack, stack);
        sz = (sz + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, sz);
        if (b.cpu >= 0) {
            // Only one process runs at a time, so one core serves the board
            // and spares the hand-over a cross-core wake-up.
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(b.cpu, &set);
            pthread_attr_setaffinity_np(&attr, sizeof set, &set);
        }
        int rc = pthread_create(&p->thread, &attr, thread_main, p);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            p->dead = true;
            report(b, "cannot create a host thread for process \"" + name +
                          "\": " + std::strerror(rc));
            return nullptr;
        }
        p->thread_started = true;
    }
    on_process_created(b, p);
    return p;
}

void start_proc(Board::Impl& b, Proc* p) {
    if (p->dead || !p->stopped) return;
    p->stopped = false;
    if (p->wait == Wait::start) {
        make_ready(b, p);
        return;
    }
    if (p->runnable && !p->queued && b.running != p && p->type != OS_PHANTOM) enqueue(b, p, false);
}

void join_finished(Board::Impl& b) {
    for (pthread_t t : b.finished_threads) pthread_join(t, nullptr);
    b.finished_threads.clear();
}

void kill_all_from_host(Board::Impl& b) {
    b.stopping = true;
    for (bool again = true; again;) {
        again = false;
        for (auto& [pid, p] : b.procs) {
            if (p->dead) continue;
            kill_other(nullptr, p.get());
            again = true;
            break;  // killing may change the map's contents
        }
    }
    join_finished(b);
}

void request_board_stop(Board::Impl& b, BoardEnd why) {
    if (b.stopping) return;
    b.stopping = true;
    b.stop_reason = why;
}

BoardEnd run_board(Board::Impl& b, std::uint64_t limit_ms, const std::function<bool()>& done) {
    if (b.in_run) throw std::logic_error("ose: Board::run is already running");
    b.in_run = true;
    b.stopping = false;
    b.stop_requested = false;
    b.done_pred = done;
    b.deadline_us = limit_ms != 0 ? now_us(b) + limit_ms * 1000 : 0;
    BoardEnd end = BoardEnd::idle;
    for (;;) {
        join_finished(b);
        if (b.stop_requested.load()) {
            end = BoardEnd::idle;
            break;
        }
        if (b.stopping) {
            end = b.stop_reason;
            break;
        }
        if (done && done()) {
            end = BoardEnd::done;
            break;
        }
        if (Proc* next = pick_next(b)) {
            switch_to(b, nullptr, next);
            continue;
        }
        if (fire_due_timers(b)) continue;
        if (b.timers.empty()) {
            std::string waiting;
            for (auto& [pid, p] : b.procs)
                if (!p->dead && p->type != OS_PHANTOM)
                    waiting += (waiting.empty() ? "" : ", ") + p->name;
            if (waiting.empty() || !b.config.virtual_clock) {
                end = BoardEnd::idle;
            } else {
                std::fprintf(
                    stderr,
                    "kernel: deadlock: no process is ready and no timer is pending; waiting: %s\n",
                    waiting.c_str());
                end = BoardEnd::deadlock;
            }
            break;
        }
        std::uint64_t due = b.timers.begin()->first.first;
        if (b.deadline_us != 0 && due > b.deadline_us) {
            if (b.config.virtual_clock) {
                b.now_virtual = b.deadline_us;
                end = BoardEnd::timed_out;
                break;
            }
            due = b.deadline_us;
        }
        if (b.config.virtual_clock) {
            b.now_virtual = std::max(b.now_virtual, due);
            continue;
        }
        std::uint64_t now = now_us(b);
        if (b.deadline_us != 0 && now >= b.deadline_us) {
            end = BoardEnd::timed_out;
            break;
        }
        if (due > now) {
            std::uint64_t until = host_clock_ns() + (due - now) * 1000;
            timespec ts{static_cast<time_t>(until / 1000000000),
                        static_cast<long>(until % 1000000000)};
            b.host_wake.wait_until(ts);
        }
    }
    b.done_pred = nullptr;
    b.in_run = false;
    return end;
}

std::uint64_t now_us(Board::Impl& b) {
    if (b.config.virtual_clock) return b.now_virtual;
    return (host_clock_ns() - b.real_start_ns) / 1000;
}

}  // namespace ose::detail
