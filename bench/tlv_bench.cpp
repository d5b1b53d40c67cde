// A 20-field table row encoded and decoded through smf_SignalBuffer, against
// a plain memcpy of the same signal bytes, measured side by side.
//
// TlvRowVsMemcpy alternates the two and reports `ratio` = TLV time / memcpy
// time per row, and `tlv_ns`, `memcpy_ns` per row. Report only: no goal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/buffer/smf_values.h"
#include "smf/tlvlib/smf_testing.h"

namespace {

struct Row {
    bool enabled = true;
    int offset = -40;
    unsigned f[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    unsigned long long stamp = 0x0123456789ABCDEFull;
    double load = 0.75;
    smf_MacAddress_t mac{{0, 1, 2, 3, 4, 5}};
    smf_UdpAddress_t peer{};
    std::string name = "interface-0/1/2";
    std::string description = "uplink towards the core router";
    std::list<smf_NamedIndex_t> members;
    unsigned version = 3;

    // Each field in tag order, as the generated table code walks them.
    template <typename F>
    bool each(F&& fn) {
        bool ok = fn(enabled) && fn(offset);
        for (unsigned& v : f) ok = ok && fn(v);
        return ok && fn(stamp) && fn(load) && fn(mac) && fn(peer) && fn(name) && fn(description) &&
               fn(members) && fn(version);
    }
};

Row make_row() {
    Row r;
    const char* names[] = {"eth0", "eth1", "eth2", "eth3"};
    for (std::uint32_t i = 0; i < 4; ++i) {
        smf_NamedIndex_t n;
        n.setName(names[i]);
        n.index = i + 100;
        r.members.push_back(n);
    }
    return r;
}

ose::SIGNAL* encode(Row& row) {
    smf_SignalBuffer buf;
    std::uint32_t tag = SMF_TAG_FIELD0;
    row.each([&](const auto& v) { return buf.putTag(tag++) && toSignal(v, buf); });
    return buf.signalBuffer();
}

bool decode(ose::SIGNAL* sig, Row& row) {
    smf_SignalBuffer buf(sig);
    std::uint32_t tag = SMF_TAG_FIELD0;
    return row.each([&](auto& v) { return buf.seek(tag++) && fromSignal(v, buf); });
}

void TlvRowVsMemcpy(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    Row row = make_row();
    Row back = make_row();
    ose::SIGNAL* sample = encode(row);
    const std::uint32_t bytes = smf_sigsize(&sample);
    std::vector<std::uint8_t> src(static_cast<std::uint8_t*>(static_cast<void*>(sample)),
                                  static_cast<std::uint8_t*>(static_cast<void*>(sample)) + bytes);
    std::vector<std::uint8_t> dst(bytes);
    smf_free_buf(&sample);

    clock::duration t_tlv{}, t_copy{};
    for (auto _ : state) {
        auto t0 = clock::now();
        ose::SIGNAL* sig = encode(row);
        bool ok = decode(sig, back);
        smf_free_buf(&sig);
        benchmark::DoNotOptimize(ok);
        auto t1 = clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        auto t2 = clock::now();
        t_tlv += t1 - t0;
        t_copy += t2 - t1;
        if (!ok) state.SkipWithError("row did not decode");
    }
    const double n = static_cast<double>(state.iterations());
    const double tlv = std::chrono::duration<double, std::nano>(t_tlv).count() / n;
    const double copy = std::chrono::duration<double, std::nano>(t_copy).count() / n;
    state.counters["tlv_ns"] = tlv;
    state.counters["memcpy_ns"] = copy;
    state.counters["ratio"] = tlv / copy;
    state.counters["row_bytes"] = bytes;
}

BENCHMARK(TlvRowVsMemcpy);

}  // namespace

// Signals belong to processes: the benchmarks run as one, on a board with a heap.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int status = 0;
    auto r = smf_test::run([] { benchmark::RunSpecifiedBenchmarks(); });
    if (!r.body_finished) status = 1;
    benchmark::Shutdown();
    return status;
}
