// Events from a process of the load module to the event manager's log, with
// the real peers and name server, on one kernel and across a link.
#include <gtest/gtest.h>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/register.h"
#include "loadmod/src/events/testing.h"
#include "loadmod/src/events/units.h"
#include "loadmod/src/events/vude_signals.h"
#include "loadmod/src/memory/heap_service.h"
#include "peers/event_mgr/event_mgr.h"
#include "peers/ose_ns/ose_ns.h"
#include "utils/src/messaging/dispatch.h"
#include "utils/src/messaging/ezns.h"

namespace {

// Sends events from a worker process through the VUDE loop to the event manager and checks the
// lines that arrive in its log. The first test runs on one kernel and shows that an event
// generated too early is held until the replay is complete. The second puts the manager on another
// slot and sends enough events for pacing to take effect. Both keep vude_loop running until the
// log is long enough, because that loop serves the signals the delivery depends on.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

// VUDE's part: subscriptions, then the loop until `done` holds.
void vude_loop(const std::function<bool()>& done) {
    ose::set_env(ose::get_bid(ose::current_process()), "SystemName", "sys_1");
    void* disp = nullptr;
    void* ezns = nullptr;
    ASSERT_EQ(dispatch_Init(&disp), 0);
    // Takes the dispatcher made just before, so the two calls cannot change places.
    ASSERT_EQ(ezns_Init(&ezns, disp), 0);
    vude_subscribe_logmgr(ezns);
    vude_subscribe_evtmgr(ezns);
    // A leading zero selects every signal number.
    static const ose::SIGSELECT any[] = {0};
    while (!done()) {
        // The timeout brings the loop back to done() even when no signal arrives, since the
        // condition may be met by another process.
        ose::SIGNAL* sig = ose::receive_w_tmo(100, any);
        if (sig == nullptr) continue;
        // Besides the events: the heap requests of other processes and the
        // name service, as VUDE serves them.
        if (!vude_handle_event_signal(&sig) && !vude_handle_heap_signal(&sig) && sig != nullptr) {
            unsigned char taken = 0;
            dispatch_DispatchSignal(disp, sig, &taken);
            // A taken signal belongs to the dispatcher; clearing the pointer keeps the free below
            // from releasing it again.
            if (taken) sig = nullptr;
        }
        if (sig != nullptr) ose::free_buf(&sig);
    }
}

TEST(EvtFlow, EventsReachTheLogOnceReady) {
    peers::EventMgr em;
    auto r = evttest::run(
        [&] {
            default_filters_created = true;
            evttest::start_worker("gen", [] {
                // The manager is not ready yet, but the call still returns 1: the event is held
                // and becomes the first line of the log.
                EXPECT_EQ(genevent(&amcpevt_no_memory, "before ready"), 1);
                // Past the format registrations and the replay below.
                ose::delay(120000);
                EXPECT_EQ(genevent(&amcpevt_process_created, 0, "tool", 0x1000, 8192, 20, 0,
                                   0x10005, 0, 0x10007),
                          1);
            });
            // The replay completion comes once both peers are known.
            vude_loop([] { return vude_evtmgr_pid != 0 && events_registered; });
            ose::SIGNAL* replayed = ose::alloc(4, EVT_FILTERS_REPLAYED);
            EXPECT_TRUE(vude_handle_event_signal(&replayed));
            ose::free_buf(&replayed);
            // The completion signal releases the held event at once, so nothing may be pending
            // before the loop runs again.
            EXPECT_EQ(evt_pending_count(), 0u);
            vude_loop([&] { return em.log->lines().size() >= 2; });
        },
        [&](ose::Kernel& k) {
            ose_ns_start(k);
            auto logger = peers::start_sys_logger(k);
            // Fills the variable captured by reference, through which the body later reads the
            // log.
            em = peers::start_event_mgr(k, logger.formats);
        });
    ASSERT_TRUE(r.body_finished) << r.err << static_cast<int>(r.end)
                                 << ::testing::PrintToString(r.error_reports);
    const auto lines = em.log->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("0x0002000d error 0.0 profiles=0xffffffffffffffff No memory to start "
                            "process 'before ready'"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("Create process(0, tool, 0x1000, 8192, 20, 0, block = 0x10005, 0) => "
                            "0x10007"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(em.log->problems(), 0u);
}

TEST(EvtFlow, PacedToAnEventManagerOnAnotherSlot) {
    ose::Board board;
    ose::KernelConfig c1, c2;
    c2.slot = 2;
    ose::Kernel& k1 = board.add_kernel(c1);
    ose::Kernel& k2 = board.add_kernel(c2);
    // Clears the delivery state, which is shared by the tests in this program.
    evt_delivery_reset();
    peers::start_ose_mms(k1, {});
    ose_ns_start(k1);
    ose_ns_start(k2);
    auto logger = peers::start_sys_logger(k1);
    auto em = peers::start_event_mgr(k2, logger.formats);
    constexpr int kEvents = 100;
    bool finished = false;
    k1.spawn("vude", [&] {
        heaptest::become_vude();
        vude_pid = ose::current_process();
        // No replay takes place in this test, so both conditions for delivery are set by hand.
        filter_tables_replayed = true;
        default_filters_created = true;
        int sent = 0;
        evttest::start_worker("gen", [&] {
            while (!evt_ready()) ose::delay(100);
            // Each accepted call returns 1, so the sum counts accepted events. It is compared only
            // after all 100 lines have arrived.
            for (int i = 0; i < kEvents; ++i) sent += genevent(&amcpevt_poc_not_found, "poc");
        });
        vude_loop([&] { return em.log->lines().size() >= static_cast<std::size_t>(kEvents); });
        EXPECT_TRUE(enable_event_pacing);
        EXPECT_EQ(sent, kEvents);
        finished = true;
    });
    // The time limit ends the run if lines get lost; finished then stays false and the next check
    // fails.
    board.run_until([&] { return finished; }, 600000);
    EXPECT_TRUE(finished);
    EXPECT_EQ(em.log->lines().size(), static_cast<std::size_t>(kEvents));
    // Integer division makes the bound (100 - 32) / 16 = 4, so at least four grants are expected.
    EXPECT_GE(em.log->grants(), static_cast<unsigned>((kEvents - 32) / 16));
    EXPECT_TRUE(contains(em.log->lines(), "poc not defined in load module - ignoring"));
}

}  // namespace
