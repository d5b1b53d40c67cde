// A GET of a 20-field row as the broker asks it: the request reaches the
// library's dispatcher, the registered table answers it, and the response
// comes back; against the same request and response bytes sent and received
// as plain signals, side by side.
//
// GetRoundTripVsSignals reports `get_us` and `signals_us` per round trip
// and `ratio` = get time / signal time. Report only: no goal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "smf/src/embmgt/core/em_testing.h"
#include "smf/tlvlib/smf_testing.h"

#define EM_TABLE_DEF "bench/bench_row.tbl"
#include "smf/src/embmgt/framework/table_base.inc"

namespace {

constexpr std::uint32_t kTableId = 7;
constexpr ose::SIGSELECT kRsp[] = {1, SMF_RSP};
constexpr ose::SIGSELECT kGet[] = {1, SMF_GET};

class BenchTable : public bench_rowBaseTable {
  public:
    using bench_rowBaseTable::bench_rowBaseTable;
    smf_err get_imp() override {
        set_level(-500);
        set_enabled(true);
        set_counter(0x0123456789ull);
        set_description("uplink towards the core router");
        set_mtu(1500);
        set_offset(-40);
        set_ports({1, 2, 3, index});
        set_owner("operations");
        set_speed(10000);
        set_autoneg(true);
        set_bytesIn(1000);
        set_bytesOut(2000);
        set_location("rack 4, shelf 2");
        set_vlan(100);
        set_priority(3);
        set_secretHash(std::vector<std::uint8_t>(20, 0x5A));
        set_weight(7);
        set_comment("row for the benchmark");
        return SMF_OK;
    }
    smf_err create_imp() override { return SMF_OK; }
    smf_err modify_imp() override { return SMF_OK; }
    smf_err remove_imp() override { return SMF_OK; }
};

// The request as the broker sends it: the two keys.
ose::SIGNAL* get_request() {
    return emtest::makeSig(
        SMF_GET, {SMF_VERSION, 0, 0x42, kTableId},
        emtest::cat({emtest::textEntry(0x100, "port-1"), emtest::wordEntry(0x101, 1)}));
}

ose::SIGNAL* copy_of(const std::vector<std::uint8_t>& bytes) {
    ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(bytes.size()), 0);
    std::memcpy(sig, bytes.data(), bytes.size());
    return sig;
}

void GetRoundTripVsSignals(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const ose::PROCESS me = ose::current_process();
    emtest::Lib lib;
    BenchTable table(lib.lib.get());
    table.registerRows();
    // The broker: found, then the registration answered with the table id.
    emtest::Recorder broker = emtest::Recorder::start();
    emtest::sendFrom(broker.pid, SMF_HUNT_SIG, {});
    lib.pump();
    emtest::sendFrom(broker.pid, SMF_REG_RESP, {SMF_VERSION, 0, lib->outstandingReqId_, kTableId});
    lib.pump();
    if (lib->getTableId(table.tableIndex()) != int{kTableId}) {
        state.SkipWithError("the table did not register");
        return;
    }

    // One round trip through the library, kept as bytes for the baseline.
    auto through_library = [&]() -> ose::SIGNAL* {
        ose::SIGNAL* req = get_request();
        ose::send(&req, me);
        req = ose::receive(kGet);
        unsigned char taken = 0;
        if (dispatch_DispatchSignal(lib.disp, req, &taken) != DISPATCH_OK || taken == 0)
            smf_free_buf(&req);
        return ose::receive_w_tmo(1000, kRsp);
    };
    ose::SIGNAL* sample = through_library();
    if (sample == nullptr || smf_hdr(sample)->err != SMF_OK) {
        state.SkipWithError("the table did not answer");
        return;
    }
    const std::vector<std::uint8_t> rsp = smf_test::bytes(sample, ose::sigsize(&sample));
    ose::free_buf(&sample);
    ose::SIGNAL* r = get_request();
    const std::vector<std::uint8_t> req = smf_test::bytes(r, ose::sigsize(&r));
    ose::free_buf(&r);

    clock::duration t_get{}, t_sig{};
    for (auto _ : state) {
        auto t0 = clock::now();
        ose::SIGNAL* answer = through_library();
        benchmark::DoNotOptimize(answer);
        if (answer == nullptr) {
            state.SkipWithError("no answer");
            break;
        }
        ose::free_buf(&answer);
        auto t1 = clock::now();
        ose::SIGNAL* a = copy_of(req);
        ose::send(&a, me);
        a = ose::receive(nullptr);
        ose::free_buf(&a);
        ose::SIGNAL* b = copy_of(rsp);
        ose::send(&b, me);
        b = ose::receive(nullptr);
        benchmark::DoNotOptimize(b);
        ose::free_buf(&b);
        auto t2 = clock::now();
        t_get += t1 - t0;
        t_sig += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double get = std::chrono::duration<double, std::micro>(t_get).count() / n;
    const double sig = std::chrono::duration<double, std::micro>(t_sig).count() / n;
    state.counters["get_us"] = get;
    state.counters["signals_us"] = sig;
    state.counters["ratio"] = get / sig;
    state.counters["response_bytes"] = static_cast<double>(rsp.size());
}

BENCHMARK(GetRoundTripVsSignals);

}  // namespace

// The benchmark runs as the library's process.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    emtest::run([] { benchmark::RunSpecifiedBenchmarks(); });
    benchmark::Shutdown();
    return ::testing::Test::HasFailure() ? 1 : 0;
}
