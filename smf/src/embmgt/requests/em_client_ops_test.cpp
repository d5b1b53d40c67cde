// Client operations: what goes to the broker, what comes back, and the wait
// that keeps serving the broker's requests for three seconds and bounces
// them afterwards.
#include <gtest/gtest.h>

#include "smf/src/embmgt/fragments/smf_fragments.h"
#include "smf/src/embmgt/requests/em_requests_testing.h"

namespace {

using emtest::Lib;
using emtest::TestTable;
using reqtest::Broker;
using reqtest::BrokerIO;
using reqtest::Got;

// The second word, 0x55, lands in the realm field. The first test finds 0x0300 there at the
// broker, which shows that the library overwrites what the caller put in.
ose::SIGNAL* row_signal(ose::SIGSELECT no, const emtest::Bytes& tlv) {
    return emtest::makeSig(no, {SMF_VERSION, 0x55, 0, 0, 0}, tlv);
}

// Member pointers let one loop drive the five operations. The 12 for MODIFY shows that a result
// from the broker is handed back unaltered.
TEST(EmClientOps, EachOperationAsksTheBrokerAndReturnsItsResult) {
    struct Case {
        ose::SIGSELECT no;
        smf_err (em_Lib::*op)(std::uint32_t, ose::SIGNAL**, std::uint32_t);
        std::uint32_t err;
    };
    const Case cases[] = {
        {SMF_GET, &em_Lib::getRow, SMF_OK},       {SMF_NEXT, &em_Lib::nextRow, SMF_ERR_NO_ROW},
        {SMF_CREATE, &em_Lib::createRow, SMF_OK}, {SMF_MODIFY, &em_Lib::modifyRow, 12},
        {SMF_DELETE, &em_Lib::deleteRow, SMF_OK},
    };
    emtest::run([&] {
        Lib lib;
        lib->realm_ = 0x0300;
        TestTable table(lib.lib.get());
        std::vector<Got> asked;
        Broker broker([&](BrokerIO& io) {
            io.answerRegistration(7);
            // Both sides walk cases in the same order, so each take meets the operation the loop
            // below is running.
            for (const Case& c : cases) {
                asked.push_back(io.take(c.no));
                // The answer's text is the signal's name while the request's is eth0, so the check
                // after the call can tell an answer from a request left in place.
                io.answer(asked.back(), c.err, reqtest::text(0x102, smf_signame(c.no)));
            }
        });
        reqtest::connect(lib, table, broker);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.no);
            ose::SIGNAL* sig = row_signal(c.no, reqtest::text(0x100, "eth0"));
            EXPECT_EQ((lib.lib.get()->*c.op)(table.tableIndex(), &sig, EM_DEFAULT_SUBREALM), c.err);
            ASSERT_NE(sig, nullptr);
            EXPECT_EQ(sig->sig_no, SMF_RSP);
            EXPECT_EQ(reqtest::got(sig).tlv(), reqtest::text(0x102, smf_signame(c.no)));
            smf_free_buf(&sig);
        }
        ASSERT_EQ(asked.size(), std::size(cases));
        // The broker sees the table as id 7, assigned by answerRegistration, although the caller
        // passed its index. Byte 38 is the cleared flag.
        for (const Got& g : asked) {
            EXPECT_EQ(g.at(4), SMF_VERSION);
            EXPECT_EQ(g.at(8), 0x0300u) << "0xFF00 stands for the default realm";
            EXPECT_EQ(g.at(24), 7u) << "tableId";
            EXPECT_EQ(g.at(28), 1u) << "tableVersion";
            EXPECT_EQ(g.bytes[38], 0);
            EXPECT_EQ(g.tlv(), reqtest::text(0x100, "eth0"));
        }
    });
}

// An answer larger than a pool signal comes in fragments and is handed
// to the caller whole.
TEST(EmClientOps, ALargeAnswerArrivesWhole) {
    emtest::run([] {
        Lib lib;
        TestTable table(lib.lib.get());
        // 20000 bytes of text do not fit a pool signal, so smf_nalloc returns a malloced one, as
        // the assertion below confirms.
        const std::string big(20000, 'r');
        Broker broker([&](BrokerIO& io) {
            io.answerRegistration(7);
            const Got ask = io.take(SMF_GET);
            const reqtest::Bytes tlv = reqtest::text(0x108, big);
            ose::SIGNAL* rsp =
                smf_nalloc(static_cast<ose::OSBUFSIZE>(SMF_MIN_SIGSIZE + tlv.size()), SMF_RSP);
            ASSERT_TRUE(mallocedsignal(rsp));
            smf_hdr(rsp)->version = SMF_VERSION;
            // This answer is built by hand instead of by io.answer, so it copies the request's
            // reqId from byte 12 itself.
            smf_hdr(rsp)->reqId = ask.at(12);
            smf_hdr(rsp)->tlvLen = static_cast<std::uint32_t>(tlv.size());
            std::memcpy(smf_tlvdata(rsp), tlv.data(), tlv.size());
            EXPECT_EQ(smf_send(&rsp, io.library), 0u);
        });
        reqtest::connect(lib, table, broker);
        ose::SIGNAL* sig = row_signal(SMF_GET, {});
        EXPECT_EQ(lib->getRow(table.tableIndex(), &sig, 0), SMF_OK);
        ASSERT_NE(sig, nullptr);
        // The reassembled answer is malloced too, so it is freed with smf_free_buf and not with
        // ose::free_buf.
        EXPECT_TRUE(mallocedsignal(sig));
        EXPECT_EQ(reqtest::got(sig).tlv(), reqtest::text(0x108, big));
        smf_free_buf(&sig);
    });
}

