// A request too large for one pool signal reaches its table whole, and the
// table's large answer goes back in fragments.
#include <gtest/gtest.h>

#include <cstring>

#include "smf/src/embmgt/core/em_testing.h"
#include "smf/src/embmgt/fragments/smf_fragments.h"

namespace {

using emtest::Bytes;
using emtest::Got;
using emtest::Lib;
using emtest::Recorder;
using emtest::TestTable;

// A heap-held request carrying `tlv`, sent in fragments as if from `from`.
void sendLarge(ose::PROCESS from, ose::SIGSELECT no, std::uint16_t flags, const Bytes& tlv) {
    const auto size = static_cast<ose::OSBUFSIZE>(SMF_MIN_SIGSIZE + tlv.size());
    ose::SIGNAL* sig = smf_nalloc(size, no);
    ASSERT_NE(sig, nullptr);
    // Guards the premise of the test: a signal that fitted the pool would not go through
    // fragmentation.
    ASSERT_TRUE(mallocedsignal(sig));
    smf_Signal_t* h = smf_hdr(sig);
    h->version = SMF_VERSION;
    h->reqId = 80;
    h->tableId = 7;
    // Adds the caller's flags to those the allocation left in the header instead of overwriting
    // them.
    h->flags = static_cast<std::uint16_t>(h->flags | flags);
    h->tlvLen = static_cast<std::uint32_t>(tlv.size());
    std::memcpy(smf_tlvdata(sig), tlv.data(), tlv.size());
    ASSERT_EQ(smf_send_w_s(&sig, from, ose::current_process()), 0u);
}

// Runs the same large create twice, each time with a fresh library and table: once with an answer
// wanted and once flagged as a replay. Both runs compare the blob the table received; they differ
// in what the recorder, playing the broker, must get back.
TEST(EmLibFragments, LargeRequestReachesItsTableWholeAndIsAnsweredInPieces) {
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answer wanted" : "replayed");
        emtest::run([answered] {
            Lib lib;
            TestTable t(lib.lib.get());
            t.registerRows();
            Recorder broker = Recorder::start();
            ASSERT_NO_FATAL_FAILURE(emtest::connectAndRegister(lib, broker));
            // Drops the registration traffic, so what is taken later belongs to the create alone.
            broker.got->clear();

            Bytes blob(20000);
            // The byte pattern repeats only every 256 bytes (index 20 gives 260, stored as 4), so
            // pieces joined at a wrong offset would normally show in the comparison.
            for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = std::uint8_t(i * 13);
            const Bytes tlv =
                emtest::cat({emtest::textEntry(0x100, "big"), emtest::wordEntry(0x101, 1),
                             emtest::entry(0x106, blob)});
            sendLarge(broker.pid, SMF_CREATE, answered ? 0 : SMF_FLAG_NORESPONSE | SMF_FLAG_REPLAY,
                      tlv);
            lib.pump();
            ASSERT_EQ(t.calls.size(), 1u);
            EXPECT_EQ(t.blob, std::vector<std::uint8_t>(blob.begin(), blob.end()));
            const std::vector<Got> first = broker.take(SMF_RSP);
            const std::vector<Got> rest = broker.take(SMF_FRAGMENT);
            if (!answered) {
                // The table was called all the same; SMF_FLAG_NORESPONSE only suppresses the
                // answer, first piece and fragments alike.
                EXPECT_TRUE(first.empty() && rest.empty());
                return;
            }
            ASSERT_EQ(first.size(), 1u);
            // The first piece travels as SMF_RSP with the more-fragments flag and the other two as
            // SMF_FRAGMENT, three signals in all.
            EXPECT_NE(first[0].flags() & SMF_FLAG_MOREFRAGS, 0);
            EXPECT_EQ(first[0].at(12), 80u) << "reqId";
            EXPECT_EQ(rest.size(), 2u);
        });
    }
}

}  // namespace
