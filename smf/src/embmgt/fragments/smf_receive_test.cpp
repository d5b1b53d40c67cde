#include <gtest/gtest.h>

#include "smf/src/embmgt/fragments/fragments_testing.h"

namespace {

using namespace frag_test;

// Transfers of two senders interleaved, and a continuation that belongs to
// no transfer: each signal is put together only from its own sender's
// fragments, the stray one is handed out as it came.
TEST(SmfReceive, FragmentsAreTakenOnlyFromTheFirstFragmentsSender) {
    expect_clean(run([] {
        const ose::PROCESS a = idle_process("a");
        const ose::PROCESS b = idle_process("b");
        const auto x = image(9000, SMF_RSP, 0, 1);
        const auto y = image(12000, SMF_GET, SMF_FLAG_NORESPONSE, 2);
        struct Results {
            std::uint32_t result[3] = {99, 99, 99};
            std::vector<std::uint8_t> bytes[3];
            ose::PROCESS from[3] = {};
            bool heapheld[3] = {};
        } r;
        const ose::PROCESS rx = make_process(
            "rx",
            [&r] {
                for (int i = 0; i < 3; ++i) {
                    ose::SIGNAL* got = nullptr;
                    r.result[i] = smf_receive_w_tmo(0, kAny, &got);
                    if (got == nullptr) continue;
                    r.from[i] = smf_sender(&got);
                    // Completing a signal that is already whole changes nothing.
                    ose::SIGNAL* again = got;
                    EXPECT_EQ(smf_receive_frags(kAny, &again), 0u);
                    EXPECT_EQ(again, got);
                    r.heapheld[i] = mallocedsignal(got);
                    r.bytes[i] = bytes_of(got, smf_sigsize(&got));
                    smf_free_buf(&got);
                }
                expect_queue_empty();
            },
            10, true);
        auto to_rx = [rx](ose::SIGNAL* sig, ose::PROCESS from) { ose::send_w_s(&sig, from, rx); };
        to_rx(continuation(x, 0, 8, false), a);
        to_rx(first_fragment(x, 8192), a);
        to_rx(first_fragment(y, 5000), b);
        to_rx(continuation(y, 5000, 4000, true), b);
        to_rx(continuation(x, 8192, 808, false), a);
        to_rx(continuation(y, 9000, 3000, false), b);
        ose::start(rx);
        wait_end(rx);

        EXPECT_EQ(r.result[0], 0u);
        EXPECT_EQ(r.from[0], a);
        EXPECT_FALSE(r.heapheld[0]);
        ASSERT_EQ(r.bytes[0].size(), SMF_FRAG_HDR_SIZE + 8);
        EXPECT_EQ(reinterpret_cast<const smf_Fragment_t*>(r.bytes[0].data())->sigNo, SMF_FRAGMENT);

        EXPECT_EQ(r.result[1], 0u);
        EXPECT_EQ(r.from[1], a);
        EXPECT_TRUE(r.heapheld[1]);
        EXPECT_EQ(r.bytes[1], with_flags(x, SMF_FLAG_MOREFRAGS | SMF_FLAG_HEAPHELD));

        EXPECT_EQ(r.result[2], 0u);
        EXPECT_EQ(r.from[2], b);
        EXPECT_TRUE(r.heapheld[2]);
        EXPECT_EQ(r.bytes[2],
                  with_flags(y, SMF_FLAG_NORESPONSE | SMF_FLAG_MOREFRAGS | SMF_FLAG_HEAPHELD));
    }));
}

// A sender that ends after its first fragment: the attach signal ends the
// wait at once and is received again afterwards, from the sender, so the
// caller still learns of the end. A sender that only goes silent is given
// up after 60 s.
TEST(SmfReceive, ASenderThatEndsOrGoesSilent) {
    for (bool ends : {true, false}) {
        SCOPED_TRACE(ends);
        expect_clean(run([ends] {
            const ose::PROCESS me = ose::current_process();
            const auto x = image(20000, SMF_RSP);
            const ose::PROCESS from = make_process(
                "sender",
                [&x, me, ends] {
                    ose::SIGNAL* first = first_fragment(x, 8192);
                    ose::send(&first, me);
                    if (!ends) ose::receive(kAny);
                },
                20, false);
            ose::SIGNAL* att = ose::alloc(sizeof(ose::SIGNAL), SMF_ATTACH_SIG);
            ose::attach(&att, from);
            ose::start(from);
            const ose::OSTICK t0 = ose::get_ticks();
            ose::SIGNAL* got = nullptr;
            EXPECT_EQ(smf_receive_w_tmo(1000, kAny, &got), SMF_FRAG_ELOST);
            EXPECT_EQ(got, nullptr);
            const ose::OSTICK waited = (ose::get_ticks() - t0) * ose::system_tick() / 1000;
            if (ends) {
                EXPECT_LT(waited, 1000u);
                // smf_receive hands the attach signal out as it came.
                EXPECT_EQ(smf_receive(kAny, &got), 0u);
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(got->sig_no, SMF_ATTACH_SIG);
                EXPECT_EQ(ose::sender(&got), from);
                ose::free_buf(&got);
            } else {
                EXPECT_GE(waited, 60000u);
                EXPECT_LT(waited, 61000u);
                ose::kill_proc(from);
                ose::SIGNAL* ended = ose::receive(kAny);
                EXPECT_EQ(ended->sig_no, SMF_ATTACH_SIG);
                ose::free_buf(&ended);
            }
            expect_queue_empty();
        }));
    }
}

// Fragments that do not add up: each ends the transfer, nothing is handed
// out, nothing is read or written out of bounds, and what follows in the
// queue is still received.
TEST(SmfReceive, BrokenTransfersAreDropped) {
    struct Case {
        const char* what;
        std::uint32_t error;    // of the second fragment
        std::int64_t claimed;   // its length word, -1: true
        std::uint32_t carried;  // data bytes it carries
        bool more;
        std::uint32_t result;
    };
    const Case cases[] = {
        {"error fragment", SMF_FRAG_ENOMEM, 0, 0, false, SMF_FRAG_ENOMEM},
        {"other error", 7, -1, 100, true, 7},
        {"length beyond its signal", 0, 4000, 100, false, SMF_FRAG_ELOST},
        {"more than the signal holds", 0, -1, 3000, false, SMF_FRAG_ELOST},
        {"ends early", 0, -1, 1000, false, SMF_FRAG_ELOST},
        {"ends without the spare bytes", 0, -1, 1804, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_clean(run([&c] {
            const ose::PROCESS me = ose::current_process();
            const auto x = image(10000, SMF_RSP);
            auto extended = x;
            extended.resize(13000, 0xEE);
            ose::SIGNAL* sig = first_fragment(x, 8192);
            ose::send(&sig, me);
            sig = continuation(extended, 8192, c.carried, c.more, c.error, c.claimed);
            ose::send(&sig, me);
            sig = ose::alloc(8, 0x1234);
            ose::send(&sig, me);

            ose::SIGNAL* got = nullptr;
            EXPECT_EQ(smf_receive_w_tmo(0, kAny, &got), c.result);
            if (c.result == 0) {
                ASSERT_NE(got, nullptr);
                auto want = with_flags(x, SMF_FLAG_MOREFRAGS | SMF_FLAG_HEAPHELD);
                std::fill(want.end() - SMF_HEAPSIG_SPARE, want.end(), 0);
                EXPECT_EQ(bytes_of(got, 10000), want);
                smf_free_buf(&got);
            }
            EXPECT_EQ(got, nullptr);
            got = ose::receive_w_tmo(0, kAny);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->sig_no, 0x1234u);
            ose::free_buf(&got);
        }));
    }
}

// A receiver without heap for the whole signal: a response is handed out as
// an empty error response, a request is answered with one unless it wants
// no answer; the rest of the transfer never reaches the caller.
TEST(SmfReceive, NoHeapForTheWholeSignal) {
    struct Case {
        ose::SIGSELECT sigNo;
        std::uint16_t flags;
        std::uint32_t err;
        bool answered;
    };
    const Case cases[] = {
        {SMF_RSP, SMF_FLAG_INTERACTIVE, 0, false},
        {SMF_RSP, 0, 37, false},
        {SMF_GET, SMF_FLAG_INTERACTIVE, 0, true},
        {SMF_MODIFY, SMF_FLAG_NORESPONSE, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sigNo);
        expect_clean(run([&c] {
            auto x = image(30000, c.sigNo, c.flags);
            reinterpret_cast<smf_Signal_t*>(x.data())->err = c.err;
            std::uint32_t result = 99;
            std::vector<std::uint8_t> handed;
            const ose::PROCESS rx = make_process(
                "rx",
                [&] {
                    ose::SIGNAL* got = nullptr;
                    result = smf_receive_w_tmo(0, kAny, &got);
                    if (got != nullptr) {
                        handed = bytes_of(got, ose::sigsize(&got));
                        ose::free_buf(&got);
                    }
                    expect_queue_empty();
                },
                10, false);
            ose::SIGNAL* sig = heapheld(x);
            ASSERT_EQ(smf_send(&sig, rx), 0u);
            ose::start(rx);
            wait_end(rx);
            EXPECT_EQ(result, SMF_FRAG_ENOMEM);

            const bool response = c.sigNo == SMF_RSP;
            ASSERT_EQ(handed.size(), response ? 8192u : 0u);
            if (response) {
                const auto* h = reinterpret_cast<const smf_Signal_t*>(handed.data());
                EXPECT_EQ(h->err, c.err == 0 ? SMF_FRAG_ENOMEM : c.err);
                EXPECT_EQ(h->tlvLen, 0u);
                EXPECT_EQ(handed[SMF_HDR_SIZE], 0);
                EXPECT_EQ(h->reqId, reinterpret_cast<const smf_Signal_t*>(x.data())->reqId);
            }
            ose::SIGNAL* answer = ose::receive_w_tmo(0, kAny);
            EXPECT_EQ(answer != nullptr, c.answered);
            if (answer != nullptr) {
                const auto* h = ose::view<smf_Signal_t>(answer);
                ASSERT_NE(h, nullptr);
                EXPECT_EQ(h->sigNo, SMF_RSP);
                EXPECT_EQ(h->version, SMF_VERSION);
                EXPECT_EQ(h->err, SMF_FRAG_ENOMEM);
                EXPECT_EQ(h->flags, 0u);
                EXPECT_EQ(h->cleared, 0u);
                EXPECT_EQ(h->tlvLen, 0u);
                EXPECT_EQ(h->reqId, reinterpret_cast<const smf_Signal_t*>(x.data())->reqId);
                EXPECT_EQ(ose::sender(&answer), rx);
                ose::free_buf(&answer);
            }
            expect_queue_empty();
        }));
    }
}

// A first fragment whose tlvLen no heap can hold, as a peer might send it.
TEST(SmfReceive, AnImpossibleSizeIsAnsweredAsOutOfMemory) {
    expect_clean(run([] {
        const ose::PROCESS me = ose::current_process();
        auto x = image(200, SMF_CREATE);
        reinterpret_cast<smf_Signal_t*>(x.data())->tlvLen = 0xFFFFFFF0u;
        ose::SIGNAL* sig = first_fragment(x, 200);
        ose::send(&sig, me);
        ose::SIGNAL* got = nullptr;
        // Nothing follows the first fragment: the rest is waited for in vain.
        EXPECT_EQ(smf_receive_w_tmo(0, kAny, &got), SMF_FRAG_ENOMEM);
        EXPECT_EQ(got, nullptr);
        ose::SIGNAL* answer = ose::receive_w_tmo(0, kAny);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(smf_hdr(answer)->sigNo, SMF_RSP);
        EXPECT_EQ(smf_hdr(answer)->err, SMF_FRAG_ENOMEM);
        ose::free_buf(&answer);
    }));
}

}  // namespace
