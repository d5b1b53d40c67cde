// Time: board time in microseconds (virtual or real), ticks, the calendar,
// and timers that wake a process or send a held signal.
#include <limits>

#include "platform/internal.h"

namespace ose::detail {

namespace {

// Polls in a row, with no other process ready, that take one tick of
// virtual time.
constexpr std::uint32_t kIdlePollsPerTick = 64;

}  // namespace

std::uint64_t add_timer(Board::Impl& b, std::uint64_t due_us, Timer t) {
    t.id = b.next_timer_id++;
    b.timers[{due_us, t.id}] = t;
    b.timer_due[t.id] = due_us;
    return t.id;
}

bool cancel_timer(Board::Impl& b, std::uint64_t id) {
    auto it = b.timer_due.find(id);
    if (it == b.timer_due.end()) return false;
    auto t = b.timers.find({it->second, id});
    if (t != b.timers.end()) {
        if (t->second.sig != nullptr) pool_free(b, t->second.sig);
        b.timers.erase(t);
    }
    b.timer_due.erase(it);
    return true;
}

void drop_timers_to(Board::Impl& b, PROCESS pid) {
    for (auto it = b.timers.begin(); it != b.timers.end();) {
        if (it->second.sig == nullptr || it->second.to != pid) {
            ++it;
            continue;
        }
        pool_free(b, it->second.sig);
        b.timer_due.erase(it->second.id);
        it = b.timers.erase(it);
    }
}

bool fire_due_timers(Board::Impl& b) {
    bool fired = false;
    std::uint64_t now = now_us(b);
    while (!b.timers.empty() && b.timers.begin()->first.first <= now) {
        Timer t = b.timers.begin()->second;
        b.timers.erase(b.timers.begin());
        b.timer_due.erase(t.id);
        fired = true;
        if (t.wake != nullptr) {
            Proc* p = t.wake;
            if (!p->dead && p->timer == t.id) {
                p->timer = 0;
                p->timed_out = true;
                make_ready(b, p);
            }
        } else if (t.sig != nullptr) {
            deliver(b, t.sig, t.from, t.to);
        }
    }
    return fired;
}

void idle_poll(Proc& me) {
    Board::Impl& b = board_of(me);
    if (!b.config.virtual_clock || me.killed) return;  // real time passes by itself
    for (auto& [pri, q] : b.ready)
        if (!q.empty()) return;  // someone else can use the CPU
    // Only pollers are ready: spinning takes time, as it would on a real
    // clock. A few polls in a row are free, so that one poll never waits.
    if (++b.idle_polls < kIdlePollsPerTick) return;
    b.idle_polls = 0;
    if (b.holding) {
        // The clock stands still while the host waits for the world outside:
        // the pollers wait with it instead of spinning.
        b.pollers_parked = true;
        park_for_host(me, false);
        return;
    }
    b.now_virtual += kernel_of(me).config.tick_us;
    if (b.deadline_us != 0 && b.now_virtual >= b.deadline_us) {
        request_board_stop(b, BoardEnd::timed_out);
        yield_self(me);  // the host ends the run
        return;
    }
    if (fire_due_timers(b)) maybe_preempt(me);
}

void poll_timers(Proc& me) {
    Board::Impl& b = board_of(me);
    // The host was woken (Board::wake): a process that polls without ever
    // switching must still give it its turn.
    if (b.host_called.load()) park_for_host(me, true);
    if (b.config.virtual_clock || b.timers.empty()) return;
    if (b.timers.begin()->first.first > now_us(b)) return;
    fire_due_timers(b);
    maybe_preempt(me);
}

namespace {

std::uint64_t calendar_us(Board::Impl& b) {
    return b.start_calendar_us + now_us(b);
}

// Takes *sig into the kernel's keeping for a timer; null after an error.
BufHdr* hold(Proc& me, SIGNAL** sig) {
    if (sig == nullptr) {
        kernel_error(OSE_EUSED_NIL_POINTER);
        return nullptr;
    }
    BufHdr* h = owned_header(me, *sig);
    if (h == nullptr) return nullptr;
    *sig = nullptr;
    set_owner(board_of(me), h, 0);
    h->state = BufState::held;
    return h;
}

}  // namespace

}  // namespace ose::detail

namespace ose {

using namespace detail;

void delay(OSTIME ms) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    poll_timers(me);
    if (me.killed) {  // an ending process does not wait
        refuse_wait(me);
        return;
    }
    Timer t;
    t.wake = &me;
    me.timed_out = false;
    me.timer = add_timer(b, now_us(b) + std::uint64_t{ms} * 1000, t);
    me.wait = Wait::delay;
    while (!me.timed_out && !me.killed) block_self(me);
    if (me.timer != 0) cancel_timer(b, me.timer);
    me.timer = 0;
    me.timed_out = false;
    me.wait = Wait::none;
}

OSTICK get_ticks() {
    Proc& me = self();
    return static_cast<OSTICK>(now_us(board_of(me)) / kernel_of(me).config.tick_us);
}

OSTICK system_tick() {
    return self().kernel->impl().config.tick_us;
}

OSTICK get_systime(OSTICK* micros) {
    Proc& me = self();
    std::uint64_t now = now_us(board_of(me));
    std::uint64_t tick = kernel_of(me).config.tick_us;
    if (micros != nullptr) *micros = static_cast<OSTICK>(now % tick);
    return static_cast<OSTICK>(now / tick);
}

std::time_t time(std::time_t* out) {
    Proc& me = self();
    auto secs = static_cast<std::time_t>(calendar_us(board_of(me)) / 1000000);
    if (out != nullptr) *out = secs;
    return secs;
}

void rtc_get_time(TimePair* now) {
    Proc& me = self();
    std::uint64_t us = calendar_us(board_of(me));
    if (now == nullptr) return;
    now->seconds = static_cast<std::uint32_t>(us / 1000000);
    now->micros = static_cast<std::uint32_t>(us % 1000000);
}

OSBOOLEAN localtime(std::time_t seconds, std::tm* out) {
    if (out == nullptr) return false;
    return ::localtime_r(&seconds, out) != nullptr;
}

OSATTREF rtc_request_alarm(SIGNAL** sig, std::uint32_t at_seconds) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    BufHdr* h = hold(me, sig);
    if (h == nullptr) return 0;
    std::uint64_t at = std::uint64_t{at_seconds} * 1000000;
    std::uint64_t cal = calendar_us(b);
    Timer t;
    t.sig = h;
    t.to = me.pid;
    t.from = me.pid;
    return add_timer(b, now_us(b) + (at > cal ? at - cal : 0), t);
}

void rtc_cancel_alarm(OSATTREF* ref) {
    Proc& me = self();
    if (ref == nullptr) return;
    cancel_timer(board_of(me), *ref);
    *ref = 0;
}

OSATTREF fRequestTmo(SIGNAL** sig, OSTIME ms, PROCESS to) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (find_proc(b, to) == nullptr && !ended_proc(b, to)) {
        kernel_error(OSE_EILLEGAL_PROCESS_ID, to);
        return 0;
    }
    BufHdr* h = hold(me, sig);
    if (h == nullptr) return 0;
    Timer t;
    t.sig = h;
    t.to = to;
    t.from = me.pid;
    return add_timer(b, now_us(b) + std::uint64_t{ms} * 1000, t);
}

void fCancelTmo(OSATTREF* ref) {
    rtc_cancel_alarm(ref);
}

}  // namespace ose
