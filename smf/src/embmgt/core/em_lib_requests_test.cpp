// Requests from the broker reach the registered table objects whose keys
// they match, and their answers, or the library's errors, go back.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "smf/src/embmgt/core/em_testing.h"

namespace {

using emtest::Bytes;
using emtest::Got;
using emtest::Head;
using emtest::Lib;
using emtest::Recorder;
using emtest::TestTable;

// The identifier the test's broker assigns in its registration answers; requests have to carry it
// to find the table.
constexpr std::uint32_t kTableId = 7;

// Builds the key data of a request: the name varies and the second key is always 1.
Bytes keys(const std::string& name) {
    return emtest::cat({emtest::textEntry(0x100, name), emtest::wordEntry(0x101, 1)});
}

// Two objects of one table, registered for name "a" and name "b".
struct Registered {
    // The library is declared first, because both tables are built with a pointer to it and must
    // be destroyed before it.
    Lib lib;
    Recorder broker = Recorder::start();
    TestTable a{lib.lib.get()}, b{lib.lib.get()};
    Registered() {
        a.set_name("a"), b.set_name("b");
        a.registerRows(), b.registerRows();
        // The hunt signal makes the broker known to the library. Until then the two registrations
        // above are only stored.
        emtest::sendFrom(broker.pid, SMF_HUNT_SIG, {});
        lib.pump();
        // Registrations go out one at a time, so each round must find exactly one, and the second
        // appears only after the first is answered.
        for (int i = 0; i < 2; ++i) {
            const std::vector<Got> regs = broker.take(SMF_REGISTER);
            EXPECT_EQ(regs.size(), 1u);
            // EXPECT_EQ does not stop the constructor, so this keeps regs[0] from being read when
            // nothing arrived.
            if (regs.empty()) return;
            // The answer has to repeat the request id, read at offset 12, or the library ignores
            // it.
            emtest::sendFrom(broker.pid, SMF_REG_RESP, {SMF_VERSION, 0, regs[0].at(12), kTableId});
            lib.pump();
        }
        // Drops what is left from the setup, so that a test sees only the signals it causes.
        broker.got->clear();
    }
};

TEST(EmLibRequests, RequestsReachTheObjectTheirKeysSelect) {
    struct Case {
        const char* what;
        ose::SIGSELECT no;
        Head head;
        Bytes tlv;
        int callsA, callsB;
        std::optional<std::uint32_t> err;  // of the answer; none: no answer
        unsigned counter;
    };
    // A counter of EM_NUM_COUNTERS means that none may change, as the loop over the counters below
    // never reaches that value.
    const Case cases[] = {
        {"get for b",
         SMF_GET,
         {SMF_VERSION, 0, 51, kTableId},
         keys("b"),
         0,
         1,
         SMF_OK,
         EM_NUM_COUNTERS},
        {"delete for a",
         SMF_DELETE,
         {SMF_VERSION, 0, 52, kTableId},
         keys("a"),
         1,
         0,
         SMF_OK,
         EM_NUM_COUNTERS},
        {"no registration for c",
         SMF_GET,
         {SMF_VERSION, 0, 53, kTableId},
         keys("c"),
         0,
         0,
         SMF_ERR_NO_ROW,
         EM_NUM_COUNTERS},
        {"unknown table",
         SMF_GET,
         {SMF_VERSION, 0, 54, 99},
         keys("a"),
         0,
         0,
         SMF_ERR_UNKNOWN_TABLE,
         EM_CNT_UNKNOWN_TABLE},
        {"unknown table, no answer wanted",
         SMF_GET,
         {SMF_VERSION, 0, 55, 99, 0, SMF_FLAG_NORESPONSE},
         keys("a"),
         0,
         0,
         std::nullopt,
         EM_CNT_UNKNOWN_TABLE},
        {"another version",
         SMF_MODIFY,
         {5, 0, 56, kTableId},
         keys("a"),
         0,
         0,
         std::nullopt,
         EM_CNT_VERSION_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets new objects and a new library, so calls and counters start from zero.
        emtest::run([&c] {
            Registered r;
            emtest::sendFrom(r.broker.pid, c.no, c.head, c.tlv);
            r.lib.pump();
            EXPECT_EQ(int(r.a.calls.size()), c.callsA);
            EXPECT_EQ(int(r.b.calls.size()), c.callsB);
            const std::vector<Got> answers = r.broker.take(SMF_RSP);
            // The answers were taken out just before, so anything left would be a signal the case
            // does not expect.
            EXPECT_TRUE(r.broker.got->empty());
            if (c.err) {
                // The answer holds the error at offset 32, the request id at 12 and the table
                // identifier at 24. Even the answer for the unknown table 99 must repeat that
                // number.
                ASSERT_EQ(answers.size(), 1u);
                EXPECT_EQ(answers[0].at(32), *c.err);
                EXPECT_EQ(answers[0].at(12), c.head.reqId);
                EXPECT_EQ(answers[0].at(24), c.head.tableId);
            } else {
                EXPECT_TRUE(answers.empty());
            }
            // Checks all counters, so that a case also fails if it raises one it should not.
            for (unsigned i = 0; i < EM_NUM_COUNTERS; ++i)
                EXPECT_EQ(r.lib->counter(i), i == c.counter ? 1 : 0) << "counter " << i;
        });
    }
}

TEST(EmLibRequests, NextWalksOnWhenAnObjectHasNoFurtherRow) {
    emtest::run([] {
        Registered r;
        r.a.answer = SMF_ERR_NO_ROW;
        r.b.act = [](TestTable& self) { self.set_level(3); };
        // The empty name makes the walk start ahead of both objects, so a is asked first and then
        // b.
        emtest::sendFrom(r.broker.pid, SMF_NEXT, {SMF_VERSION, 0, 60, kTableId}, keys(""));
        r.lib.pump();
        ASSERT_EQ(r.a.calls.size(), 1u);
        ASSERT_EQ(r.b.calls.size(), 1u);
        const std::vector<Got> answers = r.broker.take(SMF_RSP);
        ASSERT_EQ(answers.size(), 1u) << "a's 37 is dropped";
        EXPECT_EQ(answers[0].at(32), SMF_OK);
        const Bytes tlv = answers[0].tlv();
        const Bytes level = emtest::wordEntry(0x102, 3);
        // The level is searched for anywhere in the data, so the test does not depend on where the
        // entry stands.
        EXPECT_TRUE(std::search(tlv.begin(), tlv.end(), level.begin(), level.end()) != tlv.end());

        // Past the last object: 37 from the library.
        r.b.answer = SMF_ERR_NO_ROW;
        // Object a still answers 37 as well, so the walk passes both objects, and the response of
        // the last one is what comes back.
        emtest::sendFrom(r.broker.pid, SMF_NEXT, {SMF_VERSION, 0, 61, kTableId}, keys(""));
        r.lib.pump();
        const std::vector<Got> last = r.broker.take(SMF_RSP);
        ASSERT_EQ(last.size(), 1u);
        EXPECT_EQ(last[0].at(32), SMF_ERR_NO_ROW);
    });
}

}  // namespace