TEST(EmClientOps, RefusedBeforeAnythingIsSent) {
    emtest::run([] {
        Lib lib;
        TestTable table(lib.lib.get());
        ose::SIGNAL* sig = row_signal(SMF_GET, {});
        // Never connected: refused and counted, the signal stays the caller's.
        EXPECT_EQ(lib->getRow(table.tableIndex(), &sig, 0), SMF_ERR_NO_BROKER);
        EXPECT_EQ(lib->purge(0), SMF_ERR_NO_BROKER);
        EXPECT_EQ(lib->counter(EM_CNT_BROKER_UNAVAILABLE), 2);
        ASSERT_NE(sig, nullptr);

        std::vector<Got> asked;
        Broker broker([&](BrokerIO& io) {
            io.answerRegistration(7);
            asked.push_back(io.take(SMF_NEXT));
            io.answer(asked.back(), SMF_ERR_NO_ROW);
        });
        reqtest::connect(lib, table, broker);
        // The signal from the first refusal is used again, since a refusal does not consume it.
        // One past the table's index was never assigned.
        EXPECT_EQ(lib->getRow(table.tableIndex() + 1, &sig, 0), SMF_ERR_UNKNOWN_TABLE);
        // client_operation counts nothing on this path, so the count comes from
        // validAssignedIndex.
        EXPECT_EQ(lib->counter(EM_CNT_UNKNOWN_TABLE), 1);
        ose::SIGNAL* none = nullptr;
        EXPECT_EQ(lib->getRow(table.tableIndex(), &none, 0), SMF_ERR_UNSUPPORTED);
        EXPECT_EQ(lib->createRow(table.tableIndex(), nullptr, 0), SMF_ERR_UNSUPPORTED);
        // NEXT without a signal asks from the first row.
        EXPECT_EQ(lib->nextRow(table.tableIndex(), &none, 0), SMF_ERR_NO_ROW);
        // The three refusals since connecting never reached the broker; NEXT is the one request it
        // got.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].bytes.size(), SMF_MIN_SIGSIZE);
        EXPECT_EQ(asked[0].at(72), 0u);
        smf_free_buf(&none);
        smf_free_buf(&sig);
    });
}

// While the library waits for the broker, the broker's own requests wait
// too; after three seconds they are bounced with err 6, since the broker
// may itself be waiting for the library.
TEST(EmClientOps, RequestsAreBouncedAfterThreeSeconds) {
    emtest::run([] {
        Lib lib;
        TestTable table(lib.lib.get());
        Got bounced;
        ose::OSTICK asked_at = 0, bounced_at = 0;
        Broker broker([&](BrokerIO& io) {
            io.answerRegistration(7);
            const Got ask = io.take(SMF_GET);
            asked_at = ose::get_ticks();
            // The broker's own request goes out one second into the wait. The bounce is still
            // expected 3000 to 3100 ms after the start, so about 2000 ms after this request: the
            // limit runs from the start of the wait, not from the request's arrival.
            ose::delay(1000);
            io.send(SMF_GET, {SMF_VERSION, 0, 0x111, 7}, reqtest::text(0x100, "x"));
            bounced = io.take(SMF_GET);
            bounced_at = ose::get_ticks();
            // Bouncing does not end the wait: getRow still gets this answer and returns SMF_OK.
            io.answer(ask, SMF_OK);
        });
        reqtest::connect(lib, table, broker);
        ose::SIGNAL* sig = row_signal(SMF_GET, reqtest::text(0x100, "mine"));
        EXPECT_EQ(lib->getRow(table.tableIndex(), &sig, 0), SMF_OK);
        smf_free_buf(&sig);

        EXPECT_TRUE(table.calls.empty()) << "the request never reached the table";
        // system_tick gives microseconds per tick, so ticks times it over 1000 is milliseconds:
        // 300 ticks of 10000 would give 3000.
        const ose::OSTICK waited = (bounced_at - asked_at) * ose::system_tick() / 1000;
        EXPECT_GE(waited, 3000u);
        EXPECT_LT(waited, 3100u);
        EXPECT_EQ(bounced.at(12), 0x111u);
        EXPECT_EQ(bounced.at(4), SMF_VERSION);
        EXPECT_EQ(bounced.at(32), SMF_ERR_BOUNCED);
        EXPECT_EQ(bounced.at(72), 0u);
        EXPECT_EQ(bounced.bytes[38], 0);
        // The bounced request is not also kept for serving later.
        EXPECT_TRUE(lib.pump().empty());
    });
}

