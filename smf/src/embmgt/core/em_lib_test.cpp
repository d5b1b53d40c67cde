// The library core against a recording stand-in for the broker: the
// registration walk, refusals and the retry, the replay queue and its
// init-done signals, broker loss and return, and signals it must not trust.
#include "smf/src/embmgt/core/em_lib.h"

#include <gtest/gtest.h>

#include "smf/src/embmgt/core/em_testing.h"
#include "smf/src/embmgt/core/embmgt_status_base.h"

namespace {

using emtest::Got;
using emtest::Head;
using emtest::Lib;
using emtest::Recorder;
using emtest::TestTable;

// A second table for the tests that need two.
class StatusTable : public embmgt_statusBaseTable {
  public:
    using embmgt_statusBaseTable::embmgt_statusBaseTable;
    // No test here sends rows to this table, so it needs no row data; it serves as a second
    // registration and replay target.
    smf_err get_imp() override { return SMF_ERR_NO_ROW; }
    smf_err next_imp() override { return SMF_ERR_NO_ROW; }
};

// The key entries of an em_test row.
emtest::Bytes keysOf(const std::string& name, std::optional<unsigned> slot) {
    emtest::Bytes k = emtest::textEntry(0x100, name);
    // The slot is optional because 0 is a real slot: keysOf("a", 0) has two entries, keysOf("a",
    // {}) has one.
    if (slot) k = emtest::cat({k, emtest::wordEntry(0x101, *slot)});
    return k;
}

// The key entries a registration signal carries behind its table name.
emtest::Bytes regKeys(const Got& reg) {
    const emtest::Bytes tlv = reg.tlv();
    const std::uint32_t nameLen = ose::load_be32(tlv.data() + 4);
    // Steps over the name entry, which must come first: 8 bytes of tag and length plus the padded
    // text. For "em_test" the length is 8 with its terminator, so the keys start at 16.
    return emtest::Bytes(tlv.begin() + 8 + ((nameLen + 3) & ~3u), tlv.end());
}

// The hunt signal's sender becomes the broker; the pump then lets the library send its first
// registration, if it has one.
void hunted(Lib& lib, const Recorder& broker) {
    emtest::sendFrom(broker.pid, SMF_HUNT_SIG, {});
    lib.pump();
}

// Answers the one registration the stand-in holds.
Got answerRegistration(Lib& lib, Recorder& broker, std::uint32_t tableId, std::uint32_t err = 0) {
    std::vector<Got> regs = broker.take(SMF_REGISTER);
    EXPECT_EQ(regs.size(), 1u) << "exactly one registration in flight";
    if (regs.empty()) return {};
    // The answer repeats the realm and request id of the registration; a different id would be
    // counted and ignored.
    emtest::sendFrom(broker.pid, SMF_REG_RESP,
                     {SMF_VERSION, regs[0].at(8), regs[0].at(12), tableId, err});
    lib.pump();
    return regs[0];
}

// Registrations are made in the order b, all, (a, 2), (a, 1) to show that sending follows key
// order instead, with the keyless one last.
TEST(EmLib, RegistersOneAtATimeInKeyOrder) {
    emtest::run([] {
        Lib lib;
        TestTable b(lib.lib.get()), a2(lib.lib.get()), a1(lib.lib.get()), all(lib.lib.get()),
            a0(lib.lib.get());
        b.set_name("b");
        a2.set_name("a"), a2.set_slot(2);
        a1.set_name("a"), a1.set_slot(1);
        for (TestTable* t : {&b, &all, &a2, &a1}) EXPECT_EQ(t->registerRows(), SMF_OK);
        Recorder broker = Recorder::start();
        lib.pump();
        EXPECT_TRUE(broker.got->empty()) << "nothing goes out before the broker is found";

        hunted(lib, broker);
        EXPECT_EQ(lib->state_, EM_STATE_CONNECTED);
        EXPECT_EQ(lib->broker_, broker.pid);
        std::vector<emtest::Bytes> order;
        std::uint32_t lastReqId = 0;
        auto step = [&] {
            const Got reg = answerRegistration(lib, broker, 7);
            EXPECT_EQ(reg.at(4), SMF_VERSION);
            EXPECT_EQ(reg.at(28), 1u) << "tableVersion";
            EXPECT_EQ(reg.flags(), 0);
            // Request ids must rise from one registration to the next, and the first must be above
            // 0.
            EXPECT_GT(reg.at(12), lastReqId);
            lastReqId = reg.at(12);
            const emtest::Bytes tlv = reg.tlv();
            EXPECT_EQ(emtest::Bytes(tlv.begin(), tlv.begin() + 16),
                      emtest::textEntry(SMF_TAG_TABLENAME, "em_test"));
            order.push_back(regKeys(reg));
        };
        step();
        // Added while (a, 2) is in flight, before it in key order: sent next.
        a0.set_name("a"), a0.set_slot(0);
        EXPECT_EQ(a0.registerRows(), SMF_OK);
        // The hint now names the first key of the map, so the walk goes back to (a, 0) once (a, 2)
        // is answered.
        EXPECT_EQ(lib->hint_, lib->regs_.begin()->first);
        // Answers (a, 2), (a, 0), b and the keyless one; the step before answered (a, 1).
        for (int i = 0; i < 4; ++i) step();
        EXPECT_EQ(order, (std::vector<emtest::Bytes>{
                             keysOf("a", 1), keysOf("a", 2), keysOf("a", 0), keysOf("b", {}), {}}));
        EXPECT_TRUE(broker.take(SMF_REGISTER).empty());
        for (auto& [key, cb] : lib->regs_) EXPECT_EQ(key->state, EM_REG_DONE);
        EXPECT_EQ(lib->getTableId(a1.tableIndex()), 7);

        // The same rows and callback again: still one registration.
        EXPECT_EQ(a1.registerRows(), SMF_OK);
        EXPECT_EQ(lib->regs_.size(), 5u);
    });
}

TEST(EmLib, RefusedRegistrationBlocksUntilTheRetrySixtySecondsLater) {
    emtest::run([] {
        Lib lib;
        TestTable a(lib.lib.get()), b(lib.lib.get());
        a.set_name("a"), b.set_name("b");
        a.registerRows(), b.registerRows();
        ose::SIGNAL* initDone = ose::alloc(4, 0x4242);
        TestTable all(lib.lib.get());
        // This replay names no keys, so it has to wait until both a and b are registered.
        all.replay(&initDone);
        Recorder broker = Recorder::start();
        hunted(lib, broker);

        const ose::OSTICK refusedAt = ose::get_ticks();
        answerRegistration(lib, broker, 0, 50);
        EXPECT_EQ(lib->counter(EM_CNT_REG_ERROR), 1);
        EXPECT_TRUE(broker.got->empty()) << "neither b nor the replay goes out";

        // The quiet time must exceed the retry delay, or the pump would return before the timer
        // fires. After the retry it waits another 70000 ms, which is why the upper limit below is
        // 131000 ms.
        lib.pump(70000);  // the retry timer comes on the virtual clock
        // The tick length is in microseconds, so the division by 1000 gives milliseconds.
        const ose::OSTICK elapsedMs = (ose::get_ticks() - refusedAt) * ose::system_tick() / 1000;
        EXPECT_GE(elapsedMs, 59000u);
        EXPECT_LT(elapsedMs, 61000u + 70000u);
        const Got again = answerRegistration(lib, broker, 7);
        // The refused registration is sent again before b gets its turn.
        EXPECT_EQ(regKeys(again), keysOf("a", {}));
        answerRegistration(lib, broker, 7);
        EXPECT_EQ(broker.take(SMF_REPLAY).size(), 1u) << "the replay once both are registered";
    });
}

TEST(EmLib, ReplayWaitsForItsRegistrationAndRowsReachTheTable) {
    emtest::run([] {
        Lib lib;
        TestTable t(lib.lib.get());
        ose::SIGNAL* initDone = ose::alloc(4, 0x4242);
        // Queued before the table has a registration or the broker is known, so for now it can do
        // no more than wait.
        EXPECT_EQ(t.replay(&initDone), SMF_OK);
        EXPECT_EQ(initDone, nullptr) << "taken over";
        ASSERT_EQ(lib->replayQueue_.size(), 1u);
        EXPECT_EQ(lib->replayQueue_.front()->state, EM_REPLAY_WAITING);
        t.registerRows();
        Recorder broker = Recorder::start();
        hunted(lib, broker);
        EXPECT_TRUE(broker.take(SMF_REPLAY).empty()) << "not while the registration is in flight";
        answerRegistration(lib, broker, 9);
        const std::vector<Got> replays = broker.take(SMF_REPLAY);
        ASSERT_EQ(replays.size(), 1u);
        EXPECT_EQ(replays[0].at(4), SMF_REPLAY_VERSION);
        EXPECT_EQ(replays[0].at(24), 9u);
        EXPECT_EQ(replays[0].at(72), 0u) << "every row";

        // A stored row, replayed: it reaches the table and is not answered.
        emtest::sendFrom(broker.pid, SMF_CREATE,
                         {SMF_VERSION, 0, 100, 9, 0, SMF_FLAG_NORESPONSE | SMF_FLAG_REPLAY},
                         emtest::cat({keysOf("r1", 3), emtest::wordEntry(0x102, 5)}));
        // Empty means that a handler took the signal; pump lists the numbers nobody handled.
        EXPECT_TRUE(lib.pump().empty());
        ASSERT_EQ(t.calls.size(), 1u);
        EXPECT_EQ(t.calls[0].op, SMF_CREATE);
        EXPECT_EQ(t.calls[0].name, "r1");
        EXPECT_EQ(t.calls[0].slot, 3u);
        EXPECT_EQ(t.level, 5);
        EXPECT_TRUE(broker.got->empty()) << "a replayed row is not answered";

        emtest::sendFrom(broker.pid, SMF_REPLAY_DONE, {SMF_VERSION, 0, 0, 9});
        // The library sends this signal to its own process, where no handler takes it, so it shows
        // up in the pump's result.
        EXPECT_EQ(lib.pump(), (std::vector<ose::SIGSELECT>{0x4242})) << "the init-done signal";
        EXPECT_TRUE(lib->replayQueue_.empty());
    });
}

TEST(EmLib, ReplaysFinishingOutOfOrderHandBackInitDoneInQueueOrder) {
    emtest::run([] {
        Lib lib;
        TestTable t(lib.lib.get());
        StatusTable s(lib.lib.get());
        t.registerRows(), s.registerRows();
        Recorder broker = Recorder::start();
        hunted(lib, broker);
        answerRegistration(lib, broker, 7);
        answerRegistration(lib, broker, 8);
        broker.take(SMF_REPLAY);

        auto queue = [&](em_Table& table, ose::SIGSELECT done, bool keyed) {
            ose::SIGNAL* sig = ose::alloc(4, done);
            // The cast holds because keyed is true for t alone; s is not a TestTable.
            if (keyed) static_cast<TestTable&>(table).set_name("k");
            EXPECT_EQ(table.replay(&sig), SMF_OK);
        };
        queue(s, 0x4201, false);  // sent
        queue(t, 0x4202, true);   // waits behind it
        queue(t, 0x4203, true);   // the same rows again while waiting: a duplicate
        ASSERT_EQ(lib->replayQueue_.size(), 3u);
        EXPECT_EQ(lib->replayQueue_.back()->state, EM_REPLAY_DUPLICATE);
        const std::vector<Got> first = broker.take(SMF_REPLAY);
        // One replay is in flight at a time here, so t's request stays queued behind s.
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].at(24), 8u);

        // t's rows come first: its duplicate has finished, but waits for s.
        emtest::sendFrom(broker.pid, SMF_REPLAY_DONE, {SMF_VERSION, 0, 0, 7});
        // 0x4203 is not handed back yet, because init-done signals leave in queue order and s is
        // still at the front.
        EXPECT_TRUE(lib.pump().empty());
        EXPECT_EQ(lib->replayQueue_.back()->state, EM_REPLAY_FINISHED);
        emtest::sendFrom(broker.pid, SMF_REPLAY_DONE, {SMF_VERSION, 0, 0, 8});
        // Finishing s frees the front: its signal is returned and t's waiting replay is sent,
        // while 0x4203 stays behind 0x4202.
        EXPECT_EQ(lib.pump(), (std::vector<ose::SIGSELECT>{0x4201}));
        const std::vector<Got> second = broker.take(SMF_REPLAY);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0].tlv(), keysOf("k", {}));
        emtest::sendFrom(broker.pid, SMF_REPLAY_DONE, {SMF_VERSION, 0, 0, 7});
        // Now both leave in one go, 0x4202 first although its duplicate finished earlier.
        EXPECT_EQ(lib.pump(), (std::vector<ose::SIGSELECT>{0x4202, 0x4203}));
        EXPECT_TRUE(lib->replayQueue_.empty());
    });
}

