// The host side of a board run: advances the clock while no process is
// ready, fires timers, and tells why the run ended. A holding run (the host
// waits for something outside the board) never ends for idleness: with
// nothing to do the host sleeps until the next timer is due (real clock) or
// it is woken, and the virtual clock stands still.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "platform/internal.h"

namespace ose::detail {

// A steady clock, so changes to the wall clock neither fire timers early nor hold them back.
std::uint64_t host_clock_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The first reason wins; later requests change nothing until run_board clears the flag.
void request_board_stop(Board::Impl& b, BoardEnd why) {
    if (b.stopping) return;
    b.stopping = true;
    b.stop_reason = why;
}

BoardEnd run_board(Board::Impl& b, std::uint64_t limit_ms, const std::function<bool()>& done,
                   bool hold) {
    if (b.in_run) throw std::logic_error("ose: Board::run is already running");
    b.in_run = true;
    b.holding = hold;
    b.pollers_parked = false;
    b.stopping = false;
    b.stop_requested = false;
    b.done_pred = done;
    // Zero stands for no limit; otherwise milliseconds become microseconds from now, so 5000 adds
    // 5,000,000.
    b.deadline_us = limit_ms != 0 ? now_us(b) + limit_ms * 1000 : 0;
    BoardEnd end = BoardEnd::idle;
    for (;;) {
        join_finished(b);
        b.host_called = false;
        if (b.stop_requested.load()) {
            end = BoardEnd::idle;
            break;
        }
        if (b.stopping) {
            end = b.stop_reason;
            break;
        }
        // Tested only while the host has the token, so a process that runs on without giving it up
        // delays the end.
        if (done && done()) {
            end = BoardEnd::done;
            break;
        }
        if (b.pollers_parked) {
            b.pollers_parked = false;
            b.host_wake.wait();
            continue;
        }
        if (Proc* next = pick_next(b)) {
            // Returns only when the token is back with the host; each pass then repeats the stop
            // and done checks before picking again.
            switch_to(b, nullptr, next);
            continue;
        }
        if (fire_due_timers(b)) continue;
        if (b.timers.empty() && hold) {
            b.host_wake.wait();
            continue;
        }
        if (b.timers.empty()) {
            std::string waiting;
            for (auto& [pid, p] : b.procs)
                if (!p->dead && p->type != OS_PHANTOM)
                    waiting += (waiting.empty() ? "" : ", ") + p->name;
            // Only the virtual clock can call this a deadlock, and only if live processes remain;
            // otherwise the run is merely idle.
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
        // A timer due exactly at the deadline is not cut off here: the clock moves to it, and
        // pick_next then reports the timeout.
        if (b.deadline_us != 0 && due > b.deadline_us) {
            if (b.config.virtual_clock) {
                b.now_virtual = b.deadline_us;
                end = BoardEnd::timed_out;
                break;
            }
            // On the real clock the sleep is shortened, so the host wakes at the deadline and not
            // at the later timer.
            due = b.deadline_us;
        }
        if (b.config.virtual_clock) {
            if (hold) {
                b.host_wake.wait();
                continue;
            }
            // Jumps straight to the next timer, which the next pass fires; max keeps the clock
            // from going back if that timer is already overdue.
            b.now_virtual = std::max(b.now_virtual, due);
            continue;
        }
        std::uint64_t now = now_us(b);
        if (b.deadline_us != 0 && now >= b.deadline_us) {
            end = BoardEnd::timed_out;
            break;
        }
        if (due > now) {
            // The gap is in microseconds and the clock in nanoseconds: a timer 2500 ahead adds
            // 2,500,000. The sum is then split into seconds and the rest.
            std::uint64_t until = host_clock_ns() + (due - now) * 1000;
            timespec ts{static_cast<time_t>(until / 1000000000),
                        static_cast<long>(until % 1000000000)};
            b.host_wake.wait_until(ts);
        }
    }
    // Drops the caller's predicate, which may refer to things that do not outlive this call.
    b.done_pred = nullptr;
    b.holding = false;
    b.in_run = false;
    return end;
}

// Board time in microseconds: the stored virtual value, or the real time passed since
// real_start_ns.
std::uint64_t now_us(Board::Impl& b) {
    if (b.config.virtual_clock) return b.now_virtual;
    return (host_clock_ns() - b.real_start_ns) / 1000;
}

}  // namespace ose::detail
