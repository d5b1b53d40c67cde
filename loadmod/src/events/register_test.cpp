/*
 * Exercises the registration pass and the subscriptions against two kinds of log manager: a small
 * recording process built here and the SysLogger peer. A test body runs as the VUDE process,
 * starts a pass either directly or by passing a hunt signal to vude_handle_event_signal, then
 * checks the bytes the log manager received and the readiness state left behind. The setup
 * callback spawns the peers and fills in pids that the body reads, so it has to run before the
 * body does. The recordings sit behind a shared_ptr and are inspected after the board has
 * finished.
 */
#include "loadmod/src/events/register.h"

#include <gtest/gtest.h>

#include <cstring>

#include "loadmod/src/core/definitions.h"
#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/testing.h"
#include "loadmod/src/events/unit.h"
#include "loadmod/src/events/units.h"
#include "loadmod/src/events/vude_signals.h"
#include "peers/ose_ns/ose_ns.h"
#include "peers/sys_logger/sys_logger.h"
#include "utils/src/messaging/dispatch.h"
#include "utils/src/messaging/ezns.h"

namespace {

using namespace evt_def;

// Records what a log manager would get, answering each paced one.
struct Registrations {
    // Whole signals as raw bytes in arrival order, copied because the buffer itself is sent back
    // or freed.
    std::vector<std::vector<std::uint8_t>> sigs;
    int answer_limit = 1 << 30;  // ends itself after this many answers
};

// The select list {0} accepts any signal, so the process records whatever reaches it and answers
// only what asks for an answer. Its priority is 12.
ose::PROCESS spawn_logger(ose::Kernel& k, std::shared_ptr<Registrations> regs) {
    return k.spawn(
        "logger",
        [regs] {
            static const ose::SIGSELECT any[] = {0};
            int answered = 0;
            for (;;) {
                ose::SIGNAL* sig = ose::receive(any);
                if (sig == nullptr) return;
                auto* p = reinterpret_cast<std::uint8_t*>(sig);
                regs->sigs.emplace_back(p, p + ose::sigsize(&sig));
                // Byte 8 is the wait_ack field of the registration; an unpaced one has 0 there and
                // is only freed.
                if (p[8] != 0) {
                    // The signal is already recorded here and the count is taken before the
                    // increment, so a limit of 5 gives five answers and the process ends on the
                    // sixth registration, leaving its sender without one.
                    if (answered++ == regs->answer_limit) {
                        ose::free_buf(&sig);
                        ose::kill_proc(ose::current_process());
                    }
                    // The received buffer is reused as the answer, so sending it also disposes of
                    // it.
                    sig->sig_no = EVT_FORMAT_ACK;
                    ose::send(&sig, ose::sender(&sig));
                } else {
                    ose::free_buf(&sig);
                }
            }
        },
        12);
}

// A view into the vector's bytes, not a copy; it holds only while that vector is alive and
// unchanged.
const evt_FormatRegister& head(const std::vector<std::uint8_t>& s) {
    return *reinterpret_cast<const evt_FormatRegister*>(s.data());
}

TEST(EvtRegister, OneRegistrationStopsAtTheFirstHiddenDescriptor) {
    // The slot at 96 is registered but stands behind a hidden one, so it shows whether the scan
    // stops or merely skips. The size 104 in the record is the furthest end, 96 + 2 = 98, rounded
    // up to 8.
    constexpr EventParam ps[] = {text(81, 5), hidden(value(90, 4)), value(96, 2)};
    const EventRecord rec = {0x20042, 104, 0, 5, "a %s b", 3, ps};
    auto regs = std::make_shared<Registrations>();
    ose::PROCESS logger = 0;
    auto r = evttest::run(
        [&] {
            // Two rounds with two calls each, but the record without a format sends nothing, so
            // two signals arrive: the paced one first, then the unpaced one.
            for (bool pacing_off : {false, true}) {
                vude_disable_format_pacing = pacing_off;
                vude_register_event(logger, &rec);
                vude_register_event(logger, &embmgtevt_replay_done);  // no text: not sent
            }
            // The unpaced call does not wait for the logger, so this gives it time to record the
            // signal and would let a stray answer arrive.
            ose::delay(10);
            // The paced one has been answered; the unpaced one left no answer.
            static const ose::SIGSELECT ack[] = {1, EVT_FORMAT_ACK};
            EXPECT_EQ(ose::receive_w_tmo(0, ack), nullptr);
        },
        [&](ose::Kernel& k) { logger = spawn_logger(k, regs); });
    ASSERT_TRUE(r.body_finished) << r.err;
    ASSERT_EQ(regs->sigs.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const auto& s = regs->sigs[i];
        const auto& h = head(s);
        // The format has 6 characters, so the signal is 199 bytes, of which 11 lie from the text's
        // offset 188 onwards.
        EXPECT_EQ(s.size(), std::strlen("a %s b") + 193);
        EXPECT_EQ(h.sig_no, EVT_FORMAT_REGISTER);
        EXPECT_EQ(h.zero, 0u);
        EXPECT_EQ(h.wait_ack, i == 0 ? 1 : 0);
        EXPECT_EQ(h.event_id, 0x20042u);
        EXPECT_EQ(h.zero16, 0);
        EXPECT_EQ(h.severity, 5u);
        // Offsets count from the end of the 80-byte event header: the slot at 81 is reported as 1.
        EXPECT_EQ(h.offsets[0], 1u);
        EXPECT_EQ(h.lengths[0], 5u);
        // Index 1 would hold 96 - 80 = 16 if the scan went on past the hidden slot.
        for (int j = 1; j < 20; ++j) {
            EXPECT_EQ(h.offsets[j], 0u) << j;
            EXPECT_EQ(h.lengths[j], 0u) << j;
        }
        // The length includes the terminating NUL: 6 + 1.
        EXPECT_EQ(h.format_len, 7u);
        EXPECT_STREQ(reinterpret_cast<const char*>(s.data() + 188), "a %s b");
    }
}

TEST(EvtRegister, FullPassThenRelease) {
    auto regs = std::make_shared<Registrations>();
    ose::PROCESS logger = 0;
    auto cap = std::make_shared<evttest::Capture>();
    ose::PROCESS em = 0;
    auto r = evttest::run(
        [&] {
            // Raised before any readiness condition is set here, so it has to wait in the queue
            // until the pass completes.
            genevent(&amcpevt_no_memory, "queued");
            filter_tables_replayed = true;
            default_filters_created = true;
            vude_evtmgr_pid = em;
            // The announcement as the subscription's hunt delivers it.
            ose::SIGNAL* hello = ose::alloc(4, EVT_LOGMGR_HUNT);
            // Sent in the logger's name, because the handler takes the log manager's pid from the
            // sender.
            ose::send_w_s(&hello, logger, ose::current_process());
            static const ose::SIGSELECT want[] = {1, EVT_LOGMGR_HUNT};
            ose::SIGNAL* sig = ose::receive(want);
            // The whole paced pass runs inside this call; the checks below rely on that.
            ASSERT_TRUE(vude_handle_event_signal(&sig));
            EXPECT_EQ(sig, nullptr);  // kept as the supervision signal
            EXPECT_EQ(vude_logmgr_pid, logger);
            EXPECT_TRUE(events_registered);
            // Lets the capturing process receive the released event before it is counted.
            ose::delay(10);
            EXPECT_EQ(cap->event_count(), 1u);
        },
        [&](ose::Kernel& k) {
            logger = spawn_logger(k, regs);
            em = evttest::spawn_capture(k, "evtmgr", cap);
        });
    ASSERT_TRUE(r.body_finished) << r.err;
    // Every record with text, once, each unit's records in id order.
    std::size_t loggable = 0;
    // Word 0 of a table links to the next unit; records start at index 1 and a null record ends
    // them.
    for (EventTableWord* t = EventRecordList; t != nullptr; t = t[0].next) {
        for (std::size_t i = 1; t[i].record != nullptr; ++i)
            loggable += t[i].record->format != nullptr;
    }
    ASSERT_EQ(regs->sigs.size(), loggable);
    // The two units hold 26 + 21 = 47 records, three of which have no format and are not
    // registered.
    EXPECT_EQ(loggable, 26u + 18u);
    for (std::size_t i = 1; i < regs->sigs.size(); ++i) {
        const std::uint32_t a = head(regs->sigs[i - 1]).event_id, b = head(regs->sigs[i]).event_id;
        // The upper 16 bits are the unit's component. Ids are compared only within a unit, so the
        // order of the units is left open.
        if ((a >> 16) == (b >> 16)) {
            EXPECT_LT(a, b);
        }
    }
}

TEST(EvtRegister, LogManagerEndingMidPassKeepsEventsQueued) {
    auto regs = std::make_shared<Registrations>();
    regs->answer_limit = 5;
    ose::PROCESS logger = 0;
    auto r = evttest::run(
        [&] {
            // Every condition is set and then registration alone is taken back, so only the broken
            // pass can be what holds the event in the queue.
            evttest::make_ready(ose::current_process());
            events_registered = false;
            genevent(&amcpevt_no_memory, "queued");
            ose::SIGNAL* hello = ose::alloc(4, EVT_LOGMGR_HUNT);
            ose::send_w_s(&hello, logger, ose::current_process());
            static const ose::SIGSELECT want[] = {1, EVT_LOGMGR_HUNT};
            ose::SIGNAL* sig = ose::receive(want);
            ASSERT_TRUE(vude_handle_event_signal(&sig));
            EXPECT_EQ(vude_logmgr_pid, 0u);  // cleared by the 0x201 met in the pass
            EXPECT_FALSE(events_registered);
            EXPECT_EQ(evt_pending_count(), 1u);
            static const ose::SIGSELECT gone[] = {1, EVT_LOGMGR_GONE};
            EXPECT_EQ(ose::receive_w_tmo(0, gone), nullptr);  // VUDE's loop never sees it
        },
        [&](ose::Kernel& k) { logger = spawn_logger(k, regs); });
    ASSERT_TRUE(r.body_finished) << r.err;
    // Five answered registrations plus the sixth, recorded before the logger ended; the pass sent
    // nothing after that.
    EXPECT_EQ(regs->sigs.size(), 6u);
}

TEST(EvtRegister, SubscriptionsFindThePeers) {
    peers::SysLogger logger;
    auto r = evttest::run(
        [&] {
            // As the loader names the system in the load module's environment.
            ose::set_env(ose::get_bid(ose::current_process()), "SystemName", "sys_1");
            void* disp = nullptr;
            void* ezns = nullptr;
            ASSERT_EQ(dispatch_Init(&disp), 0);
            ASSERT_EQ(ezns_Init(&ezns, disp), 0);
            vude_disable_format_pacing = false;
            vude_subscribe_logmgr(ezns);
            static const ose::SIGSELECT any[] = {0};
            // Plays VUDE's main loop: the event code gets each signal first, then the dispatcher,
            // which carries the name-service client's traffic. The 10000 timeout turns a lost
            // signal into a failure instead of a hang.
            while (!events_registered) {
                ose::SIGNAL* sig = ose::receive_w_tmo(10000, any);
                ASSERT_NE(sig, nullptr);
                if (!vude_handle_event_signal(&sig)) {
                    unsigned char taken = 0;
                    dispatch_DispatchSignal(disp, sig, &taken);
                    // A signal the dispatcher took is no longer ours; clearing the pointer keeps
                    // it from being freed below.
                    if (taken) sig = nullptr;
                }
                if (sig != nullptr) ose::free_buf(&sig);
            }
            EXPECT_EQ(vude_logmgr_pid, logger.pid);
        },
        [&](ose::Kernel& k) {
            ose_ns_start(k);
            logger = peers::start_sys_logger(k);
        });
    ASSERT_TRUE(r.body_finished) << r.err;
    EXPECT_EQ(logger.formats->size(), 44u);
    auto f = logger.formats->find(0x2000A);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->format, "VUDE process %sstarted");
    // The text slot begins right at the header's end, hence offset 0, and its 3 bytes fit "re" and
    // the NUL.
    ASSERT_EQ(f->slots.size(), 1u);
    EXPECT_EQ(f->slots[0].offset, 0u);
    EXPECT_EQ(f->slots[0].length, 3u);
}

