// What the filter benchmarks share: the four default profiles built directly,
// and a clock of the calling thread's CPU time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

#include "loadmod/src/events/filter_model.h"

namespace bench {

// The default profiles with their two rules each, numbered from `first`;
// null when a name cannot be had. Unnamed keys compare equal, so without
// the load module's heap the profiles would collapse into one.
inline FilterProfileMap* default_profiles(std::uint32_t first) {
    struct Def {
        const char* name;
        std::uint32_t reject_number, reject_level, accept_number;
    };
    const Def defs[] = {{"defaultSyslog", 90, 7, 100},
                        {"defaultTrapd", 90, 4, 100},
                        {"defaultLog", 90, 7, 100},
                        {"defaultFile", 130, 4, 200}};
    auto* map = new FilterProfileMap;
    std::uint32_t number = first;
    for (const Def& d : defs) {
        smf_NamedIndex_t key;
        if (!key.setName(d.name)) {
            delete map;
            return nullptr;
        }
        key.index = number++;
        auto [it, ok] = map->try_emplace(key, key);
        auto* reject = new FilterRule(static_cast<int>(d.reject_number), FILTER_REJECT);
        reject->criteria = FILTER_CRIT_LEVEL;
        reject->level = d.reject_level;
        auto* accept = new FilterRule(static_cast<int>(d.accept_number), FILTER_ACCEPT);
        accept->matchAll = true;
        it->second.add_rule(accept);
        it->second.add_rule(reject);
    }
    return map;
}

// CPU time of the calling thread: the board's other host threads and a
// loaded machine do not count against the loops.
struct thread_clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<thread_clock, duration>;
    static time_point now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec));
    }
};

}  // namespace bench
