// Process threads: creation, the thread body, and how a process ends.
//
// The life of a process
// ---------------------
// Every process is in exactly one of these states:
//
//   new      created, its thread waits for its first turn (stopped until
//            `start`); a process killed before its first turn never runs.
//   ready    in the ready queue of its priority; runnable and not stopped.
//   running  holds the run token. The running process is never queued.
//   waiting  runnable false, `wait` says for what: a signal (`sel` points at
//            the caller's selection and is valid only while wait is
//            receive), a delay or time-out (`timer`), a semaphore (in that
//            semaphore's waiter list), or `start` after stopping itself.
//   stopped  `stop`ped: not queued whether or not it also waits.
//   ending   `killed`: its end is decided. It runs only on the token of the
//            one that ended it (its killer, a kernel error, an assertion),
//            is never queued and never waits, and gives the token on only
//            when it is dead. `kill_proc` returns once the victim is dead.
//   dead     its thread is done; its record goes once the thread is joined,
//            and only an `EndedProc` stays to answer for the identity.
//
// Ending: `kill_other` decides the victim's end, takes it out of every wait
// (`leave_waits`: waiter list with its unit given back, timer, selection)
// and hands it the token. The victim goes on in the kernel call it was in.
// The end is thrown (ProcessKilled, caught only at the bottom of the thread)
// at a kill point: the start of every kernel call and every wake-up inside
// one, but only where the throw can reach that catch: never while another
// exception is in flight, never through a destructor or other noexcept
// frame. Where it cannot be thrown, the process is ending without unwinding
// yet, and the kernel calls do the safe thing:
//   - calls that release or pass on (free_buf, send, signal_sem, detach,
//     kill_proc, cancelling a timer) and calls that cannot wait work as usual;
//   - calls that would wait fail at once and say so: receive returns only a
//     signal already queued (else null), delay returns, wait_sem takes a unit
//     that is there or returns without one and records the debt (the
//     process's next signal_sem of it gives nothing back), stopping itself
//     returns;
//   - an unhandled error or a failed assertion is reported and decides the
//     end; an assertion that cannot be thrown ends the process on the spot.
// The next kernel call where the end can be thrown raises it, so an end
// that a catch (...) swallowed is raised again; a process that swallows it
// again and again is ended on the spot: its thread is parked for good and
// never returns into load-module code.
//
// When the thread is done (`finish`), attach signals go out, every buffer
// it owns and every signal queued to it are freed, it leaves every waiter
// list, timer (those that would send to it too), hunt, attach and phantom,
// semaphores that lived in its stack leave the kernel's tables, and its
// identity answers as killed. No pointer into its stack survives: the only
// one the kernel ever keeps, the selection of a receive, lives exactly as
// long as the receive.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/internal.h"

namespace ose::detail {

namespace {

constexpr std::size_t kMinStack = 256 * 1024;

// Semaphores that lived in the ended process's stack are gone with it: the
// kernel drops what it keeps under their addresses, so a later frame at the
// same place is not taken for them. Their waiters are reported (they wait on
// nothing now).
void forget_stack_semaphores(Board::Impl& b, Proc* me) {
    if (me->stack_hi == 0) return;
    for (auto it = b.sem_waiters.begin(); it != b.sem_waiters.end();) {
        auto a = reinterpret_cast<std::uintptr_t>(it->first);
        if (a < me->stack_lo || a >= me->stack_hi) {
            ++it;
            continue;
        }
        std::string names;
        for (Proc* w : it->second) names += (names.empty() ? "" : ", ") + w->name;
        report(b, "process \"" + me->name +
                      "\" ended while processes waited on a semaphore in its stack: " + names);
        it = b.sem_waiters.erase(it);
    }
}

void note_stack(Proc* me) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* base = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) {
        me->stack_lo = reinterpret_cast<std::uintptr_t>(base);
        me->stack_hi = me->stack_lo + size;
    }
    pthread_attr_destroy(&attr);
}

