// A table answering requests through the framework: the response's bytes,
// questions, failed fields, decoding failures, replayed requests and
// deferred answers.
#include "smf/src/embmgt/framework/em_table.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "smf/src/embmgt/core/em_testing.h"
#include "smf/tlvlib/tlvlib.h"

namespace {

using emtest::Bytes;
using emtest::cat;
using emtest::Head;
using emtest::Lib;
using emtest::TestTable;
using emtest::textEntry;
using emtest::wordEntry;

// Drives a test table with hand-built requests and compares the response bytes, header fields and
// counters with expected ones. Most tests call the table directly through handle(), which settles
// who frees the request; the deferred one also sends signals between processes. A test sets `act`
// for what the operation does and `answer` for its result, and each starts with a library of its
// own, so counters begin at zero. These two keys are what the table needs to decode a request.
const Bytes kKeys = cat({textEntry(0x100, "row"), wordEntry(0x101, 4)});

Bytes tlvOf(ose::SIGNAL* sig) {
    const std::uint8_t* d = smf_tlvdata(sig);
    return Bytes(d, d + smf_hdr(sig)->tlvLen);
}

// Hands `request` to the table as the library would; the response is
// returned (the request too when it became the response).
ose::SIGNAL* handle(TestTable& t, ose::SIGNAL* request, bool* takenOut = nullptr) {
    ose::SIGNAL* response = nullptr;
    const bool taken = t(request, response);
    if (takenOut != nullptr) *takenOut = taken;
    // A taken request is either the response itself or kept by the table, so freeing it here would
    // free it twice.
    if (!taken) smf_free_buf(&request);
    return response;
}

TEST(EmTable, GetAnswerCarriesTheRowAndItsTimeStamp) {
    emtest::run([] {
        Lib lib;
        TestTable t(lib.lib.get());
        t.act = [](TestTable& self) {
            self.set_level(-2);
            self.set_ports({5, 7});
        };
        // Moves the clock away from startTicks_, so the ticks entry is not simply 0.
        ose::delay(30);  // ticks since the library started
        ose::SIGNAL* rsp = handle(t, emtest::makeSig(SMF_GET, {SMF_VERSION, 3, 11, 7}, kKeys));
        ASSERT_NE(rsp, nullptr);
        const smf_Signal_t* h = smf_hdr(rsp);
        EXPECT_EQ(h->sigNo, SMF_RSP);
        EXPECT_EQ(h->version, SMF_VERSION);
        EXPECT_EQ(h->err, 0u);
        // Read after the answer was made, so the comparison relies on the tick not having moved in
        // between.
        const std::uint32_t now = ose::get_ticks();
        Bytes stamp(8);
        // The stamp is 8 bytes, big-endian. The upper four stay 0 because the time since start is
        // still small.
        ose::store_be32(stamp.data() + 4, now * ose::system_tick());
        // The list of 5 and 7 is a count of 2, then a length of 4 before each value: 4 + 2 * (4 +
        // 4) = 20 bytes.
        const Bytes want =
            cat({kKeys, wordEntry(0x102, std::uint32_t(-2)),
                 emtest::entry(0x105, cat({Bytes{0, 0, 0, 2}, Bytes{0, 0, 0, 4}, Bytes{0, 0, 0, 5},
                                           Bytes{0, 0, 0, 4}, Bytes{0, 0, 0, 7}})),
                 wordEntry(SMF_TAG_TICKS, now - lib->startTicks_),
                 emtest::entry(SMF_TAG_TIMESTAMP, stamp)});
        EXPECT_EQ(tlvOf(rsp), want);
        ose::SIGNAL* r = rsp;
        // The signal ends with its last entry and has no spare room behind it.
        EXPECT_EQ(smf_sigsize(&r), SMF_HDR_SIZE + want.size());
        smf_free_buf(&rsp);

        // An error carries neither ticks nor time stamp.
        t.answer = SMF_ERR_NO_ROW;
        rsp = handle(t, emtest::makeSig(SMF_GET, {}, kKeys));
        ASSERT_NE(rsp, nullptr);
        EXPECT_EQ(smf_hdr(rsp)->err, SMF_ERR_NO_ROW);
        for (std::uint32_t tag : {SMF_TAG_TICKS, SMF_TAG_TIMESTAMP}) {
            std::uint32_t len = 0;
            EXPECT_EQ(get_field(smf_tlvdata(rsp), smf_hdr(rsp)->tlvLen, tag, len), nullptr);
        }
        smf_free_buf(&rsp);
    });
}

// A question entry: the record, then answer, second text and prompt.
Bytes question(std::uint32_t flags, std::uint8_t id, std::uint16_t table,
               const std::string& texts) {
    // Eight bytes of record: flags in 0 to 3, the id in 4, the table id in 6 and 7, high byte
    // first. Byte 5 stays 0.
    Bytes c(8);
    ose::store_be32(c.data(), flags);
    c[4] = id;
    c[6] = std::uint8_t(table >> 8);
    c[7] = std::uint8_t(table);
    c.insert(c.end(), texts.begin(), texts.end());
    return emtest::entry(SMF_TAG_QUESTION, c);
}

TEST(EmTable, ConfirmationTravelsToTheUserAndBack) {
    emtest::run([] {
        Lib lib;
        TestTable t(lib.lib.get());
        bool confirmed = false;
        t.act = [&](TestTable& self) {
            // Wider than a byte on purpose: the response is expected to carry 0x05.
            confirmed = self.confirm(0x105);
            self.answer = confirmed ? SMF_OK : SMF_ERR_QUESTION;
        };
        // Nobody to ask: confirmed at once.
        ose::SIGNAL* rsp = handle(t, emtest::makeSig(SMF_CREATE, {}, kKeys));
        EXPECT_TRUE(confirmed);
        smf_free_buf(&rsp);

        // The interactive flag makes the same request one that can be asked.
        rsp = handle(
            t, emtest::makeSig(SMF_CREATE, {SMF_VERSION, 0, 1, 7, 0, SMF_FLAG_INTERACTIVE}, kKeys));
        ASSERT_NE(rsp, nullptr);
        EXPECT_FALSE(confirmed);
        EXPECT_EQ(smf_hdr(rsp)->err, SMF_ERR_QUESTION);
        const std::uint16_t tableId = 0xFFFF;  // not registered: -1
        // The top three bits are the flags confirm() sets, and the three zero bytes are the empty
        // answer, second text and prompt.
        const Bytes asked = question(0xE0000000, 0x05, tableId, std::string(3, '\0'));
        EXPECT_EQ(tlvOf(rsp), cat({kKeys, asked}));
        // The content length follows the tag: 8 bytes of record and 3 of text.
        EXPECT_EQ(ose::load_be32(asked.data() + 4), 11u);
        smf_free_buf(&rsp);

        // Sent again with the user's answer.
        for (const auto& [answer, yes] : {std::pair{"no", false}, std::pair{"Yes", true}}) {
            // The answer comes first among the texts and its closing zero is the first of the
            // three. "Yes" passes by its first letter in either case, while "no" brings the
            // question back.
            const Bytes answered = question(0xE0000000 | EM_Q_ANSWERED, 0x05, tableId,
                                            std::string(answer) + std::string(3, '\0'));
            rsp = handle(
                t, emtest::makeSig(SMF_CREATE, {SMF_VERSION, 0, 2, 7, 0, SMF_FLAG_INTERACTIVE},
                                   cat({kKeys, answered})));
            ASSERT_NE(rsp, nullptr);
            EXPECT_EQ(confirmed, yes) << answer;
            EXPECT_EQ(smf_hdr(rsp)->err, yes ? SMF_OK : SMF_ERR_QUESTION) << answer;
            smf_free_buf(&rsp);
        }
    });
}

TEST(EmTable, FailedFieldsAreAnsweredAsReservedEntriesInFieldOrder) {
    emtest::run([] {
        Lib lib;
        TestTable t(lib.lib.get());
        t.act = [](TestTable& self) {
            // Set out of order, to show that the response sorts them by field index.
            for (unsigned f : {7u, 2u, 4u}) self.failed().set(f);
            self.answer = 22;
        };
        ose::SIGNAL* rsp = handle(t, emtest::makeSig(SMF_MODIFY, {}, kKeys));
        ASSERT_NE(rsp, nullptr);
        EXPECT_EQ(smf_hdr(rsp)->err, 22u);
        // A modify gets no time stamp, so the failed fields are the last entries.
        EXPECT_EQ(tlvOf(rsp),
                  cat({kKeys, wordEntry(SMF_TAG_FAILEDFIELD, 2), wordEntry(SMF_TAG_FAILEDFIELD, 4),
                       wordEntry(SMF_TAG_FAILEDFIELD, 7)}));
        smf_free_buf(&rsp);
    });
}

TEST(EmTable, RequestsThatCannotBeServedBecomeTheirOwnErrorResponse) {
    struct Case {
        const char* what;
        ose::SIGSELECT no;
        Bytes tlv;
        smf_err err;
        unsigned counter;
    };
    const Case cases[] = {
        {"key field missing", SMF_GET, textEntry(0x100, "row"), SMF_ERR_DECODE,
         EM_CNT_UNMARSHALL_ERROR},
        {"key of the wrong length", SMF_GET,
         cat({textEntry(0x100, "row"), emtest::entry(0x101, {1, 2})}), SMF_ERR_DECODE,
         EM_CNT_UNMARSHALL_ERROR},
        {"not a request", SMF_REGISTER, kKeys, SMF_ERR_UNSUPPORTED, EM_NUM_COUNTERS},
    };
    // Each case has a library of its own, so a count from one cannot show up in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emtest::run([&c] {
            Lib lib;
            TestTable t(lib.lib.get());
            ose::SIGNAL* request = emtest::makeSig(c.no, {SMF_VERSION, 0, 5, 7}, c.tlv);
            bool taken = false;
            ose::SIGNAL* rsp = handle(t, request, &taken);
            EXPECT_TRUE(taken);
            // The very same signal comes back, which is why handle() must not have freed it.
            ASSERT_EQ(rsp, request);
            EXPECT_EQ(smf_hdr(rsp)->sigNo, SMF_RSP);
            EXPECT_EQ(smf_hdr(rsp)->err, c.err);
            EXPECT_EQ(smf_hdr(rsp)->tlvLen, 0u);
            // The request id survives the rewriting, so the sender can still pair the answer with
            // its request.
            EXPECT_EQ(smf_hdr(rsp)->reqId, 5u);
            // Neither a decoding failure nor an unknown signal number reaches an operation.
            EXPECT_TRUE(t.calls.empty());
            // EM_NUM_COUNTERS is one past the last index, so for the case that is not a request
            // every counter must be 0.
            for (unsigned i = 0; i < EM_NUM_COUNTERS; ++i)
                EXPECT_EQ(lib->counter(i), i == c.counter ? 1 : 0);
            smf_free_buf(&rsp);
        });
    }
}

