// Signal round trip between two processes of one kernel, beside a plain
// two-thread condition-variable ping-pong measured in the same run. Prints
// the ratio kernel / baseline at the end (goal: at most 1.0).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "bench/ratio_report.h"
#include "platform/kernel.h"

namespace {

// Times a signal's trip to a second process and back, with a turn variable passed between two host
// threads as the yardstick. Ping allocates its signal before the loop and pong sends whatever
// arrives back to its sender, so allocation stays outside the timed iterations.
constexpr ose::SIGSELECT kPing = 1000;

void BM_SignalRoundTrip(benchmark::State& state) {
    ose::Board board;
    ose::Kernel& k = board.add_kernel({});
    ose::PROCESS pong = k.spawn("pong", [] {
        for (;;) {
            ose::SIGNAL* s = ose::receive(nullptr);
            ose::PROCESS from = ose::sender(&s);
            ose::send(&s, from);
        }
    });
    bool done = false;
    k.spawn("ping", [&] {
        ose::SIGNAL* s = ose::alloc(16, kPing);
        for (auto _ : state) {
            ose::send(&s, pong);
            s = ose::receive(nullptr);
        }
        ose::free_buf(&s);
        done = true;
    });
    // Pong loops forever, so ping's flag is what ends the run.
    board.run_until([&] { return done; });
}
BENCHMARK(BM_SignalRoundTrip)->UseRealTime()->MinTime(0.5);

void BM_CondvarPingPong(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;  // 0: ping's, 1: pong's, 2: stop
    std::thread pong([&] {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            // The predicate is tested under the lock before sleeping, so a notify sent earlier is
            // not lost.
            cv.wait(lk, [&] { return turn != 0; });
            if (turn == 2) return;
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lk(m);
        turn = 1;
        cv.notify_all();
        cv.wait(lk, [&] { return turn == 0; });
    }
    {
        std::lock_guard<std::mutex> lk(m);
        // Set under the mutex so pong cannot miss it; the join must finish before the locals it
        // uses go away.
        turn = 2;
    }
    cv.notify_all();
    pong.join();
}
BENCHMARK(BM_CondvarPingPong)->UseRealTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    const bench::RunTimes t = bench::run_benchmarks(&argc, argv);
    // These names carry the MinTime and UseRealTime settings; change either there and the lookup
    // here finds nothing.
    bench::print_ratio(t.by_run, "BM_SignalRoundTrip/min_time:0.500/real_time",
                       "BM_CondvarPingPong/min_time:0.500/real_time",
                       "signal round trip / condition-variable ping-pong", 3, " (goal <= 1.0)");
    return 0;
}
