// Arbitrary signals as a peer could send them, put together by the receiving
// calls: a first signal, then pieces sent as continuation fragments (or as
// an attach signal), all from one sender. Every signal handed out is read
// to its end, so a wrong size or an overrun is caught.
//
// Input: chunks of a 2-byte big-endian length and that many bytes; the
// first chunk is the first signal as it stands, each later chunk is a
// fragment whose first byte chooses SMF_FRAGMENT or SMF_ATTACH_SIG.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/fragments/smf_fragments.h"
#include "smf/tlvlib/fuzz_board.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A transfer left incomplete waits 60 s of board time: no run limit.
    static smf_test::FuzzBoard* board =
        smf_test::FuzzBoard::start("fragments_fuzz", take_one, 4194304, 0);
    board->feed(data, std::min<std::size_t>(size, 40000));
    return 0;
}
