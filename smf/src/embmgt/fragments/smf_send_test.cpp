/*
 * Sends management signals between processes, or from a process to itself, and checks what
 * arrives. The contents come from byte images, so a received signal can be compared with its
 * source byte for byte, apart from the two flags that sending changes. Tests of the whole path
 * receive through smf_receive, which puts fragments together, while tests of single pieces use
 * ose::receive to see each one as it was sent. The tests of scarce memory run in a small pool with
 * chosen size classes and are skipped where nalloc does not answer none.
 */
#include <gtest/gtest.h>

#include "loadmod/src/memory/nalloc.h"
#include "smf/src/embmgt/fragments/fragments_testing.h"

namespace {

using namespace frag_test;

// Heap-held signals of every shape, sent by another process and received
// whole: at most 8192 bytes as one pool signal, more as fragments put
// together byte for byte.
TEST(SmfSend, HeapHeldSignalsArriveWhole) {
    struct Case {
        std::uint32_t total;
        ose::SIGSELECT sigNo;
    };
    // The sizes lie around the limits: 8192 is the last to fit one pool signal, and 8193 leaves a
    // single byte for a fragment. With full-size buffers, 65616 bytes take nine pieces: 8192,
    // seven times 8172, and 220.
    const Case cases[] = {
        {180, SMF_RSP},   {8192, SMF_GET},   {8193, SMF_RSP},
        {17364, SMF_RSP}, {20000, SMF_NEXT}, {65536 + 80, SMF_RSP},
    };
    expect_clean(frag_test::run([&] {
        const ose::PROCESS me = ose::current_process();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.total);
            const auto sent = image(c.total, c.sigNo, SMF_FLAG_INTERACTIVE);
            // Any start value but 0 will do: the check for 0 then fails if the sender never stored
            // a result.
            std::uint32_t send_result = 99;
            ose::PROCESS from = make_process(
                "sender",
                [&] {
                    ose::SIGNAL* sig = heapheld(sent);
                    send_result = smf_send(&sig, me);
                    EXPECT_EQ(sig, nullptr);
                },
                20, true);
            ose::start(from);
            ose::SIGNAL* got = nullptr;
            EXPECT_EQ(smf_receive(kAny, &got), 0u);
            ASSERT_NE(got, nullptr);
            // The last piece can arrive before the sender has stored its result. Waiting for its
            // end makes send_result valid to read and keeps the captured locals alive for as long
            // as the sender uses them.
            wait_end(from);
            EXPECT_EQ(send_result, 0u);
            // The sender must also be known for a signal that was put together from several
            // pieces.
            EXPECT_EQ(smf_sender(&got), from);
            EXPECT_EQ(smf_sigsize(&got), c.total);
            if (c.total <= SMF_MAX_POOL_SIGSIZE) {
                EXPECT_FALSE(mallocedsignal(got));
                EXPECT_EQ(bytes_of(got, c.total), with_flags(sent, SMF_FLAG_INTERACTIVE));
            } else {
                // The first piece travels with HEAPHELD cleared and MOREFRAGS set. The assembled
                // signal lives on the heap again, so HEAPHELD is back, and MOREFRAGS is still
                // there from the first piece.
                EXPECT_TRUE(mallocedsignal(got));
                EXPECT_EQ(bytes_of(got, c.total),
                          with_flags(
                              sent, SMF_FLAG_INTERACTIVE | SMF_FLAG_HEAPHELD | SMF_FLAG_MOREFRAGS));
            }
            smf_free_buf(&got);
            expect_queue_empty();
        }
    }));
}

TEST(SmfSend, PoolSignalsGoAsTheyAre) {
    expect_clean(frag_test::run([] {
        // MOREFRAGS is set on purpose: a pool signal is passed on without a look at its flags, so
        // even this bit must arrive unchanged.
        const auto sent = image(300, SMF_CREATE, SMF_FLAG_MOREFRAGS);
        ose::SIGNAL* sig = ose::alloc(300, SMF_CREATE);
        std::memcpy(sig, sent.data(), sent.size());
        EXPECT_EQ(smf_send(&sig, ose::current_process()), 0u);
        EXPECT_EQ(sig, nullptr);
        ose::SIGNAL* got = ose::receive(kAny);
        EXPECT_EQ(bytes_of(got, 300), sent);
        ose::free_buf(&got);
    }));
}

