// The load module's heap against the host's malloc, in the same process of
// the same board and on the same operation sequence, run side by side.
//
// SteadyMix: a ring of slots, each operation frees the slot's block or
// allocates one, so blocks live a random while and go in random order (a
// program's steady state). Two size mixes: uniform over 16..512 bytes (the
// harder case for first fit: every other request needs a large block), and
// a typical one of many small blocks and some larger ones. LongFreeList:
// the first-fit worst case, requests that fit none of thousands of small
// free blocks, which a plain walk would read every time. The Shared forms
// run the same with four processes of one block taking turns on its heap.
// SteadyMixFloor runs the mixes on the block work alone (FloorHeap), for
// what the layout and its rules cost before any way of finding a fit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/heap_floor.h"
#include "loadmod/src/memory/allocator.h"
#include "loadmod/src/memory/heap.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "peers/ose_mms/ose_mms.h"
#include "platform/kernel.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Op {
    unsigned slot;
    unsigned size;
};

enum class Mix { uniform, typical };

unsigned op_size(std::mt19937& rng, Mix mix) {
    if (mix == Mix::uniform) return 16 + rng() % 497;
    // Most blocks are small (strings, list nodes), fewer are buffers.
    unsigned r = rng() % 100;
    if (r < 60) return 8 + rng() % 57;     // 8..64
    if (r < 90) return 65 + rng() % 192;   // 65..256
    if (r < 99) return 257 + rng() % 768;  // 257..1024
    return 1025 + rng() % 3072;            // 1025..4096
}

std::vector<Op> make_ops(std::size_t n, unsigned slots, Mix mix, unsigned seed = 42) {
    std::mt19937 rng(seed);
    std::vector<Op> ops(n);
    for (Op& op : ops) {
        unsigned slot = static_cast<unsigned>(rng() % slots);
        op = {slot, op_size(rng, mix)};
    }
    return ops;
}

// Entries on the free list of the caller's block's heap.
std::size_t free_entries() {
    VudeHeap* heap = vude_block_heap(ose::get_bid(ose::current_process()));
    std::size_t n = 0;
    for (dblq* q = heap->free_list.next; q != &heap->free_list; q = q->next) ++n;
    return n;
}

