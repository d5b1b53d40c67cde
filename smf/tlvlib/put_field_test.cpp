/*
 * Checks how put_field appends an entry: within the signal's buffer, by moving to a larger signal,
 * close to the largest pool buffer, and when no memory is left. Each call takes over the signal it
 * is given, so the tests go on with the returned pointer alone. The last two tests build small
 * pools of their own and are skipped where nalloc cannot report an empty pool by returning null.
 */
#include <gtest/gtest.h>

#include "loadmod/src/memory/nalloc.h"
#include "smf/tlvlib/smf_testing.h"
#include "smf/tlvlib/tlvlib.h"

namespace {

using smf_test::bytes;
using smf_test::words;

TEST(PutField, AppendsPaddedEntriesAndGrowsTheSignal) {
    auto r = ose::run_process([] {
        ose::SIGNAL* sig = smf_test::make_signal(SMF_RSP, 0, {}, 4);  // 80 bytes
        const char text[] = "abc";
        sig = put_field(sig, 0x100, text, 4);
        ASSERT_NE(sig, nullptr);
        const std::uint8_t odd[5] = {1, 2, 3, 4, 5};
        sig = put_field(sig, 0x101, odd, 5);
        ASSERT_NE(sig, nullptr);
        // 4 bytes need no padding, so 8 + 4 = 12; 5 bytes are padded to 8, so 8 + 8 = 16.
        EXPECT_EQ(smf_hdr(sig)->tlvLen, 12u + 16u);
        std::vector<std::uint8_t> want = words({0x100, 4});
        want.insert(want.end(), {'a', 'b', 'c', 0});
        std::vector<std::uint8_t> second = words({0x101, 5, 0x01020304, 0x05000000});
        want.insert(want.end(), second.begin(), second.end());
        EXPECT_EQ(bytes(smf_tlvdata(sig), 28), want);
        EXPECT_GE(ose::sigsize(&sig), SMF_MIN_SIGSIZE + 28);
        ose::free_buf(&sig);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

TEST(PutField, MovesToALargerSignalKeepingTheContent) {
    auto r = ose::run_process([] {
        // The system pool's classes are 32, 128, 512, ...: 120 bytes cannot
        // grow in place past 128.
        ose::SIGNAL* sig = smf_test::make_signal(SMF_GET, 0, {}, 44);
        smf_hdr(sig)->reqId = 77;
        std::vector<std::uint8_t> big(100, 0xAB);
        // Needs 80 + 8 + 100 = 188 bytes, so the header and its reqId must be copied across. sig
        // is freed on the way and must not be used again.
        ose::SIGNAL* moved = put_field(sig, 0x100, big.data(), 100);
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(moved->sig_no, SMF_GET);
        EXPECT_EQ(smf_hdr(moved)->reqId, 77u);
        // 8 bytes of tag and length plus 100 of content, already a multiple of 4.
        EXPECT_EQ(smf_hdr(moved)->tlvLen, 108u);
        // Room for the next field: 64 bytes beyond what was needed.
        EXPECT_EQ(ose::sigsize(&moved), 80u + 108u + 64u);
        std::uint32_t len = 0;
        const std::uint8_t* p = get_field(smf_tlvdata(moved), 108, 0x100, len);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(bytes(p, len), big);
        ose::free_buf(&moved);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

TEST(PutField, NearThePoolLimitTakesNoMoreThanTheLargestBuffer) {
    if (!smf_test::nalloc_answers_none()) GTEST_SKIP() << "nalloc ends the caller on an empty pool";
    auto r = ose::run_process([] {
        smf_test::in_small_pool({128, 8192}, 64 * 1024, false, [] {
            // 8188 bytes are needed: the 64 bytes of room would pass the
            // largest buffer, so the signal is made just as large as needed.
            ose::SIGNAL* sig = smf_test::make_signal(SMF_RSP, 0, {}, 4);
            // 80 + 8 + 8100 = 8188, while 64 more would make 8252, above 8192.
            std::vector<std::uint8_t> data(8100, 0x5A);
            sig = put_field(sig, 0x100, data.data(), 8100);
            ASSERT_NE(sig, nullptr);
            EXPECT_EQ(ose::sigsize(&sig), 8188u);
            EXPECT_EQ(smf_hdr(sig)->tlvLen, 8108u);
            ose::free_buf(&sig);
        });
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

TEST(PutField, GivesNoneAndFreesTheSignalWhenNoLargerOneCanBeHad) {
    if (!smf_test::nalloc_answers_none()) GTEST_SKIP() << "nalloc ends the caller on an empty pool";
    auto r = ose::run_process([] {
        smf_test::in_small_pool({128}, 4096, false, [] {
            std::vector<ose::SIGNAL*> held;
            // Allocated before the loop below drains the pool, since nothing could be had
            // afterwards.
            ose::SIGNAL* sig = smf_test::make_signal(SMF_RSP, 0, {}, 4);
            while (ose::SIGNAL* s = nalloc(128, 1)) held.push_back(s);
            // The entry needs 80 + 8 + 64 = 152 bytes, more than the pool's single class of 128,
            // so the signal can neither grow in place nor move.
            std::uint8_t data[64] = {};
            EXPECT_EQ(put_field(sig, 0x100, data, sizeof data), nullptr);
            // The signal went back to the pool: one more fits now.
            ose::SIGNAL* again = nalloc(128, 1);
            EXPECT_NE(again, nullptr);
            // Joins the others so that the loop below gives it back too.
            held.push_back(again);
            for (ose::SIGNAL*& s : held) ose::free_buf(&s);
        });
    });
    EXPECT_TRUE(r.body_finished);
    // The message is evaluated only when the check fails, so error_reports[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(r.error_reports.empty()) << r.error_reports[0];
}

}  // namespace
