// A process's life (create, start, a hunt by name, a signal, its end) on a
// fresh board, and the same on a board where 20000 processes have already
// come and gone, in the same run. Prints the ratio churned / fresh (goal:
// about 1.0: ended processes leave nothing for scheduling, the idle path or
// lookups to walk).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/ratio_report.h"
#include "platform/kernel.h"

namespace {

void BM_ProcessLife(benchmark::State& state) {
    const auto gone_before = static_cast<int>(state.range(0));
    ose::Board board;
    ose::Kernel& k = board.add_kernel({});
    bool done = false;
    k.spawn("driver", [&] {
        for (int i = 0; i < gone_before; ++i)
            ose::start(ose::create_process_fn(
                "brief", [] {}, 10));
        const ose::PROCESS me = ose::current_process();
        for (auto _ : state) {
            ose::PROCESS p = ose::create_process_fn(
                "life",
                [me] {
                    ose::SIGNAL* s = ose::alloc(16, 1);
                    ose::send(&s, me);
                },
                10);
            ose::start(p);
            ose::PROCESS found = 0;
            ose::hunt("driver", 0, &found, nullptr);
            ose::SIGNAL* s = ose::receive(nullptr);
            ose::free_buf(&s);
            ose::delay(1);  // through the host's idle path
        }
        done = true;
    });
    board.run_until([&] { return done; });
}
BENCHMARK(BM_ProcessLife)->Arg(0)->Arg(20000)->UseRealTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    const bench::RunTimes t = bench::run_benchmarks(&argc, argv);
    bench::print_ratio(t.by_run, "BM_ProcessLife/20000/min_time:0.500/real_time",
                       "BM_ProcessLife/0/min_time:0.500/real_time",
                       "process life after 20000 ended / on a fresh board", 3, " (goal about 1.0)");
    return 0;
}
