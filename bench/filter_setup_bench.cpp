// filter_event with the four default profiles as the filter set-up creates
// them on a whole board (the load module run as the application manager,
// seeding them through the broker), against the same profiles built by hand
// as the events benchmark builds them, side by side in one run.
//
// The hand-built profiles are made by a process of the load module: profile
// keys take their names from the load module's heap, and a process without
// one (the tester) would get unnamed keys, which all compare equal and so
// collapse the four profiles into one holding all eight rules.
//
// SetUpProfilesVsHandBuilt reports `setup_ns` and `hand_ns` per event and
// `ratio` = setup time / hand-built time, in thread CPU time; goal: ratio at
// most 1.05. The board's start to readiness is reported once on standard
// error (virtual and host time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "bench/default_profiles.h"
#include "loadmod/src/events/filter_model.h"
#include "loadmod/src/events/record.h"
#include "tests/e2e/lm_board.h"

namespace {

constexpr int kBatch = 1000;

using bench::thread_clock;

FilterProfileMap* g_setup = nullptr;  // the set-up's profiles
FilterProfileMap* g_hand = nullptr;

// The hand-built profiles are made by a process of the load module's block,
// which has the load module's heap (profile keys and rules take their names
// from it). That process stays until they are deleted: the heap takes back
// what a process owned when it ends.
bool g_built = false;
bool g_release = false;
bool g_deleted = false;

void build_hand_profiles(ose::PROCESS lm_block) {
    const ose::PROCESS worker = ose::create_process_fn(
        "filter_bench_worker",
        [] {
            g_hand = bench::default_profiles(1);
            g_built = true;
            while (!g_release) ose::delay(5);
            delete g_hand;
            g_hand = nullptr;
            g_deleted = true;
        },
        20, lm_block);
    ose::start(worker);
    for (int i = 0; i < 200 && !g_built; ++i) ose::delay(5);
}

void delete_hand_profiles() {
    g_release = true;
    for (int i = 0; i < 200 && !g_deleted; ++i) ose::delay(5);
}

// Four profiles, each under its own name with its two rules.
bool four_default_profiles(const FilterProfileMap* map) {
    if (map == nullptr || map->size() != 4) return false;
    for (const auto& [key, profile] : *map) {
        if (key.name() == nullptr || profile.rules.size() != 2) return false;
    }
    return true;
}

thread_clock::duration filter_batch(FilterProfileMap* profiles,
                                    const std::vector<evt_Basic>& events) {
    master_profile_list = profiles;
    const auto t0 = thread_clock::now();
    for (int i = 0; i < kBatch; ++i) {
        const evt_Basic& e = events[static_cast<std::size_t>(i) & 63];
        std::uint64_t mask = 0;
        benchmark::DoNotOptimize(filter_event(e.event_id, e.subscriber, e.realm, e.severity, mask));
        benchmark::DoNotOptimize(mask);
    }
    return thread_clock::now() - t0;
}

void SetUpProfilesVsHandBuilt(benchmark::State& state) {
    std::vector<evt_Basic> events(64);
    for (std::size_t i = 0; i < events.size(); ++i) {
        events[i].event_id = static_cast<std::uint32_t>(((i & 1) != 0 ? 0x290000 : 0x20000) + i);
        events[i].subscriber = static_cast<std::uint8_t>(i);
        events[i].realm = static_cast<std::uint8_t>(i >> 2);
        events[i].severity = static_cast<std::uint32_t>(i % 8);
    }
    thread_clock::duration setup{}, hand{};
    for (auto _ : state) {
        hand += filter_batch(g_hand, events);
        setup += filter_batch(g_setup, events);
    }
    master_profile_list = g_setup;
    const double n = static_cast<double>(state.iterations()) * kBatch;
    state.counters["setup_ns"] = std::chrono::duration<double, std::nano>(setup).count() / n;
    state.counters["hand_ns"] = std::chrono::duration<double, std::nano>(hand).count() / n;
    state.counters["ratio"] = static_cast<double>(setup.count()) /
                              static_cast<double>(hand.count() > 0 ? hand.count() : 1);
}
BENCHMARK(SetUpProfilesVsHandBuilt);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    host::LoadOptions lo = e2e::shell_mode();
    lo.overrides.emplace_back("OSE_LM_IDENTITY", "appMgr");
    const auto host_start = std::chrono::steady_clock::now();
    e2e::LmBoard b(lo);
    bool measured = false;
    bool ok = b.drive([&] {
        auto& log = *b.peers().event_mgr.log;
        for (int i = 0; i < 2000 && log.count() == 0; ++i) ose::delay(5);
        if (log.count() == 0 || !four_default_profiles(master_profile_list)) {
            std::fprintf(stderr, "the board never became ready with the four default profiles\n");
            return;
        }
        const double host_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - host_start)
                .count();
        const double board_ms = static_cast<double>(ose::get_ticks()) *
                                static_cast<double>(ose::system_tick()) / 1000.0;
        std::fprintf(stderr,
                     "board start to readiness: %.1f ms on the board's clock, %.1f ms host "
                     "(loading included)\n",
                     board_ms, host_ms);
        g_setup = master_profile_list;
        const ose::PROCESS lm_block = ose::get_bid(e2e::find("vude"));
        build_hand_profiles(lm_block);
        if (four_default_profiles(g_hand)) {
            benchmark::RunSpecifiedBenchmarks();
            measured = true;
        } else {
            std::fprintf(stderr, "the hand-built profiles are not four profiles of two rules\n");
        }
        master_profile_list = g_setup;
        delete_hand_profiles();
    });
    benchmark::Shutdown();
    return ok && measured ? 0 : 1;
}