// The pieces on the wire: the largest buffers first, the last piece in the
// smallest class that holds it with its 20-byte header.
TEST(SmfSend, FragmentsTakeTheLargestBuffersFirst) {
    expect_clean(frag_test::run([] {
        const ose::PROCESS me = ose::current_process();
        // One full first piece, one full fragment (8192 less the 20-byte header) and a rest of
        // 1000 bytes, 17364 in all.
        const std::uint32_t total = 8192 + 8172 + 1000;
        const auto sent = image(total, SMF_RSP);
        ose::SIGNAL* sig = heapheld(sent);
        // Sender and receiver are the same process, so all pieces are queued before the first
        // receive.
        ASSERT_EQ(smf_send_w_s(&sig, me, me), 0u);

        struct Piece {
            ose::SIGSELECT sigNo;
            ose::OSBUFSIZE size, size_class;
        };
        // The size is what the signal reports, the class what its buffer really takes up: the last
        // piece needs 1000 + 20 bytes and lies in a 2048-byte buffer.
        const Piece want[] = {
            {SMF_RSP, 8192, 8192}, {SMF_FRAGMENT, 8192, 8192}, {SMF_FRAGMENT, 1020, 2048}};
        // Offset in the source image up to which the pieces have been checked.
        std::uint32_t at = 0;
        for (const Piece& p : want) {
            ose::SIGNAL* got = ose::receive(kAny);
            ASSERT_EQ(got->sig_no, p.sigNo);
            ASSERT_EQ(ose::sigsize(&got), p.size);
            ose::OS_sig_info info{};
            // sigsize gives only the size set by the sender; the pool's own record shows the class
            // of the buffer.
            ose::get_sig_info(&info, ose::get_sig_poolid(got),
                              reinterpret_cast<ose::OSADDRESS>(got));
            EXPECT_EQ(info.size_in_pool, p.size_class);
            if (p.sigNo == SMF_RSP) {
                EXPECT_EQ(bytes_of(got, p.size),
                          with_flags({sent.begin(), sent.begin() + p.size}, SMF_FLAG_MOREFRAGS));
                at = p.size;
            } else {
                auto* f = reinterpret_cast<smf_Fragment_t*>(got);
                EXPECT_EQ(f->version, SMF_VERSION);
                EXPECT_EQ(f->error, 0u);
                EXPECT_EQ(f->length, p.size - SMF_FRAG_HDR_SIZE);
                // After the second piece 16364 of 17364 bytes are there, so more is 1; the third
                // reaches the total and has 0.
                EXPECT_EQ(f->more, at + f->length < total ? 1 : 0);
                EXPECT_TRUE(
                    std::equal(f->data, f->data + std::uint32_t{f->length}, sent.begin() + at));
                at += f->length;
            }
            ose::free_buf(&got);
        }
        EXPECT_EQ(at, total);
        expect_queue_empty();
    }));
}

