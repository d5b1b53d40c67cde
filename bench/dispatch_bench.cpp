// dispatch_DispatchSignal on a map of 25 signal numbers against calling the
// handler directly, measured side by side in batches.
//
// DispatchVsDirect reports `ratio` = time through the dispatcher / time of the
// direct call (report only, no goal yet).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "loadmod/src/memory/heap_service.h"
#include "peers/ose_mms/ose_mms.h"
#include "platform/kernel.h"
#include "utils/src/messaging/dispatch.h"

namespace {

constexpr int kKeys = 25;
constexpr int kBatch = 1000;

int handler(ose::SIGNAL* sig, std::uintptr_t context) {
    benchmark::DoNotOptimize(sig);
    return context == 1 ? 1 : 0;
}

// Keeps the direct call an indirect call, as the dispatcher's is.
dispatch_handler_t volatile g_direct = handler;

void DispatchVsDirect(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    void* d = nullptr;
    dispatch_Init(&d);
    std::vector<dispatch_map_s> rows;
    for (int i = 0; i < kKeys; ++i)
        rows.push_back({static_cast<std::uint32_t>(100 + i * 7), handler});
    std::uint32_t id = 0;
    dispatch_Register(d, rows.data(), kKeys, &id, 0);
    ose::SIGNAL* sig = ose::alloc(16, rows[kKeys / 2].sigNo);

    clock::duration viaDispatcher{}, direct{};
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int i = 0; i < kBatch; ++i) {
            unsigned char taken = 0;
            benchmark::DoNotOptimize(dispatch_DispatchSignal(d, sig, &taken));
        }
        auto t1 = clock::now();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(g_direct(sig, 0));
        auto t2 = clock::now();
        viaDispatcher += t1 - t0;
        direct += t2 - t1;
    }
    state.counters["ratio"] = static_cast<double>(viaDispatcher.count()) /
                              static_cast<double>(direct.count() > 0 ? direct.count() : 1);
    state.counters["dispatch_ns"] =
        std::chrono::duration<double, std::nano>(viaDispatcher).count() /
        static_cast<double>(state.iterations() * kBatch);
    ose::free_buf(&sig);
    dispatch_Cleanup(d);
}
BENCHMARK(DispatchVsDirect);

}  // namespace

// The dispatcher needs a process with the load module's heap.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ose::HarnessOptions options;
    options.setup = [](ose::Kernel& k) { peers::start_ose_mms(k); };
    ose::HarnessResult r = ose::run_process(
        [] {
            init_system_zep_heap();
            benchmark::RunSpecifiedBenchmarks();
        },
        options);
    benchmark::Shutdown();
    return r.body_finished ? 0 : 1;
}
