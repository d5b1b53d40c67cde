// Shared by the management-signal tests, fuzz target and benchmark: a board
// with the memory manager and the load module's main heap, blocks with small
// pools, and byte images of signals.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SMF_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define SMF_TEST_ASAN 1
#endif
#endif

#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/nalloc.h"
#include "peers/ose_mms/ose_mms.h"
#include "platform/kernel.h"
#include "smf/tlvlib/smf_signal.h"

namespace smf_test {

// Runs `body` as a process with a heap for lm::malloc, of `heap_bytes` when
// not 0 (else the load module's default size), for at most `limit_ms` of
// board time (0: no limit).
inline ose::HarnessResult run(std::function<void()> body, std::size_t heap_bytes = 0,
                              std::uint64_t limit_ms = ose::HarnessOptions{}.limit_ms) {
    ose::HarnessOptions opt;
    opt.limit_ms = limit_ms;
    opt.setup = [](ose::Kernel& k) {
        peers::OseMmsOptions mo;
        mo.capacity = std::size_t{64} << 20;
        peers::start_ose_mms(k, mo);
    };
    return ose::run_process(
        [body = std::move(body), heap_bytes] {
            if (heap_bytes != 0) {
                ose::set_env(ose::get_bid(ose::current_process()), "VUDE_HEAP_SIZE",
                             std::to_string(heap_bytes).c_str());
            }
            init_system_zep_heap();
            body();
        },
        opt);
}

// Whether nalloc answers none on an exhausted pool (through the kernel's
// pool service) rather than ending the caller; the tests of running out of
// signal memory need it.
inline bool nalloc_answers_none() {
    bool answers = false;
    ose::run_process([&answers] {
        ose::SIGNAL* sig = nullptr;
        answers = pool_service_alloc(4, &sig, nalloc_failed);
        if (sig != nullptr) ose::free_buf(&sig);
    });
    return answers;
}

// Runs `body` at once in a process of a new block whose pool has the given
// size classes and `bytes` of memory; with `heap` it shares the caller's heap.
inline void in_small_pool(std::initializer_list<ose::OSADDRESS> classes, std::size_t bytes,
                          bool heap, std::function<void()> body) {
    static int blocks = 0;
    char name[32];
    std::snprintf(name, sizeof name, "smfpool%d", ++blocks);
    ose::PROCESS bid = ose::create_block(name, 0, false, 0, false);
    std::vector<ose::OSADDRESS> sizes{classes.size()};
    sizes.insert(sizes.end(), classes);
    // The pool's memory outlives the board, which may still look at it.
    static std::vector<std::unique_ptr<std::uint8_t[]>> memory;
    memory.push_back(std::make_unique<std::uint8_t[]>(bytes));
    LM_ASSERT(ose::create_pool(bid, memory.back().get(), bytes, sizes.data(), nullptr) != 0);
    ose::PROCESS pid = ose::create_process_fn(std::string(name) + "p", body, 5, bid);
    ose::OSADDRESS client = 0;
    if (heap && ose::get_envp(0, "A", &client)) ose::set_envp(pid, "A", client);
    ose::start(pid);
}

// While it lives, the bytes of the signal's size class behind its size are
// unreadable under the address sanitizer, so that a read past the signal is
// caught. Let go of it before the signal is freed or sent.
class FenceTail {
  public:
    explicit FenceTail(ose::SIGNAL* sig) {
#ifdef SMF_TEST_ASAN
        ose::OS_sig_info info{};
        if (ose::get_sig_info(&info, ose::get_sig_poolid(sig),
                              reinterpret_cast<ose::OSADDRESS>(sig)) == 1) {
            begin_ = reinterpret_cast<std::uint8_t*>(sig) + info.sig_size;
            n_ = info.size_in_pool - info.sig_size;
            __asan_poison_memory_region(begin_, n_);
        }
#else
        (void)sig;
#endif
    }
    ~FenceTail() {
        release();
    }
    FenceTail(const FenceTail&) = delete;
    FenceTail& operator=(const FenceTail&) = delete;
    void release() {
#ifdef SMF_TEST_ASAN
        if (n_ > 0) __asan_unpoison_memory_region(begin_, n_);
#endif
        n_ = 0;
    }

  private:
    std::uint8_t* begin_ = nullptr;
    std::size_t n_ = 0;
};

// Bytes of a signal as they stand.
inline std::vector<std::uint8_t> bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return {b, b + n};
}

// Big-endian image of 32-bit words.
inline std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> ws) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : ws) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(w >> s));
    }
    return out;
}

// A pool signal numbered `sigNo` holding a zeroed header, tlvLen `tlvLen`
// and `data` behind it, `extra` bytes longer than header and data.
inline ose::SIGNAL* make_signal(ose::SIGSELECT sigNo, std::uint32_t tlvLen,
                                const std::vector<std::uint8_t>& data, std::uint32_t extra = 0) {
    const auto size = static_cast<ose::OSBUFSIZE>(SMF_HDR_SIZE + data.size() + extra);
    ose::SIGNAL* sig = ose::alloc(size, sigNo);
    std::memset(reinterpret_cast<std::uint8_t*>(sig) + 4, 0, size - 4);
    smf_hdr(sig)->tlvLen = tlvLen;
    if (!data.empty()) std::memcpy(smf_tlvdata(sig), data.data(), data.size());
    return sig;
}

}  // namespace smf_test
