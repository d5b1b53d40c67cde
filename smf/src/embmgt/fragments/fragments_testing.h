// Shared by the fragment tests: processes beside the test process, heap-held
// signals with a known byte pattern, and hand-made fragments.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/fragments/smf_fragments.h"
#include "smf/tlvlib/smf_testing.h"

namespace frag_test {

// Runs `body` as a process with a heap of 1 MiB, room for a few 64 KiB
// signals at once.
inline ose::HarnessResult run(std::function<void()> body) {
    return smf_test::run(std::move(body), std::size_t{1} << 20);
}

inline void expect_clean(const ose::HarnessResult& r) {
    EXPECT_TRUE(r.body_finished);
    for (const std::string& e : r.error_reports) ADD_FAILURE() << e;
}

// A process of the caller's block, stopped; with `heap` it shares the
// caller's heap, else it has none.
inline ose::PROCESS make_process(const std::string& name, std::function<void()> body,
                                 ose::OSPRIORITY priority, bool heap) {
    ose::PROCESS pid = ose::create_process_fn(name, std::move(body), priority);
    ose::OSADDRESS client = 0;
    if (heap && ose::get_envp(0, "A", &client)) ose::set_envp(pid, "A", client);
    return pid;
}

// Waits until `pid` has ended.
inline void wait_end(ose::PROCESS pid) {
    static constexpr ose::SIGSELECT kEnded[] = {1, 0x7E57};
    ose::SIGNAL* sig = ose::alloc(sizeof(ose::SIGNAL), 0x7E57);
    ose::attach(&sig, pid);
    ose::SIGNAL* ended = ose::receive(kEnded);
    ose::free_buf(&ended);
}

// A process that only waits, to be named as the sender of hand-made signals.
inline ose::PROCESS idle_process(const std::string& name) {
    ose::PROCESS pid = make_process(
        name,
        [] {
            ose::SIGNAL* s = ose::receive(nullptr);
            (void)s;
        },
        30, false);
    ose::start(pid);
    return pid;
}

// Bytes of a management signal of `total` transfer bytes (tlvLen = total -
// 80) numbered `sigNo`: a header with recognisable fields and a pattern
// that differs at every position of a 64 KiB signal.
inline std::vector<std::uint8_t> image(std::uint32_t total, ose::SIGSELECT sigNo,
                                       std::uint16_t flags = 0, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> b(total);
    for (std::uint32_t i = 0; i < total; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + (i >> 8) * 13 + seed) & 0xFF);
    auto* h = reinterpret_cast<smf_Signal_t*>(b.data());
    h->sigNo = sigNo;
    h->version = SMF_VERSION;
    h->reqId = 0x1234 + seed;
    h->err = 0;
    h->flags = flags;
    h->tlvLen = total - SMF_MIN_SIGSIZE;
    return b;
}

// A heap-held signal holding `bytes` (whatever their size, so that a small
// one can be heap-held too); SMF_FLAG_HEAPHELD is added to its flags.
inline ose::SIGNAL* heapheld(const std::vector<std::uint8_t>& bytes) {
    const auto size = std::max<ose::OSBUFSIZE>(static_cast<ose::OSBUFSIZE>(bytes.size()),
                                               SMF_MAX_POOL_SIGSIZE + 1);
    ose::SIGNAL* sig = smf_nalloc(size, reinterpret_cast<const smf_Signal_t*>(bytes.data())->sigNo);
    EXPECT_TRUE(mallocedsignal(sig));
    std::memcpy(sig, bytes.data(), bytes.size());
    smf_hdr(sig)->flags = static_cast<std::uint16_t>(smf_hdr(sig)->flags | SMF_FLAG_HEAPHELD);
    return sig;
}

// A pool signal holding the first `n` bytes of an image as a first
// fragment: more fragments follow.
inline ose::SIGNAL* first_fragment(const std::vector<std::uint8_t>& bytes, std::uint32_t n) {
    ose::SIGNAL* sig = ose::alloc(n, 0);
    std::memcpy(sig, bytes.data(), n);
    smf_hdr(sig)->flags = static_cast<std::uint16_t>(smf_hdr(sig)->flags | SMF_FLAG_MOREFRAGS);
    return sig;
}

// A continuation fragment carrying bytes [from, from + n) of an image; its
// length word says `claimed` (default n).
inline ose::SIGNAL* continuation(const std::vector<std::uint8_t>& bytes, std::uint32_t from,
                                 std::uint32_t n, bool more, std::uint32_t error = 0,
                                 std::int64_t claimed = -1) {
    ose::SIGNAL* sig = ose::alloc(SMF_FRAG_HDR_SIZE + std::max<std::uint32_t>(n, 1), SMF_FRAGMENT);
    auto* f = reinterpret_cast<smf_Fragment_t*>(sig);
    f->version = SMF_VERSION;
    f->error = error;
    f->more = more ? 1 : 0;
    f->length = claimed < 0 ? n : static_cast<std::uint32_t>(claimed);
    if (n > 0) std::memcpy(f->data, bytes.data() + from, n);
    ose::set_sigsize(&sig, SMF_FRAG_HDR_SIZE + n);
    return sig;
}

// The bytes of a received signal, `n` of them.
inline std::vector<std::uint8_t> bytes_of(ose::SIGNAL* sig, std::size_t n) {
    return smf_test::bytes(sig, n);
}

// `b` with the flags word replaced, as a received signal should show it.
inline std::vector<std::uint8_t> with_flags(std::vector<std::uint8_t> b, std::uint16_t flags) {
    reinterpret_cast<smf_Signal_t*>(b.data())->flags = flags;
    return b;
}

inline constexpr ose::SIGSELECT kAny[] = {0};

// Nothing more is queued to the caller.
inline void expect_queue_empty() {
    ose::SIGNAL* left = ose::receive_w_tmo(0, kAny);
    if (left != nullptr) {
        ADD_FAILURE() << "left over: signal 0x" << std::hex << left->sig_no;
        ose::free_buf(&left);
    }
}

}  // namespace frag_test
