// Push-message sessions opened by a table's result 4, and the library's
// cleanup with registrations left.
#include <gtest/gtest.h>

#include "smf/src/embmgt/core/em_testing.h"

namespace {

using emtest::Got;
using emtest::Head;
using emtest::Lib;
using emtest::Recorder;
using emtest::TestTable;

// Drives the library with signals from two recording processes, one as broker and one as
// management process. The first test answers a create request with the push-session result and
// follows the session from waiting through acknowledged to closed; the second destroys the library
// while a registration is still in place. Signals take effect when the pump dispatches them, so
// the checks come after a pump.
TEST(EmLibSessions, ResultFourOpensASessionThatEndsWithTheManagementProcess) {
    for (const bool permission : {true, false}) {
        SCOPED_TRACE(permission ? "with push permission" : "without");
        emtest::run([permission] {
            Lib lib;
            TestTable t(lib.lib.get());
            t.registerRows();
            Recorder broker = Recorder::start();
            Recorder mgmt = Recorder::start("mgmtsession");
            ASSERT_NO_FATAL_FAILURE(emtest::connectAndRegister(lib, broker));
            // Drops what the broker recorded during registration, so that later takes see just
            // this request's traffic.
            broker.got->clear();
            t.answer = SMF_ERR_PUSHSESSION;
            const std::uint16_t flags = permission ? SMF_FLAG_PUSHPERM : 0;
            emtest::sendFrom(
                broker.pid, SMF_CREATE, {SMF_VERSION, 0, 70, 7, 0, flags, mgmt.pid},
                emtest::cat({emtest::textEntry(0x100, "row"), emtest::wordEntry(0x101, 1)}));
            lib.pump();
            ASSERT_EQ(t.calls.size(), 1u);
            // Sessions are found by management process, here the mgmtPid of the request header and
            // not its sender, the broker.
            PushMessageCookie* cookie = lib->findPushMessageCookie(mgmt.pid);
            ASSERT_NE(cookie, nullptr);
            EXPECT_EQ(cookie->permission, permission);
            EXPECT_EQ(cookie->state, EM_PUSH_WAITING);
            ASSERT_NE(cookie->saved, nullptr);
            // Without permission the response is kept in the session, which is why the broker sees
            // none below.
            EXPECT_EQ(cookie->saved->sig_no, permission ? SMF_APPPUSHMSG : SMF_RSP);
            // The answer goes out only when the session may push messages.
            const std::vector<Got> answers = broker.take(SMF_RSP);
            ASSERT_EQ(answers.size(), permission ? 1u : 0u);
            if (permission) {
                EXPECT_EQ(answers[0].at(32), SMF_ERR_PUSHSESSION);
            }

            // Acknowledged by the management process, then closed by it.
            emtest::sendFrom(mgmt.pid, SMF_APPPUSHMSG, {});
            lib.pump();
            EXPECT_EQ(cookie->state, EM_PUSH_ACKED);
            // Built by hand because byte 73 must be set before sending; with it at 0 the same
            // signal was taken as an acknowledgement above.
            ose::SIGNAL* close = emtest::makeSig(SMF_APPPUSHMSG, {});
            reinterpret_cast<std::uint8_t*>(close)[73] = 1;
            ose::send_w_s(&close, mgmt.pid, ose::current_process());
            lib.pump();
            EXPECT_EQ(cookie->state, EM_PUSH_CLOSED);

            // An acknowledgement of another version changes nothing but a counter.
            emtest::sendFrom(mgmt.pid, SMF_APPPUSHMSG, {5});
            lib.pump();
            EXPECT_EQ(lib->counter(EM_CNT_VERSION_MISMATCH), 1);

            if (permission) {
                // The library watches the session's process.
                ose::kill_proc(mgmt.pid);
                lib.pump();
                // Looked up again, since the cookie pointer from before must not be read once the
                // session is gone.
                EXPECT_EQ(lib->findPushMessageCookie(mgmt.pid), nullptr);
            }
        });
    }
}

// A callback that is not a table: its registrations outlive the objects.
struct Callback : em_TableCB {
    bool operator()(ose::SIGNAL*, ose::SIGNAL*& response) override {
        response = nullptr;
        return false;
    }
};

TEST(EmLibSessions, CleanupDeregistersWhatIsLeft) {
    emtest::run([] {
        Recorder broker = Recorder::start();
        // Declared outside the block so that it outlives the library, which still holds the
        // registration when it is destroyed.
        Callback cb;
        {
            Lib lib;
            const std::uint32_t index = lib->addTable(&tableprops___16em_testBaseTable);
            EXPECT_EQ(lib->registerRows(index, &cb, nullptr, 1, 0, true), SMF_OK);
            emtest::sendFrom(broker.pid, SMF_HUNT_SIG, {});
            lib.pump();
            const std::vector<Got> regs = broker.take(SMF_REGISTER);
            ASSERT_EQ(regs.size(), 1u);
            EXPECT_EQ(regs[0].flags(), SMF_FLAG_REGTYPE1 | SMF_FLAG_REGEXTRA);
            // Echoes the request id and assigns table identifier 7, which the deregistration must
            // carry later.
            emtest::sendFrom(broker.pid, SMF_REG_RESP, {SMF_VERSION, 0, regs[0].at(12), 7});
            lib.pump();
        }
        // Gives the recording process time to run and store what the library's destructor sent.
        ose::delay(1);
        const std::vector<Got> gone = broker.take(SMF_DEREGISTER);
        ASSERT_EQ(gone.size(), 1u);
        EXPECT_EQ(gone[0].at(24), 7u) << "tableId";
        EXPECT_EQ(gone[0].flags(), SMF_FLAG_REGTYPE1);
        EXPECT_EQ(gone[0].at(72), 0u) << "no keys";
    });
}

}  // namespace
