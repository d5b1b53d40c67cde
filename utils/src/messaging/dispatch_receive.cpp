// Receiving with precedence for a priority list, without starving the rest.
#include <limits>

#include "utils/src/messaging/dispatcher.h"

namespace {

const ose::SIGSELECT kAnySignal[] = {0};

// Stops at the maximum, as signed overflow is undefined. With a run limit of 0 nothing resets
// priorityRun, so it can keep growing.
void countUp(std::int32_t& counter) {
    if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
}

}  // namespace

void Dispatcher::initReceive(int yieldPeriodArg, int priorityRunLimitArg) {
    yieldPeriod = yieldPeriodArg;
    priorityRunLimit = priorityRunLimitArg;
}

void Dispatcher::yieldWhenDue() {
    const std::int32_t calls = receiveCount;
    countUp(receiveCount);
    // Compares the count from before this call: with a period of 10 the twelfth call sees 11,
    // yields and starts again at 0.
    if (calls > yieldPeriod) {
        receiveCount = 0;
        // Re-applying our own priority lets its other ready processes run.
        ose::set_pri(ose::get_pri(ose::current_process()));
    }
}

ose::SIGNAL* Dispatcher::take(const ose::SIGSELECT* priority, const ose::SIGSELECT* general,
                              bool forever, std::uint32_t timeoutMs) {
    if (general == nullptr) general = kAnySignal;
    yieldWhenDue();
    // The run starts at 0 and the test is <=, so a limit of 1 lets two priority signals through
    // before a turn is skipped.
    if (priority != nullptr && (priorityRunLimit == 0 || priorityRun <= priorityRunLimit)) {
        if (ose::SIGNAL* sig = ose::receive_w_tmo(0, priority)) {
            countUp(priorityRun);
            return sig;
        }
    }
    ose::SIGNAL* sig = ose::receive_w_tmo(0, general);
    if (sig == nullptr) {
        if (!forever && timeoutMs == 0) return nullptr;
        // Waiting lets other processes run anyway, so the count towards the next yield restarts.
        receiveCount = 0;
        sig = forever ? ose::receive(general) : ose::receive_w_tmo(timeoutMs, general);
        if (sig == nullptr) return nullptr;
    }
    if (priorityRunLimit != 0 && priority != nullptr) {
        // The general list may also deliver a priority signal; that extends the run, and only a
        // different signal ends it.
        if (dispatch_selectMatches(priority, sig->sig_no)) {
            countUp(priorityRun);
        } else {
            priorityRun = 0;
        }
    }
    return sig;
}

ose::SIGNAL* Dispatcher::receive(const ose::SIGSELECT* priority, const ose::SIGSELECT* general) {
    return take(priority, general, true, 0);
}

ose::SIGNAL* Dispatcher::receive_w_tmo(std::uint32_t timeoutMs, const ose::SIGSELECT* priority,
                                       const ose::SIGSELECT* general) {
    return take(priority, general, false, timeoutMs);
}