// `at_end` runs untimed before the live blocks are freed.
template <typename Alloc, typename Free>
double run_mix(const std::vector<Op>& ops, std::vector<void*>& slots, Alloc alloc, Free release,
               const std::function<void()>& at_end = {}) {
    auto t0 = Clock::now();
    for (const Op& op : ops) {
        void*& s = slots[op.slot];
        if (s != nullptr) {
            release(s);
            s = nullptr;
        } else {
            s = alloc(op.size);
            static_cast<char*>(s)[0] = 1;
        }
    }
    auto t1 = Clock::now();
    if (at_end) at_end();
    for (void*& s : slots) {
        if (s != nullptr) release(s);
        s = nullptr;
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

// Runs `body` as a process that owns the main heap of its block, as the
// load module's first process does.
void in_load_module(const std::function<void()>& body) {
    ose::HarnessOptions opt;
    opt.setup = [](ose::Kernel& k) { peers::start_ose_mms(k); };
    opt.limit_ms = 0;
    ose::run_process(
        [&] {
            ose::set_env(ose::get_bid(ose::current_process()), "VUDE_HEAP_SIZE", "4194304");
            init_system_zep_heap();
            vude_set_heap_server(ose::current_process());
            body();
        },
        opt);
}

// The two size mixes, timed by hand, ten iterations each.
void both_mixes(benchmark::internal::Benchmark* b) {
    b->ArgName("typical")
        ->Arg(0)
        ->Arg(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
}

// Totals of a case's own allocator and of the host's malloc on the same work.
struct SideBySide {
    double own = 0;
    double host = 0;
};

// Each iteration runs the mix on the host's malloc, then `before` and the
// mix on `alloc` and `release` (timed; `at_end` as for run_mix).
template <typename Alloc, typename Free>
SideBySide time_side_by_side(benchmark::State& state, const std::vector<Op>& ops,
                             std::vector<void*>& slots, Alloc alloc, Free release,
                             const std::function<void()>& before = {},
                             const std::function<void()>& at_end = {}) {
    SideBySide t;
    for (auto _ : state) {
        const double host = run_mix(ops, slots, std::malloc, std::free);
        if (before) before();
        const double own = run_mix(ops, slots, alloc, release, at_end);
        t.host += host;
        t.own += own;
        state.SetIterationTime(own);
    }
    return t;
}

// Per-operation times of both and their ratio, `own` naming the case's side.
void report_side_by_side(benchmark::State& state, const SideBySide& t, double ops,
                         const std::string& own) {
    state.counters["host_ns_per_op"] = t.host * 1e9 / ops;
    state.counters[own + "_ns_per_op"] = t.own * 1e9 / ops;
    state.counters["ratio_" + own + "_to_host"] = t.own / t.host;
}

void BM_SteadyMix(benchmark::State& state) {
    const auto ops = make_ops(200000, 1024, static_cast<Mix>(state.range(0)));
    std::vector<void*> slots(1024, nullptr);
    SideBySide t;
    std::size_t entries = 0;
    in_load_module([&] {
        // Warm both: the heap's regions and the host's arena in place.
        run_mix(ops, slots, lm::malloc, lm::free);
        run_mix(ops, slots, std::malloc, std::free);
        t = time_side_by_side(state, ops, slots, lm::malloc, lm::free, {},
                              [&] { entries = free_entries(); });
    });
    report_side_by_side(state, t, static_cast<double>(ops.size() * state.iterations()), "lm");
    state.counters["free_entries"] = static_cast<double>(entries);  // at the end of the mix
}
BENCHMARK(BM_SteadyMix)->Apply(both_mixes);

// The same mixes on the block work alone (FloorHeap), each allocation's
// block known in advance, against the host's malloc: the share of the host's
// time that any way of finding the first fit, the lock and the per-process
// record have left before the heap is slower than FloorHeap by itself.
void BM_SteadyMixFloor(benchmark::State& state) {
    const auto ops = make_ops(200000, 1024, static_cast<Mix>(state.range(0)));
    std::vector<void*> slots(1024, nullptr);
    FloorHeap floor(4 << 20);
    SideBySide t;
    // On a process of a board, as the heap's own case runs, so that the
    // host's malloc serves the same kind of thread.
    in_load_module([&] {
        // Every run ends with all freed and merged into the one block it
        // began with, so one run's choices serve them all.
        std::vector<BlockHeader*> choices;
        auto walk_and_take = [&](std::size_t size) {
            BlockHeader* b = floor.walk(heap_needed(size));
            if (b == nullptr) std::abort();
            choices.push_back(b);
            return floor.take(b, heap_needed(size));
        };
        auto release = [&](void* p) { floor.release(p); };
        run_mix(ops, slots, walk_and_take, release);
        if (floor.entries() != 1) std::abort();
        std::size_t next = 0;
        auto take_chosen = [&](std::size_t size) {
            return floor.take(choices[next++], heap_needed(size));
        };
        run_mix(ops, slots, std::malloc, std::free);
        t = time_side_by_side(state, ops, slots, take_chosen, release, [&] { next = 0; });
    });
    report_side_by_side(state, t, static_cast<double>(ops.size() * state.iterations()), "floor");
}
BENCHMARK(BM_SteadyMixFloor)->Apply(both_mixes);

// Leaves `blocks` small free blocks between as many live ones (kept in
// `live`), so that none of the free ones merges.
template <typename Alloc, typename Free>
void leave_small_free_blocks(int blocks, Alloc alloc, Free release, std::vector<void*>& live) {
    std::vector<void*> gone;
    for (int i = 0; i < blocks; ++i) {
        gone.push_back(alloc(32));
        live.push_back(alloc(32));
    }
    for (void* p : gone) release(p);
}

void BM_LongFreeList(benchmark::State& state) {
    const int kBlocks = static_cast<int>(state.range(0));
    double lm_total = 0, host_total = 0;
    constexpr int kRequests = 200;
    in_load_module([&] {
        auto timed = [&](auto alloc, auto release) {
            std::vector<void*> big;
            auto t0 = Clock::now();
            for (int i = 0; i < kRequests; ++i) big.push_back(alloc(4000));
            auto t1 = Clock::now();
            for (void* p : big) release(p);
            return std::chrono::duration<double>(t1 - t0).count();
        };
        std::vector<void*> lm_live, host_live;
        leave_small_free_blocks(kBlocks, lm::malloc, lm::free, lm_live);
        leave_small_free_blocks(kBlocks, std::malloc, std::free, host_live);
        for (auto _ : state) {
            double host = timed(std::malloc, std::free);
            double lm = timed(lm::malloc, lm::free);
            host_total += host;
            lm_total += lm;
            state.SetIterationTime(lm);
        }
        for (void* p : lm_live) lm::free(p);
        for (void* p : host_live) std::free(p);
    });
    state.counters["host_ns_per_alloc"] = host_total * 1e9 / (kRequests * state.iterations());
    state.counters["lm_ns_per_alloc"] = lm_total * 1e9 / (kRequests * state.iterations());
    state.counters["ratio_lm_to_host"] = lm_total / host_total;
}
BENCHMARK(BM_LongFreeList)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10);

// Four processes of the block share its heap. Each runs its own operations
// in chunks and yields to the next after every chunk; only the chunks are
// timed. The host's malloc runs the same processes the same way (on their
// own host threads, as it would serve them).
constexpr int kSharers = 4;
constexpr std::size_t kChunk = 2000;

struct Sharer {
    std::vector<Op> ops;
    std::vector<void*> slots;
    double lm = 0, host = 0;
};

template <typename Alloc, typename Free>
double run_in_turns(Sharer& s, Alloc alloc, Free release, const std::function<void()>& between) {
    double t = 0;
    for (std::size_t at = 0; at < s.ops.size(); at += kChunk) {
        auto t0 = Clock::now();
        for (std::size_t i = at; i < std::min(at + kChunk, s.ops.size()); ++i) {
            void*& slot = s.slots[s.ops[i].slot];
            if (slot != nullptr) {
                release(slot);
                slot = nullptr;
            } else {
                slot = alloc(s.ops[i].size);
                static_cast<char*>(slot)[0] = 1;
            }
        }
        t += std::chrono::duration<double>(Clock::now() - t0).count();
        between();
    }
    for (void*& slot : s.slots) {
        if (slot != nullptr) release(slot);
        slot = nullptr;
    }
    return t;
}

// Runs `work` in kSharers processes of the caller's block and serves their
// heap requests until all have ended.
void in_sharers(const std::function<void(int)>& work) {
    for (int k = 0; k < kSharers; ++k) {
        ose::PROCESS pid = ose::create_process_fn(
            "sharer" + std::to_string(k), [&work, k] { work(k); }, 16);
        ose::attach(nullptr, pid);
        ose::start(pid);
    }
    static const ose::SIGSELECT any[] = {0};
    for (int running = kSharers; running > 0;) {
        ose::SIGNAL* sig = ose::receive(any);
        if (sig->sig_no == ose::OS_ATTACH_SIG)
            --running;
        else
            vude_handle_heap_signal(&sig);
        if (sig != nullptr) ose::free_buf(&sig);
    }
}

void BM_SharedSteadyMix(benchmark::State& state) {
    const auto mix = static_cast<Mix>(state.range(0));
    std::vector<Sharer> sharers(kSharers);
    for (int k = 0; k < kSharers; ++k) {
        sharers[k].ops = make_ops(50000, 256, mix, 42 + k);
        sharers[k].slots.assign(256, nullptr);
    }
    double lm_total = 0, host_total = 0;
    std::size_t ops = 0;
    in_load_module([&] {
        auto yield = [] { ose::set_pri(16); };
        auto nothing = [] {};
        bool warm = false;
        for (auto _ : state) {
            in_sharers([&](int k) {
                Sharer& s = sharers[k];
                lm::free(lm::malloc(1));  // registered before any timing
                if (!warm) {
                    run_in_turns(s, lm::malloc, lm::free, nothing);
                    run_in_turns(s, std::malloc, std::free, nothing);
                }
                s.host = run_in_turns(s, std::malloc, std::free, yield);
                s.lm = run_in_turns(s, lm::malloc, lm::free, yield);
            });
            warm = true;
            double lm = 0;
            for (Sharer& s : sharers) {
                lm += s.lm;
                host_total += s.host;
                ops += s.ops.size();
            }
            lm_total += lm;
            state.SetIterationTime(lm);
        }
    });
    report_side_by_side(state, {lm_total, host_total}, static_cast<double>(ops), "lm");
}
BENCHMARK(BM_SharedSteadyMix)->Apply(both_mixes);

void BM_SharedLongFreeList(benchmark::State& state) {
    const int kBlocks = static_cast<int>(state.range(0)) / kSharers;
    constexpr int kRequests = 200;
    double lm_total = 0, host_total = 0;
    std::vector<double> lm_of(kSharers), host_of(kSharers);
    in_load_module([&] {
        for (auto _ : state) {
            in_sharers([&](int k) {
                lm::free(lm::malloc(1));
                // Each leaves its share of small free blocks, none merging;
                // then each asks in turn for blocks that none of them fits.
                auto timed = [&](auto alloc, auto release) {
                    std::vector<void*> big;
                    double t = 0;
                    for (int i = 0; i < kRequests; i += 20) {
                        auto t0 = Clock::now();
                        for (int j = 0; j < 20; ++j) big.push_back(alloc(4000));
                        t += std::chrono::duration<double>(Clock::now() - t0).count();
                        ose::set_pri(16);
                    }
                    for (void* p : big) release(p);
                    return t;
                };
                std::vector<void*> lm_live, host_live;
                leave_small_free_blocks(kBlocks, lm::malloc, lm::free, lm_live);
                ose::set_pri(16);
                leave_small_free_blocks(kBlocks, std::malloc, std::free, host_live);
                ose::set_pri(16);
                host_of[k] = timed(std::malloc, std::free);
                lm_of[k] = timed(lm::malloc, lm::free);
                ose::set_pri(16);  // all have measured before any list shrinks
                for (void* p : lm_live) lm::free(p);
                for (void* p : host_live) std::free(p);
            });
            double lm = 0;
            for (int k = 0; k < kSharers; ++k) {
                lm += lm_of[k];
                host_total += host_of[k];
            }
            lm_total += lm;
            state.SetIterationTime(lm);
        }
    });
    const double allocs = static_cast<double>(kRequests) * kSharers * state.iterations();
    state.counters["host_ns_per_alloc"] = host_total * 1e9 / allocs;
    state.counters["lm_ns_per_alloc"] = lm_total * 1e9 / allocs;
    state.counters["ratio_lm_to_host"] = lm_total / host_total;
}
BENCHMARK(BM_SharedLongFreeList)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