// With no registration there is nothing to replay and nothing to wait for, so even without a
// broker the signal comes back.
TEST(EmLib, ReplayAllWithoutRegistrationsHandsInitDoneBackAtOnce) {
    emtest::run([] {
        Lib lib;
        ose::SIGNAL* initDone = ose::alloc(4, 0x4242);
        EXPECT_EQ(lib->replayAll(&initDone), SMF_OK);
        EXPECT_EQ(initDone, nullptr);
        EXPECT_EQ(lib.pump(), (std::vector<ose::SIGSELECT>{0x4242}));
    });
}

TEST(EmLib, BrokerLossRegistersEverythingAgainWithoutRepeatingAReplay) {
    emtest::run([] {
        Lib lib;
        TestTable t(lib.lib.get());
        StatusTable s(lib.lib.get());
        t.registerRows(), s.registerRows();
        ose::SIGNAL* initDone = ose::alloc(4, 0x4242);
        // Asked for before the broker is found; the test sends no replay-done for it, so it is
        // still in flight when the broker dies.
        t.replay(&initDone);
        Recorder old = Recorder::start();
        hunted(lib, old);
        answerRegistration(lib, old, 7);
        answerRegistration(lib, old, 8);
        ASSERT_EQ(old.take(SMF_REPLAY).size(), 1u);

        ose::kill_proc(old.pid);
        // The library learns of the death through a signal, so the state changes during this pump.
        lib.pump();
        EXPECT_EQ(lib->state_, EM_STATE_LOST);
        EXPECT_EQ(lib->broker_, 0u);
        // Identifiers belong to the broker that gave them, so 7 and 8 are dropped here and the new
        // broker hands out 3 and 4.
        EXPECT_EQ(lib->getTableId(t.tableIndex()), -1);
        EXPECT_TRUE(lib->tableMap_.empty());
        for (auto& [key, cb] : lib->regs_) EXPECT_EQ(key->state, EM_REG_AGAIN);

        Recorder fresh = Recorder::start("fakebroker2");
        hunted(lib, fresh);
        EXPECT_EQ(lib->state_, EM_STATE_RECONNECTED);
        // The first registration, t's, is in flight again while s still waits its turn; the
        // comparison demands RESENT for t and any other state for s.
        for (auto& [key, cb] : lib->regs_)
            EXPECT_EQ(key->state == EM_REG_RESENT, key->tableIndex == t.tableIndex());
        answerRegistration(lib, fresh, 3);
        answerRegistration(lib, fresh, 4);
        for (auto& [key, cb] : lib->regs_) EXPECT_EQ(key->state, EM_REG_DONE_AGAIN);
        EXPECT_EQ(lib->getTableId(s.tableIndex()), 4);
        EXPECT_TRUE(fresh.take(SMF_REPLAY).empty()) << "the replay in flight is not repeated";

        // A second hunt signal from the broker already in use counts as a duplicate and leaves the
        // connection as it is.
        emtest::sendFrom(fresh.pid, SMF_HUNT_SIG, {});
        lib.pump();
        EXPECT_EQ(lib->counter(EM_CNT_DUP_HUNT), 1);
        EXPECT_EQ(lib->broker_, fresh.pid);
    });
}

