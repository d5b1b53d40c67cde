// 64 KiB of a management response through fragments (a heap-held signal
// sent with smf_send and put together by smf_receive) against the same bytes
// in one pool signal sent and received, measured side by side.
//
// FragmentsVsOneSignal alternates the two and reports `ratio` = fragments
// time / one-signal time per transfer, with `fragments_us`, `one_signal_us`
// and `fragments` (pieces per transfer). Report only: no goal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/fragments/smf_fragments.h"
#include "smf/tlvlib/smf_testing.h"

namespace {

constexpr std::uint32_t kData = 64 << 10;
constexpr std::uint32_t kTotal = kData + SMF_MIN_SIGSIZE;
constexpr ose::SIGSELECT kRsp[] = {1, SMF_RSP};

void fill(ose::SIGNAL* sig, const std::vector<std::uint8_t>& data) {
    smf_Signal_t* h = smf_hdr(sig);
    h->version = SMF_VERSION;
    h->tlvLen = kData;
    std::memcpy(smf_tlvdata(sig), data.data(), kData);
}

// The receiver reads the bytes as a handler would.
std::uint32_t checksum(ose::SIGNAL* sig) {
    std::uint32_t sum = 0;
    const std::uint8_t* d = smf_tlvdata(sig);
    for (std::uint32_t i = 0; i < kData; i += 64) sum += d[i];
    return sum;
}

void FragmentsVsOneSignal(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const ose::PROCESS me = ose::current_process();
    std::vector<std::uint8_t> data(kData);
    for (std::uint32_t i = 0; i < kData; ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    clock::duration t_frag{}, t_one{};
    std::uint32_t sum = 0;
    for (auto _ : state) {
        // Both go to the caller itself: the pieces queue up and are taken
        // back in order, so the figure is the library's and the kernel's work.
        auto t0 = clock::now();
        ose::SIGNAL* big = smf_nalloc(kTotal, SMF_RSP);
        fill(big, data);
        const std::uint32_t sent = smf_send(&big, me);
        ose::SIGNAL* got = nullptr;
        const std::uint32_t received = smf_receive(kRsp, &got);
        if (sent != 0 || received != 0 || got == nullptr) {
            state.SkipWithError("fragmented transfer failed");
            break;
        }
        sum += checksum(got);
        smf_free_buf(&got);
        auto t1 = clock::now();
        ose::SIGNAL* one = ose::alloc(kTotal, SMF_RSP);
        fill(one, data);
        ose::send(&one, me);
        one = ose::receive(kRsp);
        sum += checksum(one);
        ose::free_buf(&one);
        auto t2 = clock::now();
        t_frag += t1 - t0;
        t_one += t2 - t1;
    }
    benchmark::DoNotOptimize(sum);
    const double n = static_cast<double>(state.iterations());
    const double frag = std::chrono::duration<double, std::micro>(t_frag).count() / n;
    const double one = std::chrono::duration<double, std::micro>(t_one).count() / n;
    state.counters["fragments_us"] = frag;
    state.counters["one_signal_us"] = one;
    state.counters["ratio"] = frag / one;
    constexpr std::uint32_t kPerFragment = SMF_MAX_POOL_SIGSIZE - SMF_FRAG_HDR_SIZE;
    state.counters["fragments"] =
        1 + (kTotal - SMF_MAX_POOL_SIGSIZE + kPerFragment - 1) / kPerFragment;
}

BENCHMARK(FragmentsVsOneSignal);

}  // namespace

// Signals belong to processes: the benchmark runs as one, on a board with a
// heap large enough for a 64 KiB signal and its reassembly.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    auto r = smf_test::run([] { benchmark::RunSpecifiedBenchmarks(); }, std::size_t{1} << 20);
    benchmark::Shutdown();
    return r.body_finished ? 0 : 1;
}
