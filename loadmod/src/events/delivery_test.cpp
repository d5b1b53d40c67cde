#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/testing.h"
#include "loadmod/src/events/units.h"
#include "loadmod/src/events/vude_signals.h"
#include "loadmod/src/events/filter_model.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/heap_signals.h"
#include "loadmod/src/memory/lm_malloc.h"

namespace {

using evttest::Capture;

std::uint32_t id_of(const std::vector<std::uint8_t>& e) {
    return ose::load_be32(e.data() + 12);
}
std::uint64_t mask_of(const std::vector<std::uint8_t>& e) {
    return (std::uint64_t{ose::load_be32(e.data() + 16)} << 32) | ose::load_be32(e.data() + 20);
}

// Lets the other processes run until they wait.
void settle() {
    ose::delay(10);
}

// One profile (number `number`) holding the given rules.
void one_profile(std::uint32_t number, std::initializer_list<FilterRule*> rules) {
    // Kept for the rest of the test program: its names live on a board's heap.
    auto& map = *new FilterProfileMap;
    smf_NamedIndex_t key;
    key.setName("p");
    key.index = number;
    auto [it, added] = map.try_emplace(key, key);
    for (FilterRule* r : rules) it->second.add_rule(r);
    master_profile_list = &map;  // NOLINT: leaked on purpose
}

FilterRule* level_rule(int number, FilterAction act, std::uint32_t level) {
    auto* r = new FilterRule(number, act);
    r->criteria = FILTER_CRIT_LEVEL;
    r->level = level;
    return r;
}

TEST(EvtDelivery, LiveEventGoesOutWithItsSlotsAndMask) {
    auto cap = std::make_shared<Capture>();
    ose::PROCESS em = 0;
    auto r = evttest::run(
        [&] {
            evttest::make_ready(em);
            ose::set_envp(ose::current_process(), "VUDE_SUBSCRIBER", 0x1FF);
            ose::set_envp(ose::current_process(), "VUDE_REALM", 3);
            EXPECT_EQ(genevent(&amcpevt_vude_started, "re"), 1);
            EXPECT_EQ(genevent_s(&amcpevt_vude_started, 300, ""), 1);
            settle();
            ASSERT_EQ(cap->event_count(), 2u);
            const auto& e = cap->events[0];
            EXPECT_EQ(e.size(), 88u);
            EXPECT_EQ(ose::load_be32(e.data()), 0x505u);
            EXPECT_EQ(id_of(e), 0x2000Au);
            EXPECT_EQ(e[24], 0xFF);
            EXPECT_EQ(e[25], 3);
            EXPECT_EQ(mask_of(e), ~std::uint64_t{0});  // no profiles: all pass
            EXPECT_STREQ(reinterpret_cast<const char*>(e.data() + 80), "re");
            EXPECT_EQ(cap->events[1][24], 44);  // 300 cut to 8 bits
            EXPECT_EQ(evt_pending_count(), 0u);
        },
        [&](ose::Kernel& k) { em = evttest::spawn_capture(k, "evtmgr", cap); });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(EvtDelivery, FilteringDecidesLiveEvents) {
    auto cap = std::make_shared<Capture>();
    ose::PROCESS em = 0;
    auto r = evttest::run(
        [&] {
            evttest::make_ready(em);
            // Profile 40 rejects warning and below, then accepts the rest.
            auto* all = new FilterRule(100, FILTER_ACCEPT);
            all->matchAll = true;
            one_profile(40, {all, level_rule(90, FILTER_REJECT, 4)});
            EXPECT_EQ(genevent(&amcpevt_vude_started, ""), 1);    // informational: dropped
            EXPECT_EQ(genevent(&amcpevt_no_memory, "poc"), 1);    // error: sent
            EXPECT_EQ(genevent(&embmgtevt_replay_done, "t"), 1);  // no text: not filtered
            settle();
            ASSERT_EQ(cap->event_count(), 2u);
            EXPECT_EQ(id_of(cap->events[0]), 0x2000Du);
            EXPECT_EQ(mask_of(cap->events[0]), std::uint64_t{1} << 40);
            EXPECT_EQ(id_of(cap->events[1]), 0x290010u);
            EXPECT_EQ(ose::load_be32(cap->events[1].data() + 36), EVT_NOT_LOGGABLE);
            EXPECT_EQ(evt_pending_count(), 0u);
        },
        [&](ose::Kernel& k) { em = evttest::spawn_capture(k, "evtmgr", cap); });
    EXPECT_TRUE(r.body_finished) << r.err;
}

// The four readiness steps in every order (all on one board); only the
// steps other than the event manager's announcement attempt a release, as
// VUDE makes them.
TEST(EvtDelivery, QueuedUntilReadyInEveryOrder) {
    auto cap = std::make_shared<Capture>();
    ose::PROCESS em = 0;
    auto r = evttest::run(
        [&] {
            std::array<int, 4> order = {0, 1, 2, 3};
            do {
                SCOPED_TRACE(::testing::PrintToString(order));
                evt_delivery_reset();
                {
                    std::lock_guard lock(cap->m);
                    cap->events.clear();
                }
                ASSERT_EQ(genevent(&amcpevt_no_memory, "early"), 1);
                ASSERT_EQ(evt_pending_count(), 1u);
                bool released = false;
                for (std::size_t i = 0; i < order.size(); ++i) {
                    switch (order[i]) {
                        case 0:
                            events_registered = true;
                            send_saved_early_events();
                            break;
                        case 1:
                            vude_evtmgr_pid = em;
                            vude_init_events();
                            break;
                        case 2:
                            filter_tables_replayed = true;
                            send_saved_early_events();
                            break;
                        case 3:
                            default_filters_created = true;
                            send_saved_early_events();
                            break;
                    }
                    settle();
                    released = i + 1 == order.size() && order[i] != 1;
                    EXPECT_EQ(cap->event_count(), released ? 1u : 0u) << "step " << i;
                }
                if (!released) {
                    send_saved_early_events();  // the next attempt releases it
                    settle();
                }
                ASSERT_EQ(cap->event_count(), 1u);
                EXPECT_STREQ(reinterpret_cast<const char*>(cap->events[0].data() + 80), "early");
                EXPECT_EQ(evt_pending_count(), 0u);
            } while (std::next_permutation(order.begin(), order.end()));
        },
        [&](ose::Kernel& k) { em = evttest::spawn_capture(k, "evtmgr", cap); });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(EvtDelivery, ReleaseFiltersQueuedEventsIncludingUnloggable) {
    auto cap = std::make_shared<Capture>();
    ose::PROCESS em = 0;
    auto r = evttest::run(
        [&] {
            one_profile(5, {level_rule(10, FILTER_ACCEPT, 4)});
            ASSERT_EQ(genevent(&amcpevt_vude_started, ""), 1);    // informational
            ASSERT_EQ(genevent(&embmgtevt_replay_done, "t"), 1);  // severity 0xFFFFFFFF
            ASSERT_EQ(genevent(&amcpevt_no_memory, "x"), 1);      // error
            ASSERT_EQ(evt_pending_count(), 3u);
            evttest::make_ready(em);
            send_saved_early_events();
            settle();
            ASSERT_EQ(cap->event_count(), 1u);
            EXPECT_EQ(id_of(cap->events[0]), 0x2000Du);
            EXPECT_EQ(mask_of(cap->events[0]), std::uint64_t{1} << 5);
            EXPECT_EQ(evt_pending_count(), 0u);
        },
        [&](ose::Kernel& k) { em = evttest::spawn_capture(k, "evtmgr", cap); });
    EXPECT_TRUE(r.body_finished) << r.err;
}

// The load module becomes ready while a generator is half-way through
// queueing (here: its first heap use asks VUDE for a heap client, and VUDE
// completes the replay first). The release has already run, so the event
// must go out at once rather than wait in the queue for a release that may
// never come.
TEST(EvtDelivery, EventQueuedWhileBecomingReadyGoesOut) {
    auto cap = std::make_shared<Capture>();
    ose::PROCESS em = 0;
    auto r = evttest::run(
        [&] {
            events_registered = true;
            default_filters_created = true;
            vude_evtmgr_pid = em;
            int rc = -1;
            evttest::start_worker("gen", [&] { rc = genevent(&amcpevt_no_memory, "late"); });
            static const ose::SIGSELECT reg[] = {1, kRegisterHeapUserSig};
            ose::SIGNAL* ask = ose::receive_w_tmo(1000, reg);
            ASSERT_NE(ask, nullptr);
            filter_tables_replayed = true;
            send_saved_early_events();
            vude_handle_heap_signal(&ask);
            settle();
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(evt_pending_count(), 0u);
            ASSERT_EQ(cap->event_count(), 1u);
            EXPECT_STREQ(reinterpret_cast<const char*>(cap->events[0].data() + 80), "late");
            EXPECT_EQ(mask_of(cap->events[0]), ~std::uint64_t{0});
        },
        [&](ose::Kernel& k) { em = evttest::spawn_capture(k, "evtmgr", cap); });
    EXPECT_TRUE(r.body_finished) << r.err;
}

// A process raises an event before the load module is ready and ends; VUDE
// releases its heap client. The queued event must survive that and go out
// whole at the release.
TEST(EvtDelivery, QueuedEventOutlivesTheProcessThatRaisedIt) {
    auto cap = std::make_shared<Capture>();
    ose::PROCESS em = 0;
    auto r = evttest::run(
        [&] {
            evttest::start_worker("gen",
                                  [] { EXPECT_EQ(genevent(&amcpevt_no_memory, "gone"), 1); });
            static const ose::SIGSELECT heap_sigs[] = {2, kRegisterHeapUserSig, kHeapUserEndedSig};
            for (bool ended = false; !ended;) {
                ose::SIGNAL* sig = ose::receive_w_tmo(1000, heap_sigs);
                ASSERT_NE(sig, nullptr);
                ended = sig->sig_no == kHeapUserEndedSig;
                vude_handle_heap_signal(&sig);
                if (sig != nullptr) ose::free_buf(&sig);
            }
            ASSERT_EQ(evt_pending_count(), 1u);
            // Memory the ended client had is handed out again meanwhile.
            void* reuse = lm::malloc(88);
            std::memset(reuse, 0x5A, 88);
            evttest::make_ready(em);
            send_saved_early_events();
            settle();
            ASSERT_EQ(cap->event_count(), 1u);
            EXPECT_EQ(id_of(cap->events[0]), 0x2000Du);
            EXPECT_STREQ(reinterpret_cast<const char*>(cap->events[0].data() + 80), "gone");
            EXPECT_EQ(evt_pending_count(), 0u);
            lm::free(reuse);
        },
        [&](ose::Kernel& k) { em = evttest::spawn_capture(k, "evtmgr", cap); });
    EXPECT_TRUE(r.body_finished) << r.err << ::testing::PrintToString(r.error_reports);
}

TEST(EvtDelivery, SaveEarlyEventStopsOnceManagerKnownAndFiltersReplayed) {
    auto r = evttest::run([] {
        ose::SIGNAL* sig = ose::alloc(100, EVT_SIGNAL);
        std::memset(reinterpret_cast<char*>(sig) + 4, 0x5A, 96);
        EXPECT_EQ(vude_evt_save_early_event(sig), 1);
        EXPECT_EQ(evt_pending_count(), 1u);
        auto* head = reinterpret_cast<SavedEvent*>(pending_events->next);
        EXPECT_EQ(head->len, 100u);
        EXPECT_EQ(0, std::memcmp(head->data, sig, 100));
        vude_evtmgr_pid = ose::current_process();
        EXPECT_EQ(vude_evt_save_early_event(sig), 1);  // filters not replayed yet
        filter_tables_replayed = true;
        EXPECT_EQ(vude_evt_save_early_event(sig), 0);  // formats not needed for this
        EXPECT_EQ(evt_pending_count(), 2u);
        ose::free_buf(&sig);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(EvtDelivery, LocalEventManagerNeverUsesCredits) {
    auto cap = std::make_shared<Capture>();
    ose::PROCESS em = 0;
    auto r = evttest::run(
        [&] {
            evttest::make_ready(em);
            vude_init_events();
            EXPECT_FALSE(enable_event_pacing);
            bool done = false;
            evttest::start_worker("gen", [&] {
                for (int i = 0; i < 100; ++i) EXPECT_EQ(genevent(&amcpevt_no_memory, "x"), 1);
                done = true;
            });
            while (!done) settle();
            settle();
            EXPECT_EQ(cap->event_count(), 100u);
            EXPECT_TRUE(cap->requests_after.empty());
            EXPECT_EQ(ose::get_sem(&fc_sem), 32);
            EXPECT_EQ(evt_fc_request_held(), nullptr);
        },
        [&](ose::Kernel& k) { em = evttest::spawn_capture(k, "evtmgr", cap); });
    EXPECT_TRUE(r.body_finished) << r.err;
}

// A board of two slots: the event manager on slot 2 is reached through a
// phantom, so events are paced.
struct LinkedBoard {
    ose::Board board;
    ose::Kernel* k1;
    ose::Kernel* k2;
    LinkedBoard() {
        ose::KernelConfig c1, c2;
        c1.slot = 1;
        c2.slot = 2;
        k1 = &board.add_kernel(c1);
        k2 = &board.add_kernel(c2);
    }
};

TEST(EvtDelivery, PacedAcrossALink) {
    LinkedBoard lb;
    auto cap = std::make_shared<Capture>();
    cap->grant = false;  // the test plays the grants
    peers::start_ose_mms(*lb.k1, {});
    evttest::spawn_capture(*lb.k2, "evtmgr", cap);
    bool finished = false;
    lb.k1->spawn("vude", [&] {
        heaptest::become_vude();
        vude_pid = ose::current_process();
        ose::PROCESS em = 0;
        ASSERT_TRUE(ose::hunt("sys_2/evtmgr", 0, &em, nullptr));
        evttest::make_ready(em);
        vude_init_events();
        ASSERT_TRUE(enable_event_pacing);
        ASSERT_NE(evt_fc_request_held(), nullptr);
        int sent = 0, result_after_reset = -1;
        evttest::start_worker("gen", [&] {
            for (int i = 0; i < 48; ++i) {
                if (genevent(&amcpevt_no_memory, "x") != 1) break;
                ++sent;
            }
            result_after_reset = genevent(&amcpevt_no_memory, "x");
        });
        settle();
        // 32 credits; the 17th credit taken sent the one request.
        EXPECT_EQ(sent, 32);
        EXPECT_EQ(cap->event_count(), 32u);
        ASSERT_EQ(cap->requests_after.size(), 1u);
        EXPECT_EQ(cap->requests_after[0], 16u);
        EXPECT_EQ(evt_fc_request_held(), nullptr);

        // VUDE's own events are never paced.
        EXPECT_EQ(genevent(&amcpevt_no_memory, "vude"), 1);
        settle();
        EXPECT_EQ(cap->event_count(), 33u);

        // The grant (the request coming back): 16 more events go, and the
        // first credit after it sends the next request.
        ose::SIGNAL* grant = ose::alloc(4, EVT_FC_GRANT);
        ASSERT_TRUE(vude_handle_event_signal(&grant));
        EXPECT_EQ(grant, nullptr);
        settle();
        EXPECT_EQ(sent, 48);
        EXPECT_EQ(cap->event_count(), 49u);
        ASSERT_EQ(cap->requests_after.size(), 2u);
        EXPECT_EQ(cap->requests_after[1], 33u);

        // The generator waits for its 49th credit; the manager goes away and
        // the reset lets it return 0.
        EXPECT_EQ(result_after_reset, -1);
        vude_evtmgr_pid = 0;
        vude_reset_events();
        settle();
        EXPECT_EQ(result_after_reset, 0);
        EXPECT_EQ(cap->event_count(), 49u);
        finished = true;
    });
    lb.board.run(60000);
    EXPECT_TRUE(finished);
}

}  // namespace
