// A process's life (create, start, a hunt by name, a signal, its end) on a
// fresh board, and the same on a board where 20000 processes have already
// come and gone, in the same run. Prints the ratio churned / fresh (goal:
// about 1.0: ended processes leave nothing for scheduling, the idle path or
// lookups to walk).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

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

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    const std::map<std::string, double>& results() const { return ns_; }

  private:
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& res = reporter.results();
    auto fresh = res.find("BM_ProcessLife/0/min_time:0.500/real_time");
    auto churned = res.find("BM_ProcessLife/20000/min_time:0.500/real_time");
    if (fresh == res.end() || churned == res.end() || fresh->second <= 0) {
        std::printf("ratio: not available (run both arguments)\n");
        return 0;
    }
    std::printf("ratio process life after 20000 ended / on a fresh board: %.3f (goal about 1.0)\n",
                churned->second / fresh->second);
    return 0;
}
