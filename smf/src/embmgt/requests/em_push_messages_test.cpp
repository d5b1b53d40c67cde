// Push messages to a management session: the session acknowledgement, the
// layout of each message, the limit of unacknowledged messages, closing,
// and a session without permission.
#include <gtest/gtest.h>

#include "smf/src/embmgt/requests/em_push_layout.h"
#include "smf/src/embmgt/requests/em_requests_testing.h"

namespace {

using emtest::Lib;
using reqtest::Got;

constexpr std::uint32_t kRef = 0x77;

// A management session's process: keeps what it receives and, when told,
// acknowledges each push message (closing with the last one when asked).
struct Session {
    ose::PROCESS pid = 0;
    std::shared_ptr<std::vector<Got>> got = std::make_shared<std::vector<Got>>();

    Session(bool acks, std::size_t closeAfter = 0) {
        // The process gets its own share of the vector, so its code refers to no Session object,
        // which may be copied or gone while the process runs.
        auto got_ = got;
        pid = ose::create_process_fn(
            "mgmtsession",
            [got_, acks, closeAfter] {
                const ose::SIGSELECT any[] = {0};
                for (;;) {
                    ose::SIGNAL* sig = ose::receive(any);
                    got_->push_back(reqtest::got(sig));
                    const ose::PROCESS from = ose::sender(&sig);
                    const bool push = sig->sig_no == SMF_APPPUSHMSG;
                    ose::free_buf(&sig);
                    if (!push || !acks) continue;
                    ose::SIGNAL* ack = emtest::makeSig(SMF_APPPUSHMSG, {});
                    // The push just received is already in the list, so with closeAfter 15 the
                    // fifteenth acknowledgement, and no other, sets byte 73, the closed flag.
                    std::size_t pushes = 0;
                    for (const Got& g : *got_) pushes += g.no == SMF_APPPUSHMSG;
                    if (closeAfter != 0 && pushes == closeAfter)
                        reinterpret_cast<std::uint8_t*>(ack)[73] = 1;
                    ose::send(&ack, from);
                }
            },
            5);
        ose::start(pid);
    }
    std::vector<Got> pushes() const {
        std::vector<Got> out;
        for (const Got& g : *got)
            if (g.no == SMF_APPPUSHMSG) out.push_back(g);
        return out;
    }
};

// A flags value of SMF_FLAG_PUSHPERM gives permission to push; 0 withholds it.
ose::SIGNAL* session_request(ose::PROCESS mgmt, std::uint16_t flags, std::uint32_t tableId = 7) {
    ose::SIGNAL* req = emtest::makeSig(SMF_GET, {SMF_VERSION, 0, 0x1000, tableId, 0, flags, mgmt});
    smf_hdr(req)->mgmtRef = kRef;
    return req;
}

std::string text_of(const Got& push) {
    const std::uint32_t len = push.at(84);
    return std::string(push.bytes.begin() + 88, push.bytes.begin() + 88 + len - 1);
}

TEST(EmPushMessages, AtMostTenUnacknowledgedThenTheFinalOne) {
    emtest::run([] {
        Lib lib;
        // This session never acknowledges, so the number outstanding can only rise.
        Session session(false);
        ose::SIGNAL* req = session_request(session.pid, SMF_FLAG_PUSHPERM);
        EXPECT_EQ(lib->initPushMessageCookie(req), SMF_OK);
        // The cookie does not depend on the request, which the test frees at once.
        ose::free_buf(&req);

        // Calls 0 to 9 raise the count to ten. Call 10 finds it there and is dropped, yet also
        // returns SMF_OK, so the caller cannot tell.
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(lib->appPushMessage(session.pid, "line " + std::to_string(i), 4, 0), SMF_OK);
        // A final message ignores the limit and removes the cookie, which is why the next call
        // finds no session.
        EXPECT_EQ(lib->appPushMessage(session.pid, "done", SMF_OK, 9), SMF_OK);
        EXPECT_EQ(lib->appPushMessage(session.pid, "after", 4, 0), SMF_ERR_NO_SESSION);

        ASSERT_FALSE(session.got->empty());
        const Got& ack = session.got->front();
        EXPECT_EQ(ack.no, SMF_RSP);
        EXPECT_EQ(ack.at(32), SMF_ERR_PUSHOPENED);
        EXPECT_EQ(ack.at(12), kRef) << "reqId is the session reference";
        EXPECT_EQ(ack.at(16), ose::current_process());

        const std::vector<Got> pushes = session.pushes();
        ASSERT_EQ(pushes.size(), 11u) << "ten lines, the eleventh dropped, and the final one";
        const Got& first = pushes.front();
        EXPECT_EQ(first.bytes.size(), std::string("line 0").size() + EM_PUSH_OVERHEAD);
        EXPECT_EQ(first.at(4), SMF_VERSION);
        EXPECT_EQ(first.at(12), kRef);
        EXPECT_EQ(first.at(32), 4u);
        EXPECT_EQ(first.bytes[72], 0);
        EXPECT_EQ(first.at(76), 8u + 8u) << "tag 16 with \"line 0\\0\" padded to 8";
        EXPECT_EQ(first.at(80), SMF_TAG_PUSHTEXT);
        EXPECT_EQ(text_of(first), "line 0");
        EXPECT_EQ(text_of(pushes[9]), "line 9");

        const Got& last = pushes.back();
        EXPECT_EQ(text_of(last), "done");
        EXPECT_EQ(last.bytes.size(), 4 + EM_PUSH_OVERHEAD + EM_PUSH_VALUE_ENTRY);
        EXPECT_EQ(last.at(32), SMF_OK);
        EXPECT_EQ(last.bytes[72], 1);
        // The text entry takes 8 + 8 bytes, as "done" and its NUL are 5 bytes padded to 8. The
        // value entry adds 12 and so starts at 80 + 16 = 96.
        EXPECT_EQ(last.at(76), 16u + 12u);
        EXPECT_EQ(last.at(96), SMF_TAG_VALUE);
        EXPECT_EQ(last.at(100), 4u);
        EXPECT_EQ(last.at(104), 9u);
    });
}

TEST(EmPushMessages, AcknowledgedMessagesFlowUntilTheSessionCloses) {
    emtest::run([] {
        Lib lib;
        // Each push is acknowledged here, so more than ten get through.
        Session session(true, 15);
        ose::SIGNAL* req = session_request(session.pid, SMF_FLAG_PUSHPERM);
        EXPECT_EQ(lib->initPushMessageCookie(req), SMF_OK);
        ose::free_buf(&req);
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(lib->appPushMessage(session.pid, "line", 4, 0), SMF_OK) << i;
        // The fifteenth is acknowledged with "closed".
        lib->appPushMessage(session.pid, "line", 4, 0);
        // The close is read while this call waits before sending. The message still goes out,
        // which makes 16 pushes, and then the call reports that the session is over.
        EXPECT_EQ(lib->appPushMessage(session.pid, "more", 4, 0), SMF_ERR_NO_SESSION);
        EXPECT_EQ(session.pushes().size(), 16u);
        // The cookie outlives the close; the final message is what removes it.
        EXPECT_EQ(lib->appPushMessage(session.pid, "bye", SMF_OK, 0), SMF_OK);
        EXPECT_EQ(lib->findPushMessageCookie(session.pid), nullptr);
    });
}

// Without permission nothing reaches the session; the final result goes to
// the broker in the saved response when the table does not write rows.
TEST(EmPushMessages, WithoutPermissionTheFinalResultGoesToTheBroker) {
    emtest::run([] {
        Lib lib;
        emtest::Recorder broker = emtest::Recorder::start();
        // The hunt signal makes the library take the recorder for the broker. Without a broker the
        // saved response would be freed instead of sent.
        emtest::sendFrom(broker.pid, SMF_HUNT_SIG, {});
        lib.pump();
        ASSERT_TRUE(lib->connected());
        Session session(false);
        // Flags 0 withhold permission. Table 99 is not registered, so it has no properties and
        // counts as one that does not write rows, which lets the response through.
        ose::SIGNAL* req = session_request(session.pid, 0, 99);
        EXPECT_EQ(lib->initPushMessageCookie(req), SMF_OK);
        ose::free_buf(&req);
        EXPECT_EQ(lib->appPushMessage(session.pid, "line", 4, 0), SMF_OK);
        EXPECT_EQ(lib->appPushMessage(session.pid, "done", 37, 5), SMF_OK);
        EXPECT_TRUE(session.got->empty());
        EXPECT_EQ(lib->findPushMessageCookie(session.pid), nullptr);

        const std::vector<Got> sent = broker.take(SMF_RSP);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].at(12), 0x1000u) << "the request's reqId";
        EXPECT_EQ(sent[0].at(32), 37u);
        // The value replaces the data of the saved response: one entry of 12 bytes.
        EXPECT_EQ(sent[0].tlv(), reqtest::word(SMF_TAG_VALUE, 5));
    });
}

