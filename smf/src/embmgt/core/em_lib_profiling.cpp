// Start-up profiling: how long each replay and each replayed row took.
#include <new>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "smf/src/embmgt/core/em_lib.h"

// Supplies the library's clock and times replayed rows with it. recordRowStart stores the arrival
// time under the request's id in rowDurations_; printRowDuration later finds that entry, reports
// the time passed and removes it. A request without an entry is passed over silently.
em_TimeVal em_now() {
    ose::OSTICK micros = 0;
    const ose::OSTICK ticks = ose::get_systime(&micros);
    // Widened before multiplying: 32 bits of microseconds would wrap after about 71 minutes.
    const std::uint64_t total = std::uint64_t{ticks} * ose::system_tick() + micros;
    return {static_cast<std::uint32_t>(total / 1000000),
            static_cast<std::uint32_t>(total % 1000000)};
}

void embmgt_TimeDiff(const em_TimeVal* start, const em_TimeVal* end, em_TimeVal* diff) {
    if (start == nullptr || end == nullptr || diff == nullptr) return;
    const std::int64_t us = (std::int64_t{end->sec} * 1000000 + end->usec) -
                            (std::int64_t{start->sec} * 1000000 + start->usec);
    // An end before the start gives zero instead of a huge unsigned value.
    const std::uint64_t u = us < 0 ? 0 : static_cast<std::uint64_t>(us);
    diff->sec = static_cast<std::uint32_t>(u / 1000000);
    diff->usec = static_cast<std::uint32_t>(u % 1000000);
}

void em_Lib::recordRowStart(std::uint32_t reqId) {
    const em_TimeVal now = em_now();
    try {
        rowDurations_.push_back({reqId, now.sec, now.usec});
    } catch (const std::bad_alloc&) {
        // The row is simply not timed.
    }
}

void em_Lib::printRowDuration(std::uint32_t reqId, std::uint32_t tableIndex, smf_err result) {
    // The table will answer later, so the entry stays and the time runs on until the final result.
    if (result == SMF_ERR_DEFERRED) return;
    for (auto it = rowDurations_.begin(); it != rowDurations_.end(); ++it) {
        if (it->reqId != reqId) continue;
        const em_TimeVal start{it->sec, it->usec}, end = em_now();
        em_TimeVal d{};
        embmgt_TimeDiff(&start, &end, &d);
        genevent(&embmgtevt_row_replay_duration, name_, tableName(tableIndex), d.sec, d.usec, "");
        rowDurations_.erase(it);
        return;
    }
}