TEST(EmClientOps, TheBrokerEndingDuringTheWait) {
    emtest::run([] {
        Lib lib;
        TestTable table(lib.lib.get());
        Broker broker(
            [](BrokerIO& io) {
                io.answerRegistration(7);
                io.take(SMF_GET);
            },
            true);
        reqtest::connect(lib, table, broker);
        ose::SIGNAL* sig = row_signal(SMF_GET, {});
        EXPECT_EQ(lib->getRow(table.tableIndex(), &sig, 0), SMF_ERR_NO_BROKER);
        // The same error before connecting left the signal with the caller. Here it had already
        // been sent, so the pointer is null and there is nothing to free.
        EXPECT_EQ(sig, nullptr);
        EXPECT_EQ(lib->state_, EM_STATE_LOST);
        EXPECT_EQ(lib->broker_, 0u);
        // The id came from the broker that ended, so it is forgotten along with it.
        EXPECT_EQ(lib->getTableId(table.tableIndex()), -1);
    });
}

// The process's own signals are served while it waits: a user signal the
// dispatcher knows reaches its handler, one it does not is dropped, and a
// signal outside the selection stays queued for later.
TEST(EmClientOps, UserSignalsAreServedDuringTheWait) {
    emtest::run([] {
        void* disp = nullptr;
        ASSERT_EQ(dispatch_Init(&disp), DISPATCH_OK);
        // Static so that the handler can reach it without a capture. Static data keeps its value
        // between runs, hence the reset.
        static int handled = 0;
        handled = 0;
        static const dispatch_map_s userMap[] = {{0x5001, [](ose::SIGNAL* sig, std::uintptr_t) {
                                                      ++handled;
                                                      ose::free_buf(&sig);
                                                      return 1;
                                                  }}};
        std::uint32_t regId = 0;
        ASSERT_EQ(dispatch_Register(disp, userMap, 1, &regId, 0), DISPATCH_OK);
        {
            // The inner scope ends the library before dispatch_Cleanup removes the dispatcher it
            // uses.
            em_Lib emh(disp, 0);
            // The first element is the count. 0x5001 has a handler, 0x5002 is selected but has
            // none, and 0x6000, sent below, is not selected.
            const std::uint32_t userSigs[] = {2, 0x5001, 0x5002};
            ASSERT_EQ(emh.init(userSigs), 0);
            TestTable table(&emh);
            Broker broker([](BrokerIO& io) {
                io.answerRegistration(7);
                const Got ask = io.take(SMF_GET);
                ose::delay(100);
                for (ose::SIGSELECT no : {0x5001u, 0x5002u, 0x6000u, 0x5001u}) io.send(no, {});
                ose::delay(400);
                io.answer(ask, SMF_OK);
            });
            ASSERT_EQ(table.registerRows(), SMF_OK);
            emtest::sendFrom(broker.pid, SMF_HUNT_SIG, {});
            emtest::pump(disp);
            ASSERT_EQ(emh.getTableId(table.tableIndex()), 7);

            ose::SIGNAL* sig = row_signal(SMF_GET, {});
            EXPECT_EQ(emh.getRow(table.tableIndex(), &sig, 0), SMF_OK);
            smf_free_buf(&sig);
            EXPECT_EQ(handled, 2);
            // Element 0 is the count: two user signals and seven of the library's own.
            EXPECT_EQ(emh.sigsToRecieve_[0], 2u + 7u) << "the full selection is back";
            static const ose::SIGSELECT any[] = {0};
            // A selection of 0 takes any signal, and a timeout of 0 does not wait. 0x6000 comes
            // out first and the queue is then empty, so 0x5002 was taken and dropped during the
            // wait.
            ose::SIGNAL* left = ose::receive_w_tmo(0, any);
            ASSERT_NE(left, nullptr);
            EXPECT_EQ(left->sig_no, 0x6000u);
            ose::free_buf(&left);
            EXPECT_EQ(ose::receive_w_tmo(0, any), nullptr);
        }
        dispatch_Cleanup(disp);
    });
}

TEST(EmClientOps, PurgeIsAHeaderWithoutData) {
    emtest::run([] {
        Lib lib;
        TestTable table(lib.lib.get());
        std::vector<Got> asked;
        Broker broker([&](BrokerIO& io) {
            io.answerRegistration(7);
            for (std::uint32_t err : {SMF_OK, SMF_ERR_NO_ROW}) {
                asked.push_back(io.take(SMF_PURGE));
                io.answer(asked.back(), err);
            }
        });
        reqtest::connect(lib, table, broker);
        EXPECT_EQ(lib->purge(0x0201), SMF_OK);
        EXPECT_EQ(lib->purge(0x0202), SMF_ERR_NO_ROW);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].bytes.size(), 72u);
        EXPECT_EQ(asked[0].at(4), SMF_VERSION);
        EXPECT_EQ(asked[0].at(8), 0x0201u);
        EXPECT_EQ(asked[1].at(12), asked[0].at(12) + 1) << "reqId from the counter";
        EXPECT_EQ(asked[0].at(24), 0u);
        EXPECT_EQ(asked[0].at(28), 0u);
    });
}

}  // namespace
