/*
 * Drives the event manager peer through a good event, a truncated one and a credit request. The
 * setup step registers one format and starts the peer; the body sends the signals and waits for
 * the grant to arrive. The lines gathered by the callback and the log's counters are checked after
 * the run.
 */
#include "peers/event_mgr/event_mgr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "loadmod/src/events/record.h"

namespace {

TEST(EventMgr, LogsEventsAndGrantsCredits) {
    peers::EventMgr em;
    ose::HarnessOptions opt;
    opt.setup = [&](ose::Kernel& k) {
        auto formats = std::make_shared<peers::FormatStore>();
        // The one slot covers 3 bytes at offset 0 after the 80-byte header, where "re" and its NUL
        // are put below. "%sstarted" therefore becomes "restarted".
        formats->add({0x2000A, 6, "VUDE process %sstarted", {{0, 3}}});
        em = peers::start_event_mgr(k, formats);
    };
    std::vector<std::string> seen;
    auto r = ose::run_process(
        [&] {
            em.log->on_line([&](const std::string& l) { seen.push_back(l); });
            ose::SIGNAL* e = ose::alloc(88, EVT_SIGNAL);
            std::memset(reinterpret_cast<char*>(e) + 4, 0, 84);
            auto* h = reinterpret_cast<evt_Basic*>(e);
            h->event_id = 0x2000A;
            h->loggable = 1;
            h->severity = 6;
            std::memcpy(reinterpret_cast<char*>(e) + 80, "re", 3);
            ose::send(&e, em.pid);
            e = ose::alloc(20, EVT_SIGNAL);  // shorter than the header
            ose::send(&e, em.pid);

            // A credit request names VUDE as its sender; the grant goes there.
            ose::PROCESS vude = ose::create_process_fn(
                "vude",
                [] {
                    // Only the grant is selected, so this process ends only once it has received
                    // one.
                    static const ose::SIGSELECT grant[] = {1, EVT_FC_GRANT};
                    ose::SIGNAL* g = ose::receive(grant);
                    ose::free_buf(&g);
                },
                16);
            ose::start(vude);
            // The attach brings OS_ATTACH_SIG when the process dies, which is how the body learns
            // that the grant came.
            ose::attach(nullptr, vude);
            ose::SIGNAL* req = ose::alloc(4, EVT_FC_REQUEST);
            // Sent with vude as the sender instead of the calling process, so the peer's answer
            // goes to vude.
            ose::send_w_s(&req, vude, em.pid);
            static const ose::SIGSELECT dead[] = {1, ose::OS_ATTACH_SIG};
            ose::SIGNAL* d = ose::receive_w_tmo(1000, dead);
            ASSERT_NE(d, nullptr);  // the grant reached it and it ended
            ose::free_buf(&d);
        },
        opt);
    ASSERT_TRUE(r.body_finished) << r.err;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find("0x0002000a informational 0.0"), std::string::npos);
    EXPECT_NE(seen[0].find("VUDE process restarted"), std::string::npos);
    EXPECT_NE(seen[1].find("20 bytes is shorter"), std::string::npos);
    // Only the 20-byte event has a problem noted; it is logged as a line all the same.
    EXPECT_EQ(em.log->problems(), 1u);
    EXPECT_EQ(em.log->grants(), 1u);
}

}  // namespace
