// Runs the benchmarks of one program and keeps the real time per iteration of
// each, so that its main can print how one compares with another measured in
// the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Real time per iteration, by full run name ("BM_Life/0/min_time:0.500/real_time")
// and by the benchmark's function name alone ("BM_Life").
struct RunTimes {
    std::map<std::string, double> by_run;
    std::map<std::string, double> by_function;
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0) continue;
            times_.by_run[r.benchmark_name()] = r.GetAdjustedRealTime();
            times_.by_function[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
    }
    const RunTimes& times() const { return times_; }

  private:
    RunTimes times_;
};

// Runs the benchmarks the command line selects, printing them as usual.
inline RunTimes run_benchmarks(int* argc, char** argv) {
    benchmark::Initialize(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.times();
}

// Prints "ratio <label>: <what / over><note>", or that it is not available
// when either was not run (a filter on the command line) or `over` took no time.
inline void print_ratio(const std::map<std::string, double>& times, const std::string& what,
                        const std::string& over, const std::string& label, int digits = 3,
                        const std::string& note = "") {
    const auto a = times.find(what), b = times.find(over);
    if (a == times.end() || b == times.end() || b->second <= 0) {
        std::printf("ratio %s: not available (run both)\n", label.c_str());
        return;
    }
    std::printf("ratio %s: %.*f%s\n", label.c_str(), digits, a->second / b->second, note.c_str());
}

}  // namespace bench
