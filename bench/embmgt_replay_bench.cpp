// 1000 rows of a 20-field table registered and replayed through the
// management broker into a table object, against the same rows marshalled
// into signals and unmarshalled again without the broker, side by side.
//
// ReplayThroughBrokerVsMarshalling reports `broker_rows_per_s`,
// `local_rows_per_s` and `ratio` = broker time / local time per row.
// Report only: no goal.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "peers/mgmt_broker/broker_library_testing.h"
#include "peers/mgmt_broker/mgmt_broker.h"
#include "smf/src/embmgt/core/em_testing.h"

// Times two ways of getting the same generated rows into a table object, one after the other in
// each iteration. The rows are encoded by the table class itself and stored once, before any
// benchmark runs, in the store behind the shared broker context. The first half registers a table
// and has the broker replay the stored rows into it; the second encodes each row and hands the
// signal straight to another table object. Both count the create calls, so a lost or undecodable
// row turns the run into an error.
#define EM_TABLE_DEF "bench/bench_row.tbl"
#include "smf/src/embmgt/framework/table_base.inc"

namespace {

constexpr unsigned kRows = 1000;
// Number of the signal handed to replay(); seeing it come back through the pump marks the end of
// the replay.
constexpr ose::SIGSELECT kInitDone = 0x4242;

class BenchTable : public bench_rowBaseTable {
  public:
    using bench_rowBaseTable::bench_rowBaseTable;
    unsigned created = 0;
    smf_err create_imp() override {
        ++created;
        return SMF_OK;
    }
    smf_err modify_imp() override { return SMF_OK; }
    smf_err remove_imp() override { return SMF_OK; }

    void fill(unsigned i) {
        set_name("port-" + std::to_string(i));
        set_index(i);
        // The cast comes before the subtraction, so row 0 gives -500 instead of wrapping around as
        // unsigned.
        set_level(int(i) - 500);
        set_enabled(i % 2 == 0);
        set_counter(0x0123456789ull * i);
        set_description("uplink towards the core router");
        set_mtu(1500);
        set_offset(-40);
        set_ports({1, 2, 3, i});
        set_owner("operations");
        set_speed(10000);
        set_autoneg(true);
        set_bytesIn(i * 1000ull);
        set_bytesOut(i * 2000ull);
        set_location("rack 4, shelf 2");
        set_vlan(100 + i % 50);
        set_priority(3);
        // The fill byte repeats every 256 rows: row 257 has the same hash as row 1.
        set_secretHash(std::vector<std::uint8_t>(20, std::uint8_t(i)));
        set_weight(7);
        set_comment("row for the benchmark");
    }
};

std::shared_ptr<broker::BrokerContext> g_context;

// The rows as the broker stores them, from the table's own encoding.
void storeRows(em_Lib* lib) {
    BenchTable t(lib);
    auto& store = g_context->store();
    const std::uint32_t table = store.table_id("bench_row").value();
    for (unsigned i = 0; i < kRows; ++i) {
        t.fill(i);
        smf_SignalBuffer buf;
        t.toSignal_(buf);
        ose::SIGNAL* sig = buf.signalBuffer();
        // The fields are parsed out before the signal is freed, because the data pointer leads
        // into that signal.
        const broker::Fields all =
            broker::parse_fields(smf_tlvdata(sig), smf_hdr(sig)->tlvLen).value();
        smf_free_buf(&sig);
        // The first two encoded fields are taken as the row's key, so the table definition must
        // keep its two keys in front.
        const broker::Fields keys(all.begin(), all.begin() + 2);
        store.record(table, 0, broker::RowOp::create, keys, all);
    }
}

void ReplayThroughBrokerVsMarshalling(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    clock::duration tBroker{}, tLocal{};
    for (auto _ : state) {
        auto t0 = clock::now();
        unsigned created = 0;
        {
            // The library and table live in their own block, so their construction and teardown
            // count towards the broker time, as they do in the local half.
            emtest::Lib lib;
            BenchTable t(lib.lib.get());
            t.registerRows();
            ose::SIGNAL* initDone = ose::alloc(4, kInitDone);
            t.replay(&initDone);
            bool done = false;
            while (!done) {
                // One pump can return several signal numbers; the OR keeps `done` set when others
                // follow the awaited one.
                for (ose::SIGSELECT no : lib.pump(1000)) done = done || no == kInitDone;
            }
            // Copied out because the table is gone by the time the count is checked.
            created = t.created;
        }
        auto t1 = clock::now();
        {
            emtest::Lib lib;
            BenchTable out(lib.lib.get()), in(lib.lib.get());
            for (unsigned i = 0; i < kRows; ++i) {
                out.fill(i);
                smf_SignalBuffer buf;
                out.toSignal_(buf);
                ose::SIGNAL* sig = buf.signalBuffer();
                // The encoded row is renumbered as a create request so that the receiving table
                // runs create_imp, which does the counting.
                smf_hdr(sig)->sigNo = SMF_CREATE;
                ose::SIGNAL* response = nullptr;
                // A true result means the table took over the signal; otherwise it still belongs
                // to this loop and is freed here.
                if (!in(sig, response)) smf_free_buf(&sig);
                if (response != nullptr) smf_free_buf(&response);
            }
            if (in.created != kRows) state.SkipWithError("a row did not decode");
        }
        auto t2 = clock::now();
        tBroker += t1 - t0;
        tLocal += t2 - t1;
        if (created != kRows) state.SkipWithError("not every row was replayed");
    }
    const double rows = double(kRows) * double(state.iterations());
    const double broker = std::chrono::duration<double>(tBroker).count();
    const double local = std::chrono::duration<double>(tLocal).count();
    state.counters["broker_rows_per_s"] = rows / broker;
    state.counters["local_rows_per_s"] = rows / local;
    // Both totals cover the same number of rows, so their quotient is also the ratio per row.
    state.counters["ratio"] = broker / local;
}

BENCHMARK(ReplayThroughBrokerVsMarshalling)->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmark runs as the library's process, beside the name server and the broker.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::string error;
    g_context =
        std::make_shared<broker::BrokerContext>(broker::BrokerStore::open("", error), "sys");
    int status = 0;
    broker::testing::withLibrary(g_context, [] {
        {
            // This library only lends its encoder to storeRows, and the block ends it before the
            // benchmark creates its own.
            emtest::Lib lib;
            storeRows(lib.lib.get());
        }
        benchmark::RunSpecifiedBenchmarks();
    });
    // Failed test assertions raised while the process ran also make the exit status non-zero.
    if (::testing::Test::HasFailure()) status = 1;
    benchmark::Shutdown();
    return status;
}