// A request naming a management process that never existed: no session,
// and the library's process goes on.
TEST(EmPushMessages, ASessionProcessThatNeverExisted) {
    emtest::run([] {
        Lib lib;
        const ose::PROCESS nobody = 0x7FFFFFF0;
        // Confirms the premise that the kernel knows no process by this number.
        ASSERT_EQ(ose::get_ptype(nobody), ose::OS_ILLEGAL);
        ose::SIGNAL* req = session_request(nobody, SMF_FLAG_PUSHPERM);
        EXPECT_EQ(lib->initPushMessageCookie(req), SMF_ERR_NO_SESSION);
        ose::free_buf(&req);
        // A refused session leaves no cookie behind, so the push below is refused too.
        EXPECT_EQ(lib->findPushMessageCookie(nobody), nullptr);
        EXPECT_EQ(lib->appPushMessage(nobody, "x", SMF_OK, 0), SMF_ERR_NO_SESSION);
    });
}

TEST(EmPushMessages, PutFieldWritesOneEntryWithoutPadding) {
    std::uint8_t buf[16];
    // The fill shows where writing stops: 8 + 3 = 11 bytes are written, and the twelfth keeps its
    // 0xAA.
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_TRUE(em_Lib::put_field(buf, 16, 3, "ab"));
    EXPECT_EQ(reqtest::Bytes(buf, buf + 12),
              (std::vector<std::uint8_t>{0, 0, 0, 16, 0, 0, 0, 3, 'a', 'b', 0, 0xAA}));
    EXPECT_FALSE(em_Lib::put_field(nullptr, 16, 3, "ab"));
    EXPECT_FALSE(em_Lib::put_field(buf, 16, 3, nullptr));
    // A null source is accepted because there is nothing to copy.
    EXPECT_TRUE(em_Lib::put_field(buf, 2, 0, nullptr));
}

}  // namespace
