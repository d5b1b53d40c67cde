#include "loadmod/src/memory/attached_call.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/kernel.h"

namespace {

constexpr ose::SIGSELECT kRequest = 7100, kReply = 7101, kGone = 7102;

struct OnExit {
    std::function<void()> on_exit;
    ~OnExit() { on_exit(); }
};

ose::OSADDRESS pool_free_bytes() {
    ose::SIGNAL* s = ose::alloc(4, 1);
    ose::OSPOOLID pool = ose::get_sig_poolid(s);
    ose::free_buf(&s);
    ose::OS_poolcb* cb = ose::get_poolcb(pool);
    ose::OSADDRESS free = cb->free;
    ose::free_buf(reinterpret_cast<ose::SIGNAL**>(&cb));
    return free;
}

// A caller ended while it waits for an answer, in its own code or in a
// destructor, gets no answer and leaves nothing behind: no attach on the
// server, no buffer.
TEST(AttachedCall, CallerEndedWhileWaitingLeavesNothing) {
    for (bool in_destructor : {false, true}) {
        SCOPED_TRACE(in_destructor ? "in a destructor" : "in its own code");
        bool returned_null = false;
        auto r = ose::run_process([&] {
            ose::PROCESS server = ose::create_process_fn(
                "silent",
                [] {
                    static const ose::SIGSELECT any[] = {0};
                    for (;;) {
                        ose::SIGNAL* s = ose::receive(any);
                        ose::free_buf(&s);  // never answers
                    }
                },
                10);
            ose::start(server);
            const ose::OSADDRESS before = pool_free_bytes();
            auto call = [&] {
                ose::SIGNAL* answer =
                    attached_call(ose::alloc(16, kRequest), server, kReply, kGone);
                returned_null = answer == nullptr;
                if (answer != nullptr) ose::free_buf(&answer);
            };
            ose::PROCESS caller = ose::create_process_fn(
                "caller",
                [&] {
                    if (in_destructor) {
                        OnExit guard{call};
                        ose::receive(nullptr);  // killed here; the destructor then calls
                    } else {
                        call();
                    }
                },
                10);
            ose::start(caller);
            ose::delay(1);
            ose::kill_proc(caller);
            EXPECT_EQ(ose::get_ptype(caller), ose::OS_ZOOMBIE);
            ose::kill_proc(server);  // an attach left behind would send to the dead caller
            EXPECT_EQ(pool_free_bytes(), before);
        });
        EXPECT_TRUE(r.body_finished);
        EXPECT_TRUE(r.error_reports.empty());
        EXPECT_EQ(returned_null, in_destructor);
    }
}

}  // namespace
