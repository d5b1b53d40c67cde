/*
 * Checks where signals are placed and that the same calls then work on pool and heap-held ones.
 * Apart from the check of the number range, each test runs its body inside smf_test::run and hands
 * the result to expect_clean. Requests above 8192 bytes force the heap, while a drained small pool
 * shows the fallback for smaller ones. The bodies free their signals through the calls under test,
 * so a signal given to the wrong allocator can surface as a reported error.
 */
#include "smf/src/embmgt/buffer/smf_alloc.h"

#include <gtest/gtest.h>

#include "loadmod/src/memory/nalloc.h"
#include "smf/tlvlib/smf_testing.h"

namespace {

// Completion is checked apart from the error reports, since a body that stopped early may have
// reported nothing.
void expect_clean(const ose::HarnessResult& r) {
    EXPECT_TRUE(r.body_finished);
    for (const std::string& e : r.error_reports) ADD_FAILURE() << e;
}

TEST(SmfAlloc, FragmentableNumbersAreTheRequestsAndResponses) {
    // Starts one below the range and runs well past it, so both edges are covered: 0x9FF and 0xA09
    // must be refused.
    for (ose::SIGSELECT n = 0x9FF; n <= 0xA1C; ++n)
        EXPECT_EQ(fragmentable_smfsig(n), n >= 0xA00 && n <= 0xA08) << std::hex << n;
}

TEST(SmfAlloc, PoolSignalsUpTo8192BytesWithFlagsCleared) {
    expect_clean(smf_test::run([] {
        // Each size stands for a path through smf_nalloc: 60 takes the pool-only path, 81 is the
        // smallest size that may fall back to the heap, and 8192 is the largest tried in the pool.
        for (ose::OSBUFSIZE size : {60u, 81u, 8192u}) {
            ose::SIGNAL* sig = smf_nalloc(size, SMF_CREATE);
            ASSERT_NE(sig, nullptr);
            EXPECT_FALSE(mallocedsignal(sig));
            EXPECT_EQ(smf_hdr(sig)->flags, 0u);
            EXPECT_EQ(smf_sigsize(&sig), size);
            EXPECT_EQ(smf_sender(&sig), ose::current_process());
            smf_free_buf(&sig);
            EXPECT_EQ(sig, nullptr);
        }
        // Not a management number: flags are the caller's business.
        ose::SIGNAL* other = smf_nalloc(100, 0x1234);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->sig_no, 0x1234u);
        smf_free_buf(&other);
        // Too short for a flags field: nothing is written past it.
        ose::SIGNAL* tiny = smf_nalloc(8, SMF_RSP);
        EXPECT_EQ(ose::sigsize(&tiny), 8u);
        smf_free_buf(&tiny);
    }));
}

TEST(SmfAlloc, LargeSignalsAreHeapHeldWithTheirReserve) {
    expect_clean(smf_test::run([] {
        ose::SIGNAL* sig = smf_nalloc(20000, SMF_RSP);
        ASSERT_NE(sig, nullptr);
        EXPECT_TRUE(mallocedsignal(sig));
        EXPECT_EQ(sig->sig_no, SMF_RSP);
        EXPECT_EQ(smf_hdr(sig)->flags, SMF_FLAG_HEAPHELD);
        EXPECT_EQ(smf_sigsize(&sig), 20000u);
        // The reserve is reached through the header in front of the signal; being a pool signal,
        // it is what smf_sender asks the kernel about.
        ose::SIGNAL* reserve = smf_heapsig(sig)->reserve;
        ASSERT_NE(reserve, nullptr);
        EXPECT_EQ(ose::sigsize(&reserve), SMF_RESERVE_SIGSIZE);
        EXPECT_EQ(reserve->sig_no, SMF_RSP);
        EXPECT_EQ(smf_sender(&sig), ose::current_process());
        // The whole signal and the spare bytes behind it are usable.
        std::memset(static_cast<void*>(sig), 0x11, 20000 + SMF_HEAPSIG_SPARE);
        // The fill overwrote flag and number. Both must be back before the next call, because
        // mallocedsignal reads them and would otherwise send this heap block down the kernel's
        // path.
        smf_hdr(sig)->flags = SMF_FLAG_HEAPHELD;
        sig->sig_no = SMF_RSP;

        // Heap-held signals only shrink, in place.
        EXPECT_FALSE(smf_set_sigsize(&sig, 20001));
        EXPECT_FALSE(smf_set_sigsize(&sig, 20000));
        ose::SIGNAL* before = sig;
        EXPECT_TRUE(smf_set_sigsize(&sig, 9000));
        EXPECT_EQ(sig, before);
        EXPECT_EQ(smf_sigsize(&sig), 9000u);
        smf_free_buf(&sig);
        EXPECT_EQ(sig, nullptr);
    }));
}

TEST(SmfAlloc, PoolSignalsResizeWithinTheirClass) {
    expect_clean(smf_test::run([] {
        // A pool signal may grow up to its buffer class, here from 100 to 128 bytes, whereas a
        // heap-held one can never grow.
        ose::SIGNAL* sig = smf_nalloc(100, SMF_GET);  // class 128
        EXPECT_TRUE(smf_set_sigsize(&sig, 128));
        EXPECT_FALSE(smf_set_sigsize(&sig, 129));
        EXPECT_EQ(smf_sigsize(&sig), 128u);
        smf_free_buf(&sig);
    }));
}