// The kernel's side of a process's end; the thread touches nothing of the
// record after handing the token on.
void finish(Proc* me, bool parked) {
    Board::Impl& b = board_of(*me);
    me->dead = true;
    me->killed = true;
    unqueue(b, me);
    leave_waits(b, me);
    on_process_ended(b, me);
    free_owned(b, me);
    me->sem_debt.clear();
    forget_stack_semaphores(b, me);
    if (parked) {
        pthread_detach(me->thread);
        b.finished_threads.emplace_back(pthread_t{}, me->pid);
    } else {
        b.finished_threads.emplace_back(me->thread, me->pid);
    }
    Block* blk = find_block(b, me->bid);
    if (blk != nullptr && blk->dead) retire_block_pool(b, blk);
    if (!b.stopping && b.done_pred && b.done_pred()) {
        b.stopping = true;
        b.stop_reason = BoardEnd::done;
    }
    Proc* next = nullptr;
    if (me->return_to_set) next = me->return_to != 0 ? live_proc(b, me->return_to) : nullptr;
    if (next == nullptr && !(me->return_to_set && me->return_to == 0)) next = pick_next(b);
    b.running.store(next, std::memory_order_release);
    (next != nullptr ? next->wake : b.host_wake).post();
}

void* thread_main(void* arg) {
    Proc* me = static_cast<Proc*>(arg);
    set_self(me);
    note_stack(me);
    Board::Impl& b = board_of(*me);
    while (b.running.load(std::memory_order_acquire) != me) me->wake.wait();
    try {
        if (!me->killed) {
            if (me->body)
                me->body();
            else if (me->entry != nullptr)
                me->entry();
        }
    } catch (const ProcessKilled&) {
    } catch (const std::exception& e) {
        report(b, "process \"" + me->name + "\" ended by an exception: " + e.what());
    } catch (...) {
        report(b, "process \"" + me->name + "\" ended by an unknown exception");
    }
    finish(me, false);
    return nullptr;
}

}  // namespace

void end_on_the_spot(Proc& me, const char* why) {
    report(board_of(me), "process \"" + me.name + "\" ended on the spot: " + why);
    finish(&me, true);
    set_self(nullptr);
    for (;;) ::pause();  // never again into the code of the process
}

void leave_waits(Board::Impl& b, Proc* p) {
    if (p->timer != 0) cancel_timer(b, p->timer);
    p->timer = 0;
    if (p->wait == Wait::sem) {
        for (auto it = b.sem_waiters.begin(); it != b.sem_waiters.end(); ++it) {
            auto& waiters = it->second;
            auto w = std::find(waiters.begin(), waiters.end(), p);
            if (w == waiters.end()) continue;
            waiters.erase(w);
            ++it->first->value;  // the unit it was waiting for stays with the semaphore
            if (waiters.empty()) b.sem_waiters.erase(it);
            break;
        }
    }
    if (p->wait != Wait::none) p->wait_cancelled = true;
    p->wait = Wait::none;
    p->sel = nullptr;
    p->use_from = false;
}

void kill_other(Proc* me, Proc* victim) {
    if (victim->dead) return;
    Board::Impl& b = board_of(*victim);
    if (victim->type == OS_PHANTOM) {
        victim->dead = true;
        on_process_ended(b, victim);
        b.finished_threads.emplace_back(pthread_t{}, victim->pid);
        return;
    }
    if (victim->killed) return;  // its end is under way further up this chain
    victim->killed = true;
    unqueue(b, victim);
    leave_waits(b, victim);
    victim->return_to_set = true;
    victim->return_to = me != nullptr ? me->pid : 0;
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
            b.finished_threads.emplace_back(pthread_t{}, p->pid);
            report(b, "cannot create a host thread for process \"" + name +
                          "\": " + std::strerror(rc));
            return nullptr;
        }
        p->thread_started = true;
    }
    on_process_created(b, p);
    return p;
}

void join_finished(Board::Impl& b) {
    std::vector<std::pair<pthread_t, PROCESS>> done;
    done.swap(b.finished_threads);
    for (auto& [thread, pid] : done) {
        auto it = b.procs.find(pid);
        if (it == b.procs.end()) continue;
        Proc& p = *it->second;
        if (p.thread_started && thread != pthread_t{}) pthread_join(thread, nullptr);
        b.ended[pid] = EndedProc{p.bid, p.pri, p.type, p.has_exit_code, p.exit_code};
        b.procs.erase(it);
    }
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

}  // namespace ose::detail
