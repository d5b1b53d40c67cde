#include <gtest/gtest.h>

#include "platform/kernel.h"

namespace ose {
namespace {

// Two kernels of one board: "sys" slot 1 (the test) and slot 3 (a server).
struct Linked {
    Board board;
    Kernel& here;
    Kernel& there;
    Linked()
        : here(board.add_kernel({})), there(board.add_kernel([] {
              KernelConfig c;
              c.slot = 3;
              return c;
          }())) {}
};

TEST(OseLink, HuntSendAndAttachAcrossKernels) {
    Linked l;
    PROCESS server_seen_sender = 0;
    l.there.spawn("server", [&] {
        SIGNAL* s = receive(nullptr);
        server_seen_sender = sender(&s);
        // Answer the same buffer, number + 1.
        s->sig_no = s->sig_no + 1;
        send(&s, sender(&s));
        receive(nullptr);
    });
    bool done = false;
    PROCESS phantom = 0;
    l.here.spawn("client", [&] {
        EXPECT_FALSE(hunt("sys_4/server", 0, &phantom, nullptr));
        ASSERT_TRUE(hunt("sys_3/server", 0, &phantom, nullptr));
        EXPECT_EQ(get_ptype(phantom), OS_PHANTOM);
        PROCESS again = 0;
        hunt("sys_3/server", 0, &again, nullptr);
        EXPECT_EQ(again, phantom);
        SIGNAL* s = alloc(16, 100);
        send(&s, phantom);
        s = receive(nullptr);
        EXPECT_EQ(s->sig_no, 101u);
        EXPECT_EQ(sender(&s), phantom);
        free_buf(&s);
        // The server ends on its second signal; our attach fires through the phantom.
        attach(nullptr, phantom);
        SIGNAL* k = alloc(4, 1);
        send(&k, phantom);
        s = receive(nullptr);
        EXPECT_EQ(s->sig_no, OS_ATTACH_SIG);
        EXPECT_EQ(sender(&s), phantom);
        free_buf(&s);
        done = true;
    });
    EXPECT_EQ(l.board.run(), BoardEnd::idle);
    EXPECT_TRUE(done);
    // The server saw a phantom of the client on its own kernel.
    EXPECT_NE(server_seen_sender, 0u);
    EXPECT_NE(server_seen_sender, l.here.find("client"));
}

TEST(OseLink, AttachFiresWhenRemoteEndsAndHuntWaitsForRemote) {
    Linked l;
    std::vector<SIGSELECT> got;
    PROCESS phantom = 0;
    l.here.spawn("client", [&] {
        SIGNAL* hs = alloc(8, 600);
        EXPECT_FALSE(hunt("sys_3/late", 0, &phantom, &hs));
        SIGNAL* s = receive(nullptr);  // the hunt signal, from the phantom
        got.push_back(s->sig_no);
        phantom = sender(&s);
        free_buf(&s);
        attach(nullptr, phantom);
        s = receive(nullptr);
        got.push_back(s->sig_no);
        EXPECT_EQ(sender(&s), phantom);
        free_buf(&s);
        EXPECT_EQ(get_ptype(phantom), OS_ZOOMBIE);
    });
    l.board.run();  // client waits for its hunt
    PROCESS late = l.there.spawn("late", [] { delay(50); });
    EXPECT_NE(late, 0u);
    l.board.run();
    EXPECT_EQ(got, (std::vector<SIGSELECT>{600, OS_ATTACH_SIG}));
}

}  // namespace
}  // namespace ose