TEST(SmfAlloc, FallsBackToTheHeapOnlyAbove80Bytes) {
    // The drain loop below ends only when nalloc returns null, so the test needs a build where it
    // does.
    if (!smf_test::nalloc_answers_none()) GTEST_SKIP() << "nalloc ends the caller on an empty pool";
    expect_clean(smf_test::run([] {
        // The reserve (84 bytes) fits class 96, the signal (100) only 128.
        smf_test::in_small_pool({96, 128}, 2048, true, [] {
            std::vector<ose::SIGNAL*> held;
            while (ose::SIGNAL* s = nalloc(96, 1)) held.push_back(s);
            ASSERT_FALSE(held.empty());
            // 80 bytes or less never go to the heap; without a reserve
            // signal nothing does.
            EXPECT_EQ(smf_nalloc(50, SMF_GET), nullptr);
            EXPECT_EQ(smf_nalloc(80, SMF_GET), nullptr);
            // No class here holds 500 bytes, so this goes on to the heap path and fails there for
            // want of a reserve.
            EXPECT_EQ(smf_nalloc(500, SMF_GET), nullptr);
            ose::free_buf(&held.back());
            // The freed entry leaves the list as well, so the final loop frees only live buffers.
            held.pop_back();
            // The one free buffer is too small for 100 bytes but takes the 84-byte reserve, so the
            // signal itself goes to the heap.
            ose::SIGNAL* sig = smf_nalloc(100, SMF_GET);
            ASSERT_NE(sig, nullptr);
            EXPECT_TRUE(mallocedsignal(sig));
            EXPECT_EQ(smf_sigsize(&sig), 100u);
            EXPECT_EQ(nalloc(84, 1), nullptr);  // the reserve holds the last buffer
            smf_free_buf(&sig);
            // Succeeds only if freeing the heap-held signal also gave its reserve back to the
            // pool.
            ose::SIGNAL* again = nalloc(96, 1);
            EXPECT_NE(again, nullptr);
            held.push_back(again);
            for (ose::SIGNAL*& s : held) ose::free_buf(&s);
        });
    }));
}

TEST(SmfAlloc, CopyKeepsTheDestinationsHeapFlag) {
    expect_clean(smf_test::run([] {
        // 9000 bytes exceed the pool limit, so this signal is heap-held without draining anything.
        ose::SIGNAL* heap = smf_nalloc(9000, SMF_GET);
        ose::SIGNAL* pool = smf_nalloc(200, SMF_NEXT);
        ASSERT_TRUE(mallocedsignal(heap));
        smf_hdr(pool)->reqId = 5;
        smf_hdr(pool)->flags = SMF_FLAG_NORESPONSE;
        // Number, request id and flags all arrive from the pool signal; the heap bit alone is
        // carried over from the destination, which keeps its own 9000-byte size.
        smf_sigcpy(heap, pool, 200);
        EXPECT_EQ(heap->sig_no, SMF_NEXT);
        EXPECT_EQ(smf_hdr(heap)->reqId, 5u);
        EXPECT_EQ(smf_hdr(heap)->flags, SMF_FLAG_NORESPONSE | SMF_FLAG_HEAPHELD);
        EXPECT_EQ(smf_sigsize(&heap), 9000u);

        // In the other direction the source's heap bit must be dropped, because the destination is
        // a pool signal.
        smf_sigcpy(pool, heap, 200);
        EXPECT_FALSE(mallocedsignal(pool));
        EXPECT_EQ(smf_hdr(pool)->flags, SMF_FLAG_NORESPONSE);
        smf_free_buf(&heap);
        smf_free_buf(&pool);
    }));
}

TEST(SmfAlloc, AHeapFlagFromOutsideIsNotTrusted) {
    expect_clean(smf_test::run([] {
        // As a peer could send it: a pool request with the local-only bit set.
        ose::SIGNAL* sig = ose::alloc(100, SMF_GET);
        std::memset(static_cast<void*>(sig), 0xFF, 100);
        // With a fragmentable number and the flag set, only the missing entry in the address table
        // can give the signal away.
        sig->sig_no = SMF_GET;
        EXPECT_FALSE(mallocedsignal(sig));
        // Taken for heap-held, the size would come from the bytes in front of the signal instead
        // of from the kernel.
        EXPECT_EQ(smf_sigsize(&sig), 100u);
        EXPECT_EQ(smf_sender(&sig), ose::current_process());
        smf_free_buf(&sig);  // through the kernel: a wrong free would be reported
        EXPECT_EQ(sig, nullptr);
    }));
}

TEST(SmfAlloc, HeapSignalWithoutReserveHasNoSender) {
    expect_clean(smf_test::run([] {
        ose::SIGNAL* sig = smf_heapsig_alloc(200, nullptr);
        ASSERT_NE(sig, nullptr);
        // Without a reserve to copy the number from, the zeroed block has number 0, and
        // mallocedsignal would refuse it until a fragmentable one is set.
        sig->sig_no = SMF_RSP;
        EXPECT_TRUE(mallocedsignal(sig));
        EXPECT_EQ(smf_sender(&sig), 0u);
        smf_free_buf(&sig);
        // One byte below the minimum is turned down before anything is allocated.
        EXPECT_EQ(smf_heapsig_alloc(SMF_MIN_SIGSIZE - 1, nullptr), nullptr);
    }));
}

TEST(SmfAlloc, TheHeapFlagCountsOnlyOnFragmentableNumbers) {
    expect_clean(smf_test::run([] {
        // This number is not fragmentable, so the signal comes from the pool alone and its address
        // is never listed; setting the bit by hand must change nothing.
        ose::SIGNAL* sig = smf_nalloc(100, SMF_REGISTER);
        smf_hdr(sig)->flags = SMF_FLAG_HEAPHELD;
        EXPECT_FALSE(mallocedsignal(sig));
        EXPECT_EQ(smf_sigsize(&sig), 100u);
        smf_free_buf(&sig);
        EXPECT_FALSE(mallocedsignal(nullptr));
    }));
}

}  // namespace
