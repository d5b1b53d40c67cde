// Events: the rate from a generating process to the event manager peer on
// the same kernel, and filter_event against a loop that only reads the
// event's fields, with the four default profiles of the filter set-up.
//
// EventsToManager reports `events_per_s` (report only).
// FilterEventVsRead reports `filter_ns` per event and `ratio` = filter time /
// read-only time, both in thread CPU time; goal: filter_ns under 100.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

#include "bench/default_profiles.h"
#include "loadmod/src/core/vude_state.h"
#include "loadmod/src/events/delivery.h"
#include "loadmod/src/events/filter_model.h"
#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/register.h"
#include "loadmod/src/events/units.h"
#include "loadmod/src/memory/heap_service.h"
#include "peers/event_mgr/event_mgr.h"
#include "peers/ose_mms/ose_mms.h"
#include "platform/kernel.h"

namespace {

peers::EventMgr g_em;
peers::SysLogger g_logger;

constexpr int kBatch = 1000;

void EventsToManager(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    master_profile_list = nullptr;
    const std::size_t before = g_em.log->count();
    clock::duration spent{};
    std::int64_t sent = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int i = 0; i < kBatch; ++i) {
            sent += genevent(&amcpevt_process_created, i, "bench", 0x1000, 8192, 20, 0, 0x10005, 0,
                             0x10007);
        }
        spent += clock::now() - t0;
    }
    if (g_em.log->count() - before != static_cast<std::size_t>(sent)) {
        state.SkipWithError("events were lost");
    }
    state.counters["events_per_s"] =
        static_cast<double>(sent) / std::chrono::duration<double>(spent).count();
}
BENCHMARK(EventsToManager);

using bench::thread_clock;

void FilterEventVsRead(benchmark::State& state) {
    using clock = thread_clock;
    master_profile_list = bench::default_profiles(0);
    if (master_profile_list == nullptr || master_profile_list->size() != 4) {
        delete master_profile_list;
        master_profile_list = nullptr;
        state.SkipWithError("the four default profiles could not be built");
        return;
    }
    // Events of every severity from both components.
    std::vector<evt_Basic> events(64);
    for (std::size_t i = 0; i < events.size(); ++i) {
        events[i].event_id = static_cast<std::uint32_t>(((i & 1) != 0 ? 0x290000 : 0x20000) + i);
        events[i].subscriber = static_cast<std::uint8_t>(i);
        events[i].realm = static_cast<std::uint8_t>(i >> 2);
        events[i].severity = static_cast<std::uint32_t>(i % 8);
    }
    clock::duration filtering{}, reading{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int i = 0; i < kBatch; ++i) {
            const evt_Basic& e = events[static_cast<std::size_t>(i) & 63];
            std::uint64_t mask = 0;
            benchmark::DoNotOptimize(
                filter_event(e.event_id, e.subscriber, e.realm, e.severity, mask));
            benchmark::DoNotOptimize(mask);
        }
        const auto t1 = clock::now();
        for (int i = 0; i < kBatch; ++i) {
            const evt_Basic& e = events[static_cast<std::size_t>(i) & 63];
            std::uint64_t sum = e.event_id + e.subscriber + e.realm + e.severity;
            benchmark::DoNotOptimize(sum);
        }
        reading += clock::now() - t1;
        filtering += t1 - t0;
    }
    const double n = static_cast<double>(state.iterations()) * kBatch;
    state.counters["filter_ns"] = std::chrono::duration<double, std::nano>(filtering).count() / n;
    state.counters["read_ns"] = std::chrono::duration<double, std::nano>(reading).count() / n;
    state.counters["ratio"] = static_cast<double>(filtering.count()) /
                              static_cast<double>(reading.count() > 0 ? reading.count() : 1);
    master_profile_list = nullptr;
}
BENCHMARK(FilterEventVsRead);

}  // namespace

// The benchmarks run in a process of the load module (the heap, a VUDE);
// the peers run beside it and the load module is made ready at once.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ose::HarnessOptions options;
    options.setup = [](ose::Kernel& k) {
        peers::start_ose_mms(k);
        g_logger = peers::start_sys_logger(k);
        g_em = peers::start_event_mgr(k, g_logger.formats);
        g_em.log->keep_last(16);
    };
    ose::HarnessResult r = ose::run_process(
        [] {
            init_system_zep_heap();
            vude_pid = ose::current_process();
            vude_register_event(g_logger.pid, &amcpevt_process_created);
            filter_tables_replayed = true;
            events_registered = true;
            default_filters_created = true;
            vude_evtmgr_pid = g_em.pid;
            vude_pid = 0;  // the benchmark generates as any process would
            benchmark::RunSpecifiedBenchmarks();
        },
        options);
    benchmark::Shutdown();
    return r.body_finished ? 0 : 1;
}
