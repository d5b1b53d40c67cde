/*
 * Fills a request's header and data with non-zero values, converts it in place and checks which
 * fields were reset and which survived. The same steps run for three sizes, so that one body
 * covers pool and heap storage as well as a signal that ends at its header. Freeing through
 * smf_free_buf afterwards also depends on the conversion having left the flags alone.
 */
#include "smf/src/embmgt/buffer/smf_bare_response.h"

#include <gtest/gtest.h>

#include <cstring>

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/tlvlib/smf_testing.h"

namespace {

// Pool and heap-held requests, and one with no room past the header: each
// becomes a response with no data, keeping what identifies the request.
TEST(SmfBareResponse, RequestBecomesAnEmptyResponseThatKeepsItsIdentity) {
    const ose::HarnessResult r = smf_test::run([] {
        // The first size leaves no byte for an end mark, the second has data in a pool signal, and
        // 20000 is above the pool limit.
        for (const ose::OSBUFSIZE size : {SMF_HDR_SIZE, SMF_MIN_SIGSIZE + 40, 20000u}) {
            SCOPED_TRACE(size);
            ose::SIGNAL* sig = smf_nalloc(size, SMF_MODIFY);
            ASSERT_NE(sig, nullptr);
            std::memset(smf_tlvdata(sig), 0x5A, size - SMF_HDR_SIZE);
            smf_Signal_t* h = smf_hdr(sig);
            h->version = SMF_REPLAY_VERSION;
            h->subRealm = 3;
            h->reqId = 77;
            h->tableId = 9;
            h->err = 12;
            h->cleared = 0xFF;
            h->tlvLen = size - SMF_HDR_SIZE;
            // Added with OR, since the 20000-byte signal already carries the heap flag and would
            // lose its identity as heap-held without it.
            h->flags = static_cast<std::uint16_t>(h->flags | SMF_FLAG_REPLAY);
            const std::uint16_t flags = h->flags;

            smf_make_bare_response(sig, 37);
            EXPECT_EQ(h->sigNo, SMF_RSP);
            EXPECT_EQ(h->version, SMF_VERSION);
            EXPECT_EQ(h->err, 37u);
            EXPECT_EQ(h->cleared, 0u);
            EXPECT_EQ(h->tlvLen, 0u);
            EXPECT_EQ(h->subRealm, 3u);
            EXPECT_EQ(h->reqId, 77u);
            EXPECT_EQ(h->tableId, 9u);
            EXPECT_EQ(h->flags, flags);
            EXPECT_EQ(smf_sigsize(&sig), size) << "the signal keeps its size";
            if (size > SMF_HDR_SIZE) {
                EXPECT_EQ(smf_tlvdata(sig)[0], 0u);
            }
            smf_free_buf(&sig);
        }
    });
    EXPECT_TRUE(r.body_finished);
    for (const std::string& e : r.error_reports) ADD_FAILURE() << e;
}

}  // namespace
