// Arbitrary signals as a peer could send them, put together by the receiving
// calls: a first signal, then pieces sent as continuation fragments (or as
// an attach signal), all from one sender. Every signal handed out is read
// to its end, so a wrong size or an overrun is caught.
//
// Input: chunks of a 2-byte big-endian length and that many bytes; the
// first chunk is the first signal as it stands, each later chunk is a
// fragment whose first byte chooses SMF_FRAGMENT or SMF_ATTACH_SIG.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/fragments/smf_fragments.h"
#include "smf/tlvlib/smf_testing.h"

namespace {

constexpr ose::SIGSELECT kAny[] = {0};
constexpr std::size_t kMaxChunks = 16;

void send_chunk(const std::uint8_t* bytes, std::size_t n, ose::SIGSELECT no) {
    const auto size = static_cast<ose::OSBUFSIZE>(std::max<std::size_t>(n, 4));
    ose::SIGNAL* sig = ose::alloc(size, no);
    std::memset(static_cast<void*>(sig), 0, size);
    std::memcpy(static_cast<void*>(sig), bytes, n);
    if (no != 0) sig->sig_no = no;
    ose::send(&sig, ose::current_process());
}

void receive_all() {
    for (;;) {
        ose::SIGNAL* sig = nullptr;
        smf_receive_w_tmo(0, kAny, &sig);
        if (sig == nullptr) {
            // A lost transfer hands out nothing; anything left is taken next.
            sig = ose::receive_w_tmo(0, kAny);
            if (sig == nullptr) return;
            ose::SIGNAL* again = sig;
            smf_receive_frags(kAny, &again);
            sig = again;
            if (sig == nullptr) continue;
        }
        const ose::OSBUFSIZE n = smf_sigsize(&sig);
        volatile std::uint8_t last = reinterpret_cast<const std::uint8_t*>(sig)[n - 1];
        (void)last;
        smf_free_buf(&sig);
    }
}

void take_one(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    for (std::size_t chunk = 0; chunk < kMaxChunks && at + 2 <= size; ++chunk) {
        std::size_t n = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        n = std::min(n, size - at);
        const std::uint8_t* bytes = data + at;
        at += n;
        if (chunk == 0) {
            send_chunk(bytes, n, 0);
        } else if (n > 0 && bytes[0] == 0xA1) {
            send_chunk(bytes, n, SMF_ATTACH_SIG);
        } else {
            send_chunk(bytes, n, SMF_FRAGMENT);
        }
    }
    receive_all();
}

// One board for the whole run, as in the signal buffer's target: its process
// takes the inputs one by one from the fuzzer's thread.
struct Receiver {
    std::mutex m;
    std::condition_variable cv;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool pending = false;

    void serve() {
        // A transfer left incomplete waits 60 s of board time: no run limit.
        ose::HarnessOptions opt;
        opt.limit_ms = 0;
        opt.setup = [](ose::Kernel& k) {
            peers::OseMmsOptions mo;
            mo.capacity = std::size_t{64} << 20;
            peers::start_ose_mms(k, mo);
        };
        const ose::HarnessResult r = ose::run_process(
            [this] {
                ose::set_env(ose::get_bid(ose::current_process()), "VUDE_HEAP_SIZE", "4194304");
                init_system_zep_heap();
                for (;;) {
                    std::unique_lock<std::mutex> lock(m);
                    cv.wait(lock, [this] { return pending; });
                    take_one(data, size);
                    pending = false;
                    cv.notify_all();
                }
            },
            opt);
        // The receiving process never returns: its end or a deadlock would
        // leave the fuzzer's thread waiting, or passing while nothing is
        // received. That is a crash.
        std::fprintf(stderr, "fragments_fuzz: the board ended (%d)\n", static_cast<int>(r.end));
        for (const auto& line : r.error_reports) std::fprintf(stderr, "  %s\n", line.c_str());
        __builtin_trap();
    }

    void take(const std::uint8_t* d, std::size_t n) {
        std::unique_lock<std::mutex> lock(m);
        data = d;
        size = n;
        pending = true;
        cv.notify_all();
        cv.wait(lock, [this] { return !pending; });
    }
};

Receiver* receiver() {
    // Left running when the fuzzer exits; never destroyed.
    static Receiver* r = [] {
        auto* made = new Receiver;
        std::thread([made] { made->serve(); }).detach();
        return made;
    }();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    receiver()->take(data, std::min<std::size_t>(size, 40000));
    return 0;
}