TEST(SmfSend, AllocatesTheLargestAvailableClassDownToTheFloor) {
    // The loops below drain a class by calling nalloc until it returns none, so they need a nalloc
    // that comes back from an empty pool.
    if (!smf_test::nalloc_answers_none()) GTEST_SKIP() << "nalloc ends the caller on an empty pool";
    expect_clean(frag_test::run([] {
        smf_test::in_small_pool({32, 128, 8192, 32768}, 64 << 10, true, [] {
            const ose::OSBUFSIZE* sizes = smf_pool_sizes();
            ASSERT_NE(sizes, nullptr);
            EXPECT_EQ(std::vector<ose::OSBUFSIZE>(sizes, sizes + 5),
                      (std::vector<ose::OSBUFSIZE>{32, 128, 8192, 32768, 0}));
            // The size list is looked up once and its address kept in the process environment; a
            // second call must return the same list.
            ose::OSADDRESS cached = 0;
            ASSERT_TRUE(ose::get_envp(ose::current_process(), "SIG_CONF_SIZES", &cached));
            EXPECT_EQ(cached, reinterpret_cast<ose::OSADDRESS>(sizes));
            EXPECT_EQ(smf_pool_sizes(), sizes);

            struct Case {
                ose::OSBUFSIZE wanted, floor, got;
            };
            const Case cases[] = {
                {12, 80, 32},       // below the floor: the smallest class that holds it
                {32, 80, 32},       // exactly a class
                {100, 80, 128},     // the class that holds it
                {20000, 80, 8192},  // never above 8192 bytes
                {200000, 80, 8192},
            };
            for (const Case& c : cases) {
                ose::SIGNAL* sig = nullptr;
                EXPECT_EQ(alloc_avail_sz(c.wanted, c.floor, &sig, SMF_FRAGMENT), c.got) << c.wanted;
                ASSERT_NE(sig, nullptr);
                EXPECT_EQ(sig->sig_no, SMF_FRAGMENT);
                // The signal has the full size of its class, 32 bytes for a request of 12, which
                // is why the sending code sets the size itself afterwards.
                EXPECT_EQ(ose::sigsize(&sig), c.got);
                ose::free_buf(&sig);
            }
            // With the 8192-byte class used up, the next smaller one above the
            // floor; below the floor nothing.
            std::vector<ose::SIGNAL*> held;
            while (ose::SIGNAL* s = nalloc(8192, 1)) held.push_back(s);
            ose::SIGNAL* sig = nullptr;
            EXPECT_EQ(alloc_avail_sz(20000, 80, &sig, SMF_FRAGMENT), 128u);
            held.push_back(sig);
            while (ose::SIGNAL* s = nalloc(128, 1)) held.push_back(s);
            sig = nullptr;
            // The 32-byte class does not help here: it is below the floor of 80, and the 20000
            // bytes wanted do not fit in it.
            EXPECT_EQ(alloc_avail_sz(20000, 80, &sig, SMF_FRAGMENT), 0u);
            EXPECT_EQ(sig, nullptr);
            for (ose::SIGNAL*& s : held) ose::free_buf(&s);
        });
    }));
}

// A pool that runs dry part way: the receiver is told by an error fragment
// and gets nothing; a pool dry from the start sends nothing at all.
TEST(SmfSend, RunningOutOfSignalMemory) {
    if (!smf_test::nalloc_answers_none()) GTEST_SKIP() << "nalloc ends the caller on an empty pool";
    for (bool dry_at_once : {false, true}) {
        SCOPED_TRACE(dry_at_once);
        expect_clean(frag_test::run([dry_at_once] {
            const ose::PROCESS me = ose::current_process();
            std::uint32_t result = 99;
            // Room for the reserve and two 8192-byte buffers, not a third.
            smf_test::in_small_pool({96, 8192}, 17200, true, [&] {
                // Built before the pool is drained, so that the signal has its reserve in both
                // runs. In the other run two large pieces carry 8192 + 8172 bytes; the 13636 left
                // over are far more than the rest of the pool can carry. This process receives
                // nothing meanwhile, so no buffer comes back.
                ose::SIGNAL* sig = heapheld(image(30000, SMF_RSP));
                std::vector<ose::SIGNAL*> held;
                if (dry_at_once) {
                    while (ose::SIGNAL* s = nalloc(96, 1)) held.push_back(s);
                    while (ose::SIGNAL* s = nalloc(8192, 1)) held.push_back(s);
                }
                result = smf_send(&sig, me);
                EXPECT_EQ(sig, nullptr);
                for (ose::SIGNAL*& s : held) ose::free_buf(&s);
            });
            EXPECT_EQ(result, SMF_FRAG_ENOMEM);
            ose::SIGNAL* got = nullptr;
            if (dry_at_once) {
                // Sending was done by this process and is over, so a poll without waiting is
                // enough to show that nothing was queued.
                EXPECT_EQ(ose::receive_w_tmo(0, kAny), nullptr);
                return;
            }
            // The pieces that did get through are queued ahead of the error fragment; the receiver
            // must drop them and hand out no partial signal.
            EXPECT_EQ(smf_receive_w_tmo(1000, kAny, &got), SMF_FRAG_ENOMEM);
            EXPECT_EQ(got, nullptr);
            expect_queue_empty();
        }));
    }
}

}  // namespace
