// Helpers shared by the event tests: a board with the memory manager where
// the test process plays the VUDE process, and a capturing event manager.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loadmod/src/core/definitions.h"
#include "loadmod/src/events/delivery.h"
#include "loadmod/src/events/record.h"
#include "loadmod/src/events/filter_model.h"
#include "loadmod/src/memory/heap_testing.h"
#include "loadmod/src/core/vude_state.h"
#include "platform/kernel.h"

namespace evttest {

// Received event signals and credit requests, in arrival order.
struct Capture {
    std::mutex m;
    std::vector<std::vector<std::uint8_t>> events;
    std::vector<std::size_t> requests_after;  // events seen when each 0x1828 came
    bool grant = true;                        // answer 0x1828 at once

    std::size_t event_count() {
        std::lock_guard lock(m);
        return events.size();
    }
};

// A process that keeps every 0x505 it gets and answers (or holds) 0x1828.
inline ose::PROCESS spawn_capture(ose::Kernel& k, const std::string& name,
                                  std::shared_ptr<Capture> c, ose::OSPRIORITY pri = 12) {
    return k.spawn(
        name,
        [c] {
            static const ose::SIGSELECT any[] = {0};
            std::vector<ose::SIGNAL*> held;
            for (;;) {
                ose::SIGNAL* sig = ose::receive(any);
                if (sig == nullptr) return;
                if (sig->sig_no == EVT_SIGNAL) {
                    auto* p = reinterpret_cast<std::uint8_t*>(sig);
                    std::lock_guard lock(c->m);
                    c->events.emplace_back(p, p + ose::sigsize(&sig));
                } else if (sig->sig_no == EVT_FC_REQUEST) {
                    bool grant;
                    {
                        std::lock_guard lock(c->m);
                        c->requests_after.push_back(c->events.size());
                        grant = c->grant;
                    }
                    sig->sig_no = EVT_FC_GRANT;
                    if (grant) {
                        ose::send(&sig, ose::sender(&sig));
                        continue;
                    }
                }
                ose::free_buf(&sig);
            }
        },
        pri);
}

// Runs `body` as the VUDE process of a board with the memory manager;
// `setup` may add peers.
inline ose::HarnessResult run(std::function<void()> body,
                              std::function<void(ose::Kernel&)> setup = nullptr) {
    heaptest::Board b;
    ose::HarnessOptions opt;
    opt.setup = [&b, setup](ose::Kernel& k) {
        peers::OseMmsOptions mo;
        mo.capacity = std::size_t{64} << 20;
        b.mms = peers::start_ose_mms(k, mo).state;
        if (setup) setup(k);
    };
    evt_delivery_reset();
    master_profile_list = nullptr;
    vude_disable_format_pacing = false;
    return ose::run_process(
        [body] {
            heaptest::become_vude();
            vude_pid = ose::current_process();
            body();
        },
        opt);
}

// Sets every readiness condition with `evtmgr` as the event manager.
inline void make_ready(ose::PROCESS evtmgr) {
    filter_tables_replayed = true;
    events_registered = true;
    default_filters_created = true;
    vude_evtmgr_pid = evtmgr;
}

// Starts `body` as a process of the caller's block.
inline ose::PROCESS start_worker(const std::string& name, std::function<void()> body,
                                 ose::OSPRIORITY pri = 16) {
    ose::PROCESS pid = ose::create_process_fn(name, std::move(body), pri);
    ose::start(pid);
    return pid;
}

}  // namespace evttest