// Signals that must change nothing but a counter.
TEST(EmLib, UntrustedSignalsAreCountedAndIgnored) {
    struct Case {
        const char* what;
        std::function<void(ose::PROCESS broker, std::uint32_t reqId)> send;
        // Index of the one counter expected to become 1; EM_NUM_COUNTERS lies outside the range of
        // the checking loop and so stands for none.
        unsigned counter;
    };
    const Case cases[] = {
        {"answer of another version",
         [](ose::PROCESS b, std::uint32_t id) {
             emtest::sendFrom(b, SMF_REG_RESP, {5, 0, id, 7});
         },
         EM_CNT_VERSION_MISMATCH},
        {"answer with another request id for the table in flight",
         [](ose::PROCESS b, std::uint32_t id) {
             // The table has no identifier yet: -1.
             emtest::sendFrom(b, SMF_REG_RESP, {SMF_VERSION, 0, id + 1, 0xFFFFFFFF});
         },
         EM_CNT_REQID_MISMATCH},
        {"answer from a process that is not the broker",
         [](ose::PROCESS, std::uint32_t id) {
             // The contents are right and just the sender is wrong, so this isolates the sender
             // check.
             emtest::sendFrom(ose::current_process(), SMF_REG_RESP, {SMF_VERSION, 0, id, 7});
         },
         EM_NUM_COUNTERS},
        {"replay done for an unknown table",
         [](ose::PROCESS b, std::uint32_t) {
             emtest::sendFrom(b, SMF_REPLAY_DONE, {SMF_VERSION, 0, 0, 99});
         },
         EM_CNT_TABLEID_MISMATCH},
        {"replay done of another version",
         [](ose::PROCESS b, std::uint32_t) {
             // Both the version and the table are wrong, yet just the version counter may move:
             // the version is checked first.
             emtest::sendFrom(b, SMF_REPLAY_DONE, {7, 0, 0, 99});
         },
         EM_CNT_VERSION_MISMATCH},
        {"answer shorter than its header",
         [](ose::PROCESS b, std::uint32_t) {
             // Allocated directly because makeSig makes signals of at least SMF_MIN_SIGSIZE; the
             // 36 bytes after the signal number are cleared.
             ose::SIGNAL* sig = ose::alloc(40, SMF_REG_RESP);
             std::memset(reinterpret_cast<std::uint8_t*>(sig) + 4, 0, 36);
             ose::send_w_s(&sig, b, ose::current_process());
         },
         EM_NUM_COUNTERS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emtest::run([&c] {
            Lib lib;
            TestTable t(lib.lib.get());
            t.registerRows();
            Recorder broker = Recorder::start();
            hunted(lib, broker);
            const std::vector<Got> regs = broker.take(SMF_REGISTER);
            ASSERT_EQ(regs.size(), 1u);
            // Passes the real request id, so that a case can be wrong in just one respect.
            c.send(broker.pid, regs[0].at(12));
            lib.pump();
            // Checks the full set, so a signal counted under two headings fails too.
            for (unsigned i = 0; i < EM_NUM_COUNTERS; ++i)
                EXPECT_EQ(lib->counter(i), i == c.counter ? 1 : 0) << "counter " << i;
            ASSERT_NE(lib->outstanding_, nullptr) << "the registration is still in flight";
            EXPECT_EQ(lib->outstanding_->state, EM_REG_SENT);
            // The right answer still registers it.
            emtest::sendFrom(broker.pid, SMF_REG_RESP, {SMF_VERSION, 0, regs[0].at(12), 7});
            // Being answered now proves that the bad signal did not use up the registration or its
            // request id.
            lib.pump();
            EXPECT_EQ(lib->getTableId(t.tableIndex()), 7);
        });
    }
}

}  // namespace
