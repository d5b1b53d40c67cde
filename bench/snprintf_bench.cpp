// lm::snprintf against the host's snprintf on a mix of everyday formats
// (integers, hex, short strings, one double), measured side by side.
//
// SnprintfVsHost alternates batches of the two inside one benchmark and
// reports `ratio` = host time / our time (goal: at least 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "utils/src/format/format.h"

namespace {

// Both sides of every comparison run the same number of mixes, so changing this scales the
// absolute times but not the balance between the formatters.
constexpr int kRounds = 16;  // mixes per timed batch, so the clock costs little

// The formatter is a template argument, so both sides run identical calls. The returned lengths
// are summed to give the caller one value that depends on every call.
template <int (*Print)(char*, std::size_t, const char*, ...)>
int mix(char* buf, std::size_t size, int i) {
    int n = 0;
    n += Print(buf, size, "%d", i);
    n += Print(buf, size, "pid=%u count=%d", 0x10004u + i, -i);
    n += Print(buf, size, "0x%08x", 0xdead0000u + i);
    n += Print(buf, size, "%-12s|%5d", "vude", i);
    n += Print(buf, size, "%s:%d.%d", "modpak", 255, i & 7);
    n += Print(buf, size, "%x %X", i, i * 31);
    n += Print(buf, size, "error %d in %s (%s)", i, "heap_extend", "no memory");
    n += Print(buf, size, "ratio %.2f", i * 0.37);
    return n;
}

// Consecutive values vary the digits: base 5 formats 5 to 20. The size 64 must match the callers'
// buffers; the longest line, the "error" one, needs at most 44 characters, so nothing is
// truncated.
template <int (*Print)(char*, std::size_t, const char*, ...)>
int batch(char* buf, int base) {
    int n = 0;
    for (int r = 0; r < kRounds; ++r) n += mix<Print>(buf, 64, base + r);
    return n;
}

// The attribute has the compiler check arguments against the format. It sits on a separate
// declaration because GCC does not accept it there on a definition.
int host_snprintf(char* buf, std::size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int host_snprintf(char* buf, std::size_t size, const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}

void SnprintfOurs(benchmark::State& state) {
    char buf[64];
    int i = 0;
    for (auto _ : state) {
        // DoNotOptimize keeps the summed length alive and ClobberMemory makes the writes to buf
        // count as observed, so the formatting cannot be dropped as dead work.
        benchmark::DoNotOptimize(batch<lm::snprintf>(buf, i++));
        benchmark::ClobberMemory();
    }
}

void SnprintfHost(benchmark::State& state) {
    char buf[64];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(batch<host_snprintf>(buf, i++));
        benchmark::ClobberMemory();
    }
}

void SnprintfVsHost(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    char buf[64];
    clock::duration t_ours{}, t_host{};
    int i = 0;
    for (auto _ : state) {
        // Three clock readings bound two adjacent intervals. Both batches get the same i, which
        // advances only after the second, so they format equal values.
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(batch<lm::snprintf>(buf, i));
        benchmark::ClobberMemory();
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(batch<host_snprintf>(buf, i));
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        t_ours += t1 - t0;
        t_host += t2 - t1;
        ++i;
    }
    // The ratio comes from the summed times, not from averaging per-iteration ratios: 3 ms for the
    // host against 2 ms for ours gives 1.5.
    state.counters["ratio"] = std::chrono::duration<double>(t_host).count() /
                              std::chrono::duration<double>(t_ours).count();
}

BENCHMARK(SnprintfOurs);
BENCHMARK(SnprintfHost);
BENCHMARK(SnprintfVsHost);

}  // namespace

BENCHMARK_MAIN();