TEST(EmTable, ReplayedRequestGetsNoResponseAndItsErrorIsCounted) {
    emtest::run([] {
        Lib lib;
        TestTable t(lib.lib.get());
        for (smf_err answer : {smf_err{SMF_OK}, smf_err{22}}) {
            t.answer = answer;
            // Starts as the opposite of what is expected, so handle() has to have written it.
            bool taken = true;
            ose::SIGNAL* rsp = handle(
                t,
                emtest::makeSig(SMF_CREATE, {SMF_VERSION, 0, 0, 7, 0, SMF_FLAG_NORESPONSE}, kKeys),
                &taken);
            EXPECT_EQ(rsp, nullptr);
            EXPECT_FALSE(taken);
        }
        // Both requests ran, though neither was answered.
        EXPECT_EQ(t.calls.size(), 2u);
        // The success is not counted, just the answer 22.
        EXPECT_EQ(lib->counter(EM_CNT_TABLE_OPER_ERROR), 1);
    });
}

TEST(EmTable, DeferredAnswerReachesTheRequestsSenderLater) {
    emtest::run([] {
        Lib lib;
        TestTable t(lib.lib.get());
        ose::SIGNAL* kept = nullptr;
        t.act = [&](TestTable& self) {
            // With the request taken out, currentRequest_ differs from it, which makes the table
            // report a deferred request as taken.
            kept = self.takeRequest();
            self.answer = SMF_ERR_DEFERRED;
        };
        emtest::Recorder peer = emtest::Recorder::start("mgmt");
        // Sent in the peer's name, so the later answer has a process to go back to.
        emtest::sendFrom(peer.pid, SMF_GET, {SMF_VERSION, 0x0203, 42, 7}, kKeys);
        // A selection starts with the count of signal numbers that follow it.
        static const ose::SIGSELECT get[] = {1, SMF_GET};
        bool taken = false;
        EXPECT_EQ(handle(t, ose::receive(get), &taken), nullptr);
        EXPECT_TRUE(taken) << "the table took the request over";
        ASSERT_NE(kept, nullptr);

        // Set after the operation has returned: the late answer is built from the members as they
        // are now.
        t.set_level(9);
        EXPECT_EQ(t.sendResponse(&kept, SMF_OK, 5), SMF_OK);
        // The library has taken the request, so the test has nothing left to free.
        EXPECT_EQ(kept, nullptr);
        // Gives the peer time to run and record the answer.
        ose::delay(1);
        const std::vector<emtest::Got> got = peer.take(SMF_RSP);
        ASSERT_EQ(got.size(), 1u);
        // These three header fields are expected back just as the request had them.
        EXPECT_EQ(got[0].at(8), 0x0203u) << "subRealm";
        EXPECT_EQ(got[0].at(12), 42u) << "reqId";
        EXPECT_EQ(got[0].at(24), 7u) << "tableId";
        const Bytes tlv = got[0].tlv();
        const Bytes level = wordEntry(0x102, 9);
        EXPECT_TRUE(std::search(tlv.begin(), tlv.end(), level.begin(), level.end()) != tlv.end());
        std::uint32_t len = 0;
        const std::uint8_t* stamp =
            get_field(tlv.data(), std::uint32_t(tlv.size()), SMF_TAG_TIMESTAMP, len);
        ASSERT_NE(stamp, nullptr);
        // The 5 ticks passed in replace the clock, and the low word of the stamp holds them
        // multiplied by the tick length.
        EXPECT_EQ(ose::load_be32(stamp + 4), 5u * ose::system_tick()) << "at the ticks given";
    });
}

}  // namespace
