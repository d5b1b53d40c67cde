// One board for a whole fuzz run: its process takes the inputs one by one
// from the fuzzer's thread, which a fresh board per input would make far
// slower. While it waits for an input the process holds the CPU, so nothing
// else of the board runs; nothing else needs to.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "smf/tlvlib/smf_testing.h"

namespace smf_test {

class FuzzBoard {
  public:
    // Called on the board's process for each input.
    using Take = void (*)(const std::uint8_t* data, std::size_t size);

    // Starts the board on a thread of its own, left running (and never
    // destroyed) when the fuzzer exits. `target` names the fuzz target in
    // the report of a board that ended; the heap and the limit are those of
    // smf_test::run.
    static FuzzBoard* start(const char* target, Take take, std::size_t heap_bytes = 0,
                            std::uint64_t limit_ms = ose::HarnessOptions{}.limit_ms) {
        auto* made = new FuzzBoard(target, take);
        std::thread([made, heap_bytes, limit_ms] { made->serve(heap_bytes, limit_ms); }).detach();
        return made;
    }

    // Hands one input to the board's process and waits until it is taken.
    void feed(const std::uint8_t* d, std::size_t n) {
        std::unique_lock<std::mutex> lock(m_);
        data_ = d;
        size_ = n;
        pending_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !pending_; });
    }

  private:
    FuzzBoard(const char* target, Take take) : target_(target), take_(take) {}

    void serve(std::size_t heap_bytes, std::uint64_t limit_ms) {
        const ose::HarnessResult r = run(
            [this] {
                for (;;) {
                    std::unique_lock<std::mutex> lock(m_);
                    cv_.wait(lock, [this] { return pending_; });
                    take_(data_, size_);
                    pending_ = false;
                    cv_.notify_all();
                }
            },
            heap_bytes, limit_ms);
        // The board's process never returns: its end, a deadlock or a time-out
        // would leave the fuzzer's thread waiting, or passing while nothing is
        // taken. That is a crash.
        std::fprintf(stderr, "%s: the board ended (%d)\n", target_, static_cast<int>(r.end));
        for (const auto& line : r.error_reports) std::fprintf(stderr, "  %s\n", line.c_str());
        __builtin_trap();
    }

    const char* target_;
    Take take_;
    std::mutex m_;
    std::condition_variable cv_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool pending_ = false;
};

}  // namespace smf_test
