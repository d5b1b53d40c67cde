// Process threads: creation, the thread body, and ending a process by
// unwinding its thread from inside the kernel call it is in.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/internal.h"

namespace ose::detail {

namespace {

constexpr std::size_t kMinStack = 256 * 1024;

void finish(Proc* me) {
    Board::Impl& b = board_of(*me);
    me->dead = true;
    me->unwinding = true;
    unqueue(b, me);
    on_process_ended(b, me);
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
    set_self(me);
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

}  // namespace ose::detail
