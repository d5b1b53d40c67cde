/*
 * Calls the sixteen members of the generation family while events are still being queued, and
 * checks the header bytes each one leaves in the early-event queue. A table pairs each member with
 * the token, subscriber and realm it should store. The v-members go through v(), which builds the
 * va_list they need. All calls run inside one evttest::run body, because the environment values
 * belong to the calling process and the queue is read back through pending_events. The second test
 * leaves the environment unset to see the zero defaults.
 */
#include "loadmod/src/events/genevent.h"

#include <gtest/gtest.h>

#include <functional>

#include "loadmod/src/events/testing.h"
#include "loadmod/src/events/units.h"

namespace {

const EventRecord* const R = &amcpevt_vude_started;
constexpr em_Ack A = 0x77;
constexpr unsigned S = 0x105, M = 0x206;  // cut to 5 and 6

// The v-members, reached through a variadic front as their callers do.
int v(int (*call)(std::va_list), ...) {
    std::va_list ap;
    va_start(ap, call);
    const int rc = call(ap);
    va_end(ap);
    return rc;
}

struct Member {
    const char* name;
    std::function<int()> call;
    em_Ack ack;
    unsigned char subscriber, realm;  // 1 and 2 come from the environment
};

TEST(EvtGenevent, EveryMemberTakesTokenSubscriberAndRealmFromItsPlace) {
    // Captureless lambdas, so that the v-members get a real va_list.
    const Member members[] = {
        {"genevent", [] { return genevent(R, "a"); }, 0, 1, 2},
        {"genevent_s", [] { return genevent_s(R, S, "a"); }, 0, 5, 2},
        {"genevent_r", [] { return genevent_r(R, M, "a"); }, 0, 1, 6},
        {"genevent_sr", [] { return genevent_sr(R, S, M, "a"); }, 0, 5, 6},
        {"genevent_ack", [] { return genevent_ack(A, R, "a"); }, A, 1, 2},
        {"genevent_s_ack", [] { return genevent_s_ack(A, R, S, "a"); }, A, 5, 2},
        {"genevent_r_ack", [] { return genevent_r_ack(A, R, M, "a"); }, A, 1, 6},
        {"genevent_sr_ack", [] { return genevent_sr_ack(A, R, S, M, "a"); }, A, 5, 6},
        {"vgenevent", [] { return v([](std::va_list ap) { return vgenevent(R, ap); }, "a"); }, 0, 1,
         2},
        {"vgenevent_s",
         [] { return v([](std::va_list ap) { return vgenevent_s(R, S, ap); }, "a"); }, 0, 5, 2},
        {"vgenevent_r",
         [] { return v([](std::va_list ap) { return vgenevent_r(R, M, ap); }, "a"); }, 0, 1, 6},
        {"vgenevent_sr",
         [] { return v([](std::va_list ap) { return vgenevent_sr(R, S, M, ap); }, "a"); }, 0, 5, 6},
        {"vgenevent_ack",
         [] { return v([](std::va_list ap) { return vgenevent_ack(A, R, ap); }, "a"); }, A, 1, 2},
        {"vgenevent_s_ack",
         [] { return v([](std::va_list ap) { return vgenevent_s_ack(A, R, S, ap); }, "a"); }, A, 5,
         2},
        {"vgenevent_r_ack",
         [] { return v([](std::va_list ap) { return vgenevent_r_ack(A, R, M, ap); }, "a"); }, A, 1,
         6},
        {"vgenevent_sr_ack",
         [] { return v([](std::va_list ap) { return vgenevent_sr_ack(A, R, S, M, ap); }, "a"); }, A,
         5, 6},
    };
    auto r = evttest::run([&] {
        // Only the low 8 bits count: 0x301 gives subscriber 1 and 0x402 gives realm 2, the values
        // the table expects where a member has no such argument.
        ose::set_envp(ose::current_process(), "VUDE_SUBSCRIBER", 0x301);
        ose::set_envp(ose::current_process(), "VUDE_REALM", 0x402);
        for (const Member& m : members) {
            SCOPED_TRACE(m.name);
            // An assertion, not an expectation: the lines below read the newest record, which
            // would be missing or belong to the previous member if this call had queued nothing.
            ASSERT_EQ(m.call(), 1);
            // Records are appended at the tail of a circular list, so the head's prev is the one
            // just queued. The cast holds because the link is the first field of SavedEvent.
            const auto* e = reinterpret_cast<const SavedEvent*>(pending_events->prev);
            const auto* h = reinterpret_cast<const evt_Basic*>(e->data);
            EXPECT_EQ(h->ack, m.ack);
            EXPECT_EQ(h->subscriber, m.subscriber);
            EXPECT_EQ(h->realm, m.realm);
            EXPECT_STREQ(reinterpret_cast<const char*>(e->data + 80), "a");
        }
        EXPECT_EQ(evt_pending_count(), 16u);
        EXPECT_EQ(genevent(nullptr), 0);
        // A signal size of 40 cannot hold the 80-byte header, so the event is refused with 0 and
        // the count stays at 16.
        const EventRecord too_small = {0x2FFFF, 40, 0, 3, nullptr, 0, nullptr};
        EXPECT_EQ(genevent(&too_small), 0);
        EXPECT_EQ(evt_pending_count(), 16u);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(EvtGenevent, WithoutEnvironmentSubscriberAndRealmAreZero) {
    auto r = evttest::run([] {
        ASSERT_EQ(genevent(&amcpevt_missing_arglist), 1);
        const auto* e = reinterpret_cast<const SavedEvent*>(pending_events->next);
        // With no parameter slots the image is the bare 80-byte header; bytes 24 and 25 are
        // subscriber and realm.
        EXPECT_EQ(e->len, 80u);
        EXPECT_EQ(e->data[24], 0);
        EXPECT_EQ(e->data[25], 0);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

}  // namespace
