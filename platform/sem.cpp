// Counting semaphores. The value goes negative by the number of waiters.
#include <algorithm>
#include <exception>

#include "platform/internal.h"

namespace ose {

using namespace detail;

namespace {

// Adds a unit; the oldest waiter, if any, takes it. True when one was readied.
bool give_unit(Board::Impl& b, SEMAPHORE* sem) {
    ++sem->value;
    auto it = b.sem_waiters.find(sem);
    if (it == b.sem_waiters.end() || it->second.empty()) return false;
    Proc* p = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) b.sem_waiters.erase(it);
    make_ready(b, p);
    return true;
}

}  // namespace

SEMAPHORE* create_sem(OSSEMVAL initial) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    b.created_sems.push_back(std::make_unique<SEMAPHORE>(SEMAPHORE{initial}));
    return b.created_sems.back().get();
}

void wait_sem(SEMAPHORE* sem) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (sem == nullptr) {
        kernel_error(OSE_EUSED_NIL_POINTER);
        return;
    }
    poll_timers(me);
    if (sem->value > 0) {
        --sem->value;
        return;
    }
    if (me.killed) {  // an ending process cannot wait: it goes on without the unit
        refuse_wait(me);
        ++me.sem_debt[sem];
        return;
    }
    --sem->value;
    b.sem_waiters[sem].push_back(&me);
    me.wait = Wait::sem;
    me.wait_cancelled = false;
    // A kill takes us out of the list and gives the unit back (leave_waits);
    // where the end cannot be thrown we come back here without the unit.
    // Ended after the unit was granted but before this call returned it:
    // nobody will release it, so it goes to the next waiter. (A guard, not a
    // catch, so that the end can tell where it would go; see kill_point.)
    struct GrantedUnit {
        Board::Impl& b;
        Proc& me;
        SEMAPHORE* sem;
        int in_flight = std::uncaught_exceptions();
        ~GrantedUnit() {
            if (std::uncaught_exceptions() > in_flight && !me.wait_cancelled) give_unit(b, sem);
        }
    } granted{b, me, sem};
    while (me.wait == Wait::sem) block_self(me);
    if (me.wait_cancelled) {
        me.wait_cancelled = false;
        ++me.sem_debt[sem];
    }
}

void signal_sem(SEMAPHORE* sem) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (sem == nullptr) {
        kernel_error(OSE_EUSED_NIL_POINTER);
        return;
    }
    if (auto d = me.sem_debt.find(sem); d != me.sem_debt.end()) {
        if (--d->second == 0) me.sem_debt.erase(d);
        return;  // pays back a wait that returned without the unit
    }
    if (give_unit(b, sem)) maybe_preempt(me);
}

OSSEMVAL get_sem(SEMAPHORE* sem) {
    if (sem == nullptr) {
        kernel_error(OSE_EUSED_NIL_POINTER);
        return 0;
    }
    return sem->value;
}

void kill_sem(SEMAPHORE* sem) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (sem == nullptr) {
        kernel_error(OSE_EUSED_NIL_POINTER);
        return;
    }
    auto w = b.sem_waiters.find(sem);
    if (w != b.sem_waiters.end() && !w->second.empty()) {
        kernel_error(OSE_EBAD_PARAMETER);
        return;
    }
    if (w != b.sem_waiters.end()) b.sem_waiters.erase(w);
    auto it = std::find_if(b.created_sems.begin(), b.created_sems.end(),
                           [&](const auto& s) { return s.get() == sem; });
    if (it != b.created_sems.end()) b.created_sems.erase(it);
}

}  // namespace ose
