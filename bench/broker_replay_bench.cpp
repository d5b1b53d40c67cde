// The management broker replaying 1000 stored rows of a 20-field table into
// a library's process (rows per second), beside the same 1000 request
// signals sent by a plain process without the store (the baseline), and the
// replay from a database file instead of memory. Prints the ratios at the
// end: what reading the rows from SQLite and encoding them costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "bench/ratio_report.h"
#include "peers/mgmt_broker/broker_signals.h"
#include "peers/mgmt_broker/mgmt_broker.h"
#include "peers/ose_ns/ose_ns.h"
#include "platform/kernel.h"

namespace {

// Fills a store with generated rows, then times how fast a process on a board gets them back as
// signals. A replay run starts a board with name server and broker, registers the table once
// before the timed loop, and requests one full replay per iteration. The baseline has a second
// process send already encoded copies of the rows, and both receivers drain until the same
// replay-done signal. The timed loops run inside board processes, while the benchmark function
// only drives the board until `done` is set.
constexpr int kRows = 1000;
constexpr int kFields = 20;

broker::TlvField text(std::uint32_t tag, const std::string& s) {
    broker::Bytes b(s.begin(), s.end());
    // The terminating zero counts as part of the value, so "row-7" is stored as six bytes.
    b.push_back(0);
    return {tag, b};
}

broker::Fields rowFields(int i) {
    broker::Fields f = {text(0x100, "row-" + std::to_string(i))};
    // Tags run from 0x100 to 0x113. Even k gives text and odd k a four-byte value: k = 3 yields
    // tag 0x103 with bytes 0, 0, 3, 1.
    for (int k = 1; k < kFields; ++k) {
        if (k % 2 == 0) {
            f.push_back(text(0x100 + k, "value " + std::to_string(k)));
        } else {
            f.push_back({std::uint32_t(0x100 + k), broker::Bytes{0, 0, std::uint8_t(k), 1}});
        }
    }
    return f;
}

std::shared_ptr<broker::BrokerStore> filledStore(const std::string& path) {
    std::string error;
    auto store = broker::BrokerStore::open(path, error);
    const std::uint32_t t = *store->table_id("bench");
    for (int i = 0; i < kRows; ++i) {
        const broker::Fields f = rowFields(i);
        // The first field, the row's name, doubles as its key; being different for each i, it
        // keeps the rows distinct.
        store->record(t, 0, broker::RowOp::create, {f[0]}, f);
    }
    return store;
}

// Receives until a signal numbered `last` came; frees everything.
void drainUntil(ose::SIGSELECT last) {
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        // The number has to be read before the buffer is given back.
        const bool end = sig->sig_no == last;
        ose::free_buf(&sig);
        if (end) return;
    }
}

void replayBench(benchmark::State& state, std::shared_ptr<broker::BrokerStore> store) {
    ose::Board board;
    ose::Kernel& k = board.add_kernel({});
    ose_ns_start(k);
    auto context = std::make_shared<broker::BrokerContext>(store, "sys");
    broker::start_mgmt_broker(k, context);
    bool done = false;
    k.spawn("lib", [&] {
        ose::PROCESS b = 0;
        ose::hunt(broker::kBrokerName, 0, &b, nullptr);
        smf_Signal_t h{};
        h.version = SMF_VERSION;
        h.tableVersion = 1;
        broker::send_image(
            broker::smf_image(SMF_REGISTER, h, broker::encode_fields({text(1, "bench")})), b);
        drainUntil(SMF_REG_RESP);
        h.version = SMF_REPLAY_VERSION;
        // The registration response was drained unread, so this id is fixed by hand: it must be
        // the one the store gave "bench".
        h.tableId = 1;
        for (auto _ : state) {
            broker::send_image(broker::smf_image(SMF_REPLAY, h, {}), b);
            drainUntil(SMF_REPLAY_DONE);
        }
        state.SetItemsProcessed(state.iterations() * kRows);
        done = true;
    });
    board.run_until([&] { return done; });
}

void BM_BrokerReplayFromMemory(benchmark::State& state) {
    replayBench(state, filledStore(""));
}
// Wall-clock time is used because the work is spread over several board processes, not just the
// thread running the timed loop.
BENCHMARK(BM_BrokerReplayFromMemory)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BrokerReplayFromFile(benchmark::State& state) {
    char tmpl[] = "/tmp/broker_bench_XXXXXX";
    const int fd = mkstemp(tmpl);
    close(fd);
    // mkstemp serves only to pick an unused name; the empty file goes away so that the store
    // creates its own database there.
    unlink(tmpl);
    replayBench(state, filledStore(tmpl));
    unlink(tmpl);
    // SQLite keeps its rollback journal beside the database under this suffix.
    unlink((std::string(tmpl) + "-journal").c_str());
}
BENCHMARK(BM_BrokerReplayFromFile)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline: the same request signals, encoded beforehand, sent by a
// plain process.
void BM_SameSignalsWithoutTheBroker(benchmark::State& state) {
    std::vector<broker::Bytes> images;
    smf_Signal_t h{};
    h.version = SMF_VERSION;
    h.tableId = 1;
    h.tableVersion = 1;
    h.flags = SMF_FLAG_NORESPONSE | SMF_FLAG_REPLAY;
    for (int i = 0; i < kRows; ++i) {
        images.push_back(broker::smf_image(SMF_CREATE, h, broker::encode_fields(rowFields(i))));
    }
    // Goes last, since the receiver's drain ends on it.
    images.push_back(broker::smf_image(SMF_REPLAY_DONE, h, {}));
    ose::Board board;
    ose::Kernel& k = board.add_kernel({});
    bool done = false;
    const ose::PROCESS sender = k.spawn("sender", [&] {
        static const ose::SIGSELECT any[] = {0};
        for (;;) {
            ose::SIGNAL* go = ose::receive(any);
            // The reply address comes from the signal itself, so it is taken before the buffer is
            // freed.
            const ose::PROCESS to = ose::sender(&go);
            ose::free_buf(&go);
            for (const broker::Bytes& image : images) broker::send_image(image, to);
        }
    });
    k.spawn("lib", [&] {
        for (auto _ : state) {
            ose::SIGNAL* go = ose::alloc(4, SMF_REPLAY);
            ose::send(&go, sender);
            drainUntil(SMF_REPLAY_DONE);
        }
        state.SetItemsProcessed(state.iterations() * kRows);
        done = true;
    });
    board.run_until([&] { return done; });
}
BENCHMARK(BM_SameSignalsWithoutTheBroker)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const bench::RunTimes t = bench::run_benchmarks(&argc, argv);
    auto ratio = [&](const std::string& what, const std::string& over) {
        bench::print_ratio(t.by_function, what, over, what + " / " + over, 2);
    };
    // These names must match the registered benchmark functions, as the times are looked up by
    // function.
    ratio("BM_BrokerReplayFromMemory", "BM_SameSignalsWithoutTheBroker");
    ratio("BM_BrokerReplayFromFile", "BM_BrokerReplayFromMemory");
    return 0;
}
