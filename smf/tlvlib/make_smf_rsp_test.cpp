/*
 * Checks the answers built for a management request, byte by byte where it matters, and the lookup
 * of signal names. Code that allocates signals runs in a board process, and the test then requires
 * that the body finished and left no error reports.
 */
#include <gtest/gtest.h>

#include "smf/tlvlib/smf_testing.h"
#include "smf/tlvlib/tlvlib.h"

namespace {

using smf_test::bytes;
using smf_test::words;

// Fills even fields that an answer must clear, such as mgmtPid and broker, so that copying one by
// mistake shows in the comparison.
ose::SIGNAL* request() {
    ose::SIGNAL* req = smf_test::make_signal(SMF_MODIFY, 8, words({0x100, 0}), 4);
    smf_Signal_t* h = smf_hdr(req);
    h->version = 6;
    h->subRealm = 0x0102;
    h->reqId = 0x11;
    h->mgmtPid = 0x22;
    h->mgmtRef = 0x33;
    h->tableId = 0x44;
    h->tableVersion = 0x55;
    h->err = 9;
    h->flags = 0x30;
    h->cleared = 0xEE;
    std::memset(h->broker, 0x5A, sizeof h->broker);
    return req;
}

TEST(MakeSmfRsp, CopiesTheIdentifyingFieldsAndClearsTheRest) {
    auto r = ose::run_process([] {
        ose::SIGNAL* req = request();
        ose::SIGNAL* rsp = make_smf_rsp(req, 41);
        ASSERT_NE(rsp, nullptr);
        EXPECT_EQ(ose::sigsize(&rsp), 80u);
        // Ten words give bytes 0 to 39; the last packs flags 0x0008 above the zero cleared and
        // unused bytes.
        std::vector<std::uint8_t> want =
            words({SMF_RSP, 6, 0x0102, 0x11, 0, 0, 0x44, 0x55, 41, 0x00080000});
        // Bytes 40 to 71 are broker, expected zero; tail adds tlvLen and the 4 spare bytes, 80 in
        // all.
        want.resize(72, 0);
        std::vector<std::uint8_t> tail = words({0, 0});
        want.insert(want.end(), tail.begin(), tail.end());
        EXPECT_EQ(bytes(rsp, 80), want);
        ose::free_buf(&rsp);
        ose::free_buf(&req);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

TEST(MakeSmfRsp, AddsTheValueEntryOnlyForAValue) {
    auto r = ose::run_process([] {
        ose::SIGNAL* req = request();
        ose::SIGNAL* none = make_smf_rsp(req, 0, 0u);
        EXPECT_EQ(smf_hdr(none)->tlvLen, 0u);
        ose::SIGNAL* one = make_smf_rsp(req, 0, 0xCAFEu);
        ASSERT_NE(one, nullptr);
        // 8 bytes of tag and length plus the 4-byte value.
        EXPECT_EQ(smf_hdr(one)->tlvLen, 12u);
        EXPECT_EQ(bytes(smf_tlvdata(one), 12), words({SMF_TAG_VALUE, 4, 0xCAFE}));
        EXPECT_EQ(smf_hdr(one)->reqId, 0x11u);
        ose::free_buf(&none);
        ose::free_buf(&one);
        ose::free_buf(&req);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

TEST(SmfSigname, NamesEveryManagementNumber) {
    EXPECT_STREQ(smf_signame(0xA00), "SMF_GET");
    EXPECT_STREQ(smf_signame(0xA0F), "SMF_REPLAY_DONE");
    EXPECT_STREQ(smf_signame(0xA1C), "SMF_FRAGMENT");
    // 0xA0C and 0xA1B are gaps between named numbers.
    EXPECT_EQ(smf_signame(0xA0C), nullptr);
    EXPECT_EQ(smf_signame(0xA1B), nullptr);
}

}  // namespace