TEST(EvtRegister, SubscribingWithoutNameServiceStopsAfterFiveAttempts) {
    std::uint64_t started = 0, ended = 0;
    bool returned = false;
    ose::Board* board = nullptr;
    auto r = evttest::run([&] {
        bool done = false;
        // The assertion stop ends the calling process, so the subscription runs in a worker and
        // the test process outlives it.
        ose::PROCESS p = evttest::start_worker("sub", [&] {
            vude_subscribe(nullptr, "sysLogger",
                           EVT_LOGMGR_HUNT);  // bad handle: every attempt fails
            returned = true;
        });
        // Attaching without a signal of our own makes the kernel send OS_ATTACH_SIG when the
        // worker ends.
        ose::attach(nullptr, p);
        started = ose::get_ticks();
        static const ose::SIGSELECT dead[] = {1, ose::OS_ATTACH_SIG};
        ose::SIGNAL* s = ose::receive(dead);
        ended = ose::get_ticks();
        ose::free_buf(&s);
        done = true;
        (void)board;
        (void)done;
    });
    ASSERT_TRUE(r.body_finished) << r.err;
    EXPECT_FALSE(returned);
    // Five waits of 1000 ticks: the last failed attempt is also followed by a wait, otherwise it
    // would be 4000.
    EXPECT_EQ(ended - started, 5000u);
    ASSERT_FALSE(r.error_reports.empty());
}

}  // namespace
