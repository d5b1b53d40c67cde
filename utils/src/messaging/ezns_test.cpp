/*
 * Drives the name-server client through its flat interface and checks both the requests it sends
 * and the state of its map entries. A recorder process plays the name server: the requests it gets
 * end up in seen(), while replies and notifications are built by hand and sent in its name with
 * sendFrom. Nothing reaches the client's handlers until pump runs the dispatcher, so a test sends
 * first, pumps, and then looks at the states. Names are passed without a suffix, but map keys and
 * requests carry it, so "a" shows up as "a-sys".
 */
#include "utils/src/messaging/ezns.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/kernel.h"
#include "utils/src/messaging/dispatch_testing.h"
#include "utils/src/messaging/dispatcher.h"
#include "utils/src/messaging/ezns_client.h"
#include "utils/src/messaging/ezns_testing.h"

namespace {

using ezns_test::pump;
using ezns_test::seen;
using ezns_test::Seen;
using ezns_test::sendFrom;

// One callback invocation with all it was given. The defaulted comparison lets a test match whole
// lists, so a surplus call fails as surely as a missing one.
struct Call {
    bool added;
    std::string name, path;
    std::uintptr_t context;
    bool operator==(const Call&) const = default;
};
// The callbacks are plain functions without captures, so what they record has to live outside the
// test body.
std::vector<Call> g_calls;
void onAdded(const char* n, const char* p, std::uintptr_t c) {
    g_calls.push_back({true, n, p, c});
}
void onRemoved(const char* n, const char* p, std::uintptr_t c) {
    g_calls.push_back({false, n, p, c});
}

// Both records outlive a test, so they are emptied first; otherwise the calls and requests of an
// earlier test would be counted in this one.
void inProcess(std::function<void()> body) {
    seen().clear();
    g_calls.clear();
    msgtest::inProcess(std::move(body));
}

// One dispatcher with one client, torn down at the end.
struct Client {
    void* d = nullptr;
    void* c = nullptr;
    // The dispatcher comes first because the client registers on it, and the destructor goes the
    // other way round. EXPECT is used since the ASSERT macros return from the function, which a
    // constructor or destructor does not allow.
    Client() {
        EXPECT_EQ(dispatch_Init(&d), DISPATCH_OK);
        EXPECT_EQ(ezns_Init(&c, d), EZNS_OK);
    }
    ~Client() {
        EXPECT_EQ(ezns_Cleanup(c), EZNS_OK);
        EXPECT_EQ(dispatch_Cleanup(d), DISPATCH_OK);
    }
    // The handle is the address of the client object itself, which lets the tests read its maps
    // and name-server fields directly.
    EZNS& obj() { return *static_cast<EZNS*>(c); }
    // Gives -1 for a name without an entry, so that "erased" can be told from every state. The key
    // must be the full name with its suffix.
    int regState(const char* full) {
        auto it = obj().regMap.find(full);
        return it == obj().regMap.end() ? -1 : static_cast<int>(it->second.state);
    }
    int subState(const char* full) {
        auto it = obj().subMap.find(full);
        return it == obj().subMap.end() ? -1 : static_cast<int>(it->second.state);
    }
};

TEST(Ezns, FlatInterfaceChecksHandlesAndArguments) {
    inProcess([] {
        void* d = nullptr;
        ASSERT_EQ(dispatch_Init(&d), DISPATCH_OK);
        // A client that was built and destroyed in place: the storage remains on the stack, so the
        // handle is not null yet no longer denotes a live client.
        alignas(EZNS) unsigned char storage[sizeof(EZNS)];
        auto* dead = new (storage) EZNS();
        dead->~EZNS();

        struct Case {
            const char* what;
            std::function<int(void*)> call;
            int expected;
        };
        // Each row is run with a null handle and with the dead one. The rows with a null name or
        // callback still expect EZNS_BAD_ARGUMENT, which fixes the order of the checks: arguments
        // before the handle.
        const std::vector<Case> cases = {
            {"Register", [](void* h) { return ezns_RegisterName(h, "a"); }, EZNS_BAD_HANDLE},
            {"Deregister", [](void* h) { return ezns_DeregisterName(h, "a"); }, EZNS_BAD_HANDLE},
            {"Subscribe", [](void* h) { return ezns_SubscribeName(h, "a", onAdded, onRemoved, 0); },
             EZNS_BAD_HANDLE},
            {"Unsubscribe", [](void* h) { return ezns_UnsubscribeName(h, "a"); }, EZNS_BAD_HANDLE},
            {"Cleanup", [](void* h) { return ezns_Cleanup(h); }, EZNS_BAD_HANDLE},
            {"Register null name", [](void* h) { return ezns_RegisterName(h, nullptr); },
             EZNS_BAD_ARGUMENT},
            {"Deregister null name", [](void* h) { return ezns_DeregisterName(h, nullptr); },
             EZNS_BAD_ARGUMENT},
            {"Unsubscribe null name", [](void* h) { return ezns_UnsubscribeName(h, nullptr); },
             EZNS_BAD_ARGUMENT},
            {"Subscribe null added",
             [](void* h) { return ezns_SubscribeName(h, "a", nullptr, onRemoved, 0); },
             EZNS_BAD_ARGUMENT},
            {"Subscribe null removed",
             [](void* h) { return ezns_SubscribeName(h, "a", onAdded, nullptr, 0); },
             EZNS_BAD_ARGUMENT},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.call(nullptr), c.expected) << c.what;
            EXPECT_EQ(c.call(dead), c.expected) << c.what;
        }
        // None of the refused calls, Cleanup included, may have altered the mark left by the
        // destructor.
        EXPECT_EQ(dead->magicHead, EZNS_MAGIC_DEAD);

        // Rows of a client that is gone leave the signal with the caller,
        // who frees it.
        std::uint32_t id = 0;
        ASSERT_EQ(
            dispatch_Register(d, EZNS::dispatchMap, 8, &id, reinterpret_cast<std::uintptr_t>(dead)),
            DISPATCH_OK);
        ose::SIGNAL* hunt = ose::alloc(4, EZNS_HUNT_REPLY_SIG);
        // Starts at 1 so that the 0 expected below must have been written by the dispatcher.
        unsigned char taken = 1;
        EXPECT_EQ(dispatch_DispatchSignal(d, hunt, &taken), DISPATCH_OK);
        EXPECT_EQ(taken, 0);
        ose::free_buf(&hunt);
        dispatch_Deregister(d, id);

        // An address no client can have: if it is still there after a failed Init, the output was
        // not touched.
        void* client = reinterpret_cast<void*>(1);
        EXPECT_EQ(ezns_Init(nullptr, d), EZNS_BAD_ARGUMENT);
        EXPECT_EQ(ezns_Init(&client, nullptr), EZNS_BAD_ARGUMENT);
        alignas(Dispatcher) unsigned char dstore[sizeof(Dispatcher)];
        // A dispatcher that is already destroyed refuses the registration, so Init gets past its
        // argument checks and fails at a later step.
        auto* deadDispatcher = new (dstore) Dispatcher();
        deadDispatcher->~Dispatcher();
        EXPECT_EQ(ezns_Init(&client, deadDispatcher), EZNS_REGISTER_FAILED);
        EXPECT_EQ(client, reinterpret_cast<void*>(1)) << "no half-made client is handed out";
        pump(d);  // the failed client's hunt signal, if the server shows up, is no one's
        dispatch_Cleanup(d);
    });
}

// Requests made before a server is known are only noted as EZNS_WANTED; the hunt reply then makes
// sendPending send them. It walks the registrations before the subscriptions, and each map by key,
// so "a" precedes "b" although "b" was registered first.
TEST(Ezns, RequestsWaitForTheNameServerAndGoOutInKeyOrder) {
    inProcess([] {
        Client cl;
        EXPECT_EQ(ezns_RegisterName(cl.c, "b"), EZNS_OK);
        EXPECT_EQ(ezns_RegisterName(cl.c, "a"), EZNS_OK);
        EXPECT_EQ(ezns_RegisterName(cl.c, "c"), EZNS_OK);
        EXPECT_EQ(ezns_DeregisterName(cl.c, "c"), EZNS_OK);
        EXPECT_EQ(ezns_SubscribeName(cl.c, "s", onAdded, onRemoved, 42), EZNS_OK);
        EXPECT_EQ(cl.regState("c-sys"), -1) << "never sent: erased at once";
        EXPECT_EQ(cl.regState("a-sys"), EZNS_WANTED);
        // No server is running yet, so the hunt started by Init stays unanswered and no request
        // may leave.
        pump(cl.d);
        EXPECT_TRUE(seen().empty());

        const ose::PROCESS ns = ezns_test::startRecorder();
        // The recorder's start answers the hunt that has been open since Init; no new call by the
        // client is needed.
        EXPECT_EQ(pump(cl.d)[EZNS_HUNT_REPLY_SIG], 1);
        EXPECT_EQ(cl.obj().nsPid, ns);
        EXPECT_NE(cl.obj().nsAttachRef, 0u);
        // Each entry holds the signal number, the name and the identifier, which is 0 for requests
        // that carry none.
        const std::vector<Seen> expected = {{NS_ADD_SERVICE_REQUEST, "a-sys", 0},
                                            {NS_ADD_SERVICE_REQUEST, "b-sys", 0},
                                            {NS_SUBSCRIBE_SERVICE_PATH_REQUEST, "s-sys", 0}};
        EXPECT_EQ(seen(), expected);
        // Sending alone gives EZNS_REQUESTED; only a reply from the server can make an entry
        // active.
        EXPECT_EQ(cl.regState("a-sys"), EZNS_REQUESTED);
        EXPECT_EQ(cl.subState("s-sys"), EZNS_REQUESTED);
    });
}

TEST(Ezns, RegistrationFollowsTheRepliesOfTheNameServer) {
    inProcess([] {
        Client cl;
        const ose::PROCESS ns = ezns_test::startRecorder();
        // The server is known after this pump, so the calls below send their requests at once
        // instead of leaving them wanted.
        pump(cl.d);
        ezns_RegisterName(cl.c, "a");
        ezns_RegisterName(cl.c, "b");
        sendFrom(ezns_test::serviceReply(NS_ADD_SERVICE_REPLY, 0, "a-sys"), ns);
        // A status other than 0 makes the handler return before it looks up the name, so the entry
        // keeps its state. The reply for "zz" is well formed but has no entry, and must not create
        // one.
        sendFrom(ezns_test::serviceReply(NS_ADD_SERVICE_REPLY, 5, "b-sys"), ns);
        sendFrom(ezns_test::serviceReply(NS_ADD_SERVICE_REPLY, 0, "zz-sys"), ns);
        pump(cl.d);
        EXPECT_EQ(cl.regState("a-sys"), EZNS_ACTIVE);
        EXPECT_EQ(cl.regState("b-sys"), EZNS_REQUESTED) << "a refused add stays awaited";
        EXPECT_EQ(cl.regState("zz-sys"), -1);

        seen().clear();
        ezns_RegisterName(cl.c, "b");
        EXPECT_TRUE(seen().empty()) << "no resend while awaited";

        ezns_DeregisterName(cl.c, "a");
        EXPECT_EQ(cl.regState("a-sys"), EZNS_REMOVAL_PENDING);
        // The entry goes back from EZNS_REMOVAL_PENDING to EZNS_REQUESTED with a new add request.
        // A remove reply erases an entry only while its removal is pending, so a late answer to
        // the first removal would leave the renewed registration alone.
        ezns_RegisterName(cl.c, "a");  // wanted again before the removal is answered
        EXPECT_EQ(cl.regState("a-sys"), EZNS_REQUESTED);
        ezns_DeregisterName(cl.c, "a");
        sendFrom(ezns_test::serviceReply(NS_REMOVE_SERVICE_REPLY, 0, "a-sys"), ns);
        pump(cl.d);
        EXPECT_EQ(cl.regState("a-sys"), -1);
        // The repeated registration of "b" adds nothing here; the three requests are the remove,
        // add and remove of "a", in call order.
        const std::vector<Seen> expected = {{NS_REMOVE_SERVICE_REQUEST, "a-sys", 0},
                                            {NS_ADD_SERVICE_REQUEST, "a-sys", 0},
                                            {NS_REMOVE_SERVICE_REQUEST, "a-sys", 0}};
        EXPECT_EQ(seen(), expected);
    });
}

// A cancel names the subscription by identifier, and that is known only from the subscribe reply.
// Until then the entry waits in EZNS_REMOVAL_WANTED; the reply handler stores the identifier, here
// 7, and sends the cancel itself.
TEST(Ezns, UnsubscribeWhileSubscribeReplyOutstandingCancelsAfterTheReply) {
    inProcess([] {
        Client cl;
        const ose::PROCESS ns = ezns_test::startRecorder();
        pump(cl.d);
        ezns_SubscribeName(cl.c, "s", onAdded, onRemoved, 1);
        ezns_UnsubscribeName(cl.c, "s");
        EXPECT_EQ(cl.subState("s-sys"), EZNS_REMOVAL_WANTED);
        EXPECT_EQ(seen().size(), 1u) << "no cancel without an identifier";

        sendFrom(ezns_test::subscribeReply(7, "s-sys"), ns);
        pump(cl.d);
        EXPECT_EQ(cl.subState("s-sys"), EZNS_REMOVAL_PENDING);
        ASSERT_EQ(seen().size(), 2u);
        // The recorded name is empty because a cancel request carries just the identifier.
        EXPECT_EQ(seen()[1], (Seen{NS_CANCEL_SUBSCRIPTION_REQUEST, "", 7}));

        // The cancel reply is matched by identifier too, so 8 finds no entry and the removal stays
        // pending.
        sendFrom(ezns_test::cancelReply(8), ns);
        pump(cl.d);
        EXPECT_EQ(cl.subState("s-sys"), EZNS_REMOVAL_PENDING) << "an unknown identifier";
        sendFrom(ezns_test::cancelReply(7), ns);
        pump(cl.d);
        EXPECT_EQ(cl.subState("s-sys"), -1);
    });
}

TEST(Ezns, CancelOfIdentifierZeroEndsOnlyTheCancelInFlight) {
    inProcess([] {
        Client cl;
        const ose::PROCESS ns = ezns_test::startRecorder();
        pump(cl.d);
        ezns_SubscribeName(cl.c, "s", onAdded, onRemoved, 1);
        // Both entries hold identifier 0 when the cancel reply arrives: "s" because the server
        // gave it, "a" because its reply is outstanding. "a-sys" also comes first in the map, so a
        // search by identifier alone would erase the wrong entry; the state check passes over it.
        ezns_SubscribeName(cl.c, "a", onAdded, onRemoved, 2);  // reply outstanding, id 0
        ezns_UnsubscribeName(cl.c, "s");
        sendFrom(ezns_test::subscribeReply(0, "s-sys"), ns);
        pump(cl.d);
        ASSERT_EQ(cl.subState("s-sys"), EZNS_REMOVAL_PENDING);
        EXPECT_EQ(seen().back(), (Seen{NS_CANCEL_SUBSCRIPTION_REQUEST, "", 0}));

        sendFrom(ezns_test::cancelReply(0), ns);
        pump(cl.d);
        EXPECT_EQ(cl.subState("s-sys"), -1);
        EXPECT_EQ(cl.subState("a-sys"), EZNS_REQUESTED);
    });
}

TEST(Ezns, SubscribedAgainBeforeTheReplyStillLearnsItsIdentifier) {
    inProcess([] {
        Client cl;
        const ose::PROCESS ns = ezns_test::startRecorder();
        pump(cl.d);
        ezns_SubscribeName(cl.c, "s", onAdded, onRemoved, 1);
        ezns_UnsubscribeName(cl.c, "s");
        // The entry goes from EZNS_REQUESTED through EZNS_REMOVAL_WANTED to EZNS_ACTIVE while its
        // identifier is still 0. The reply must fill in 9 although the entry no longer waits for
        // one, because notify drops a path whose identifier differs from the entry's.
        ezns_SubscribeName(cl.c, "s", onAdded, onRemoved, 2);
        EXPECT_EQ(cl.subState("s-sys"), EZNS_ACTIVE);
        sendFrom(ezns_test::subscribeReply(9, "s-sys"), ns);
        pump(cl.d);
        EXPECT_EQ(cl.obj().subMap.find("s-sys")->second.subscriptionId, 9u);
    });
}

// An added-path or removed-path notification, with the strings placed by hand.
ose::SIGNAL* pathSig(ose::SIGSELECT no, std::uint32_t id, std::uint32_t pathOff,
                     std::uint32_t nameOff, const std::string& area, std::size_t size = 0) {
    // Size 0 means head plus the whole string area. An explicit size is for signals cut short, for
    // which the head is left unwritten when it would not fit in the buffer.
    if (size == 0) size = NS_PATH_STRING_AREA + area.size();
    ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(size), no);
    if (size >= NS_PATH_STRING_AREA) {
        auto* head = reinterpret_cast<NSSubscribeServicePath*>(sig);
        head->subscriptionId = id;
        head->pathOffset = pathOff;
        head->nameOffset = nameOff;
        // Copies no more than the buffer has room for after the head.
        std::memcpy(reinterpret_cast<char*>(sig) + NS_PATH_STRING_AREA, area.data(),
                    std::min(area.size(), size - NS_PATH_STRING_AREA));
    }
    return sig;
}

TEST(Ezns, PathNotificationsReachOnlyTheirSubscription) {
    inProcess([] {
        Client cl;
        const ose::PROCESS ns = ezns_test::startRecorder();
        pump(cl.d);
        ezns_SubscribeName(cl.c, "s", onAdded, onRemoved, 33);
        sendFrom(ezns_test::subscribeReply(5, "s-sys"), ns);
        pump(cl.d);

        // The length is given because the text holds terminators inside. "sys_2/p" fills bytes 0
        // to 6 with its terminator at 7, and "s-sys" starts at 8 with its terminator at 13, so
        // offset 8 is the name and 14 is the first byte outside.
        const std::string good("sys_2/p\0s-sys\0", 14);
        struct Case {
            const char* what;
            ose::SIGNAL* sig;
            std::vector<Call> calls;
        };
        // Rows with an empty call list must be dropped without any callback. They cover a wrong
        // identifier, offsets beyond the area, a name whose terminator is left out by using 13
        // bytes instead of 14, and a name without an entry. The huge offset also needs the 64-bit
        // sum in notify: in 32 bits, adding the start of the area could wrap to a small number.
        const std::vector<Case> cases = {
            {"added",
             pathSig(NS_SUBSCRIBE_SERVICE_ADDED_PATH, 5, 0, 8, good),
             {{true, "s-sys", "sys_2/p", 33}}},
            {"removed",
             pathSig(NS_SUBSCRIBE_SERVICE_REMOVED_PATH, 5, 0, 8, good),
             {{false, "s-sys", "sys_2/p", 33}}},
            {"other identifier", pathSig(NS_SUBSCRIBE_SERVICE_ADDED_PATH, 4, 0, 8, good), {}},
            {"name offset outside", pathSig(NS_SUBSCRIBE_SERVICE_ADDED_PATH, 5, 0, 14, good), {}},
            {"huge path offset",
             pathSig(NS_SUBSCRIBE_SERVICE_ADDED_PATH, 5, 0xFFFFFFF0u, 8, good),
             {}},
            {"unterminated name",
             pathSig(NS_SUBSCRIBE_SERVICE_ADDED_PATH, 5, 0, 8, std::string("sys_2/p\0s-sys", 13)),
             {}},
            {"shorter than its head",
             pathSig(NS_SUBSCRIBE_SERVICE_ADDED_PATH, 5, 0, 0, "", 12),
             {}},
            {"unknown name",
             pathSig(NS_SUBSCRIBE_SERVICE_ADDED_PATH, 5, 0, 2, std::string("p\0x-sys\0", 8)),
             {}},
        };
        for (const Case& c : cases) {
            // Emptied for each row, so that the calls of one row are not credited to the next.
            g_calls.clear();
            sendFrom(c.sig, ns);
            pump(cl.d);
            EXPECT_EQ(g_calls, c.calls) << c.what;
        }
    });
}

TEST(Ezns, ShortAndUnterminatedRepliesAreIgnored) {
    inProcess([] {
        Client cl;
        const ose::PROCESS ns = ezns_test::startRecorder();
        pump(cl.d);
        ezns_RegisterName(cl.c, "a");
        ezns_SubscribeName(cl.c, "s", onAdded, onRemoved, 0);
        // Puts the given bytes straight after the 4-byte signal number, which allows bodies that
        // are too short or lack a terminator.
        auto raw = [](ose::SIGSELECT no, const std::string& bytes) {
            ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(4 + bytes.size()), no);
            std::memcpy(reinterpret_cast<char*>(sig) + 4, bytes.data(), bytes.size());
            return sig;
        };
        const std::string zero4(4, '\0');
        // The four zero bytes in the first row read as a status of success, so only the missing
        // terminator keeps "a" from becoming active. The last row is nothing but a signal number,
        // too short to hold an identifier.
        for (ose::SIGNAL* sig : {
                 raw(NS_ADD_SERVICE_REPLY, zero4 + "a-sys"),             // no terminator
                 raw(NS_ADD_SERVICE_REPLY, std::string(2, '\0')),        // short of the status
                 raw(NS_SUBSCRIBE_SERVICE_PATH_REPLY, zero4 + "s-sys"),  // name outside
                 raw(NS_CANCEL_SUBSCRIPTION_REPLY, ""),
             }) {
            sendFrom(sig, ns);
        }
        pump(cl.d);
        // Both entries still wait for their replies: a malformed one neither completes nor removes
        // them.
        EXPECT_EQ(cl.regState("a-sys"), EZNS_REQUESTED);
        EXPECT_EQ(cl.subState("s-sys"), EZNS_REQUESTED);
    });
}

TEST(Ezns, NameServerEndingSendsEntriesBackToWanted) {
    inProcess([] {
        Client cl;
        ose::PROCESS ns = ezns_test::startRecorder();
        pump(cl.d);
        // One name for each situation the end of the server can meet: confirmed, still awaited,
        // and being removed from either of those two states.
        for (const char* n : {"active", "awaited", "leaving", "left"}) ezns_RegisterName(cl.c, n);
        sendFrom(ezns_test::serviceReply(NS_ADD_SERVICE_REPLY, 0, "active-sys"), ns);
        sendFrom(ezns_test::serviceReply(NS_ADD_SERVICE_REPLY, 0, "left-sys"), ns);
        pump(cl.d);
        ezns_DeregisterName(cl.c, "leaving");  // awaited → removal pending
        ezns_DeregisterName(cl.c, "left");
        ezns_SubscribeName(cl.c, "s", onAdded, onRemoved, 0);
        sendFrom(ezns_test::subscribeReply(5, "s-sys"), ns);
        pump(cl.d);

        ose::kill_proc(ns);
        EXPECT_EQ(pump(cl.d)[EZNS_ATTACH_SIG], 1);
        // Confirmed and awaited entries are both wanted again, because a new server knows nothing
        // of them. The two pending removals are erased instead, since no reply to them can come
        // any more.
        EXPECT_EQ(cl.regState("active-sys"), EZNS_WANTED);
        EXPECT_EQ(cl.regState("awaited-sys"), EZNS_WANTED);
        EXPECT_EQ(cl.regState("leaving-sys"), -1);
        EXPECT_EQ(cl.regState("left-sys"), -1);
        EXPECT_EQ(cl.subState("s-sys"), EZNS_WANTED);
        EXPECT_EQ(cl.obj().subMap.find("s-sys")->second.subscriptionId, 0u);

        seen().clear();
        // The handler hunted again when the server ended, so the new recorder is found without a
        // call from the test. Just the surviving entries are requested again.
        ns = ezns_test::startRecorder();
        pump(cl.d);
        const std::vector<Seen> expected = {{NS_ADD_SERVICE_REQUEST, "active-sys", 0},
                                            {NS_ADD_SERVICE_REQUEST, "awaited-sys", 0},
                                            {NS_SUBSCRIBE_SERVICE_PATH_REQUEST, "s-sys", 0}};
        EXPECT_EQ(seen(), expected);
        EXPECT_EQ(cl.obj().nsPid, ns);
    });
}

// An attach signal that only looks like the server's end (forged, or sent
// while the server lives on) makes the client forget the server and hunt
// again; it must let go of the supervision it had, or every such cycle
// leaves one more attach held in the kernel.
TEST(Ezns, ForgottenNameServerIsDetached) {
    inProcess([] {
        Client cl;
        ose::PROCESS ns = ezns_test::startRecorder();
        pump(cl.d);
        ASSERT_EQ(cl.obj().nsPid, ns);
        // A reference into the kernel's own list of this process's attaches, so that the size read
        // after the loop is the current one.
        const auto& attaches = ose::detail::board_of(ose::detail::self()).attaches;
        const std::size_t before = attaches.size();
        for (int cycle = 0; cycle < 50; ++cycle) {
            // The sender is the live server, so the client takes this for its end, detaches, hunts
            // and attaches anew, all within one pump. Without the detach the list would grow by
            // one in each of the 50 cycles.
            sendFrom(ose::alloc(4, EZNS_ATTACH_SIG), ns);
            pump(cl.d);
            ASSERT_EQ(cl.obj().nsPid, ns) << "hunted again and found the same server";
        }
        EXPECT_EQ(attaches.size(), before);
    });
}

TEST(Ezns, TwoClientsOnOneDispatcherShareHuntAndAttachWithoutMultiplying) {
    inProcess([] {
        void* d = nullptr;
        ASSERT_EQ(dispatch_Init(&d), DISPATCH_OK);
        void* one = nullptr;
        void* two = nullptr;
        ASSERT_EQ(ezns_Init(&one, d), EZNS_OK);
        ASSERT_EQ(ezns_Init(&two, d), EZNS_OK);
        ezns_RegisterName(one, "x");
        ezns_RegisterName(two, "y");
        // Each client hunts, so two replies arrive and both clients see both. The first makes each
        // client attach and send; the second finds the server known and the entries already
        // requested. Likewise the first attach signal makes both forget the server and hunt, and
        // the second is ignored. The count therefore stays at two in each cycle instead of
        // doubling.
        for (int cycle = 0; cycle < 3; ++cycle) {
            seen().clear();
            const ose::PROCESS ns = ezns_test::startRecorder();
            auto counts = pump(d);
            EXPECT_EQ(counts[EZNS_HUNT_REPLY_SIG], 2) << "cycle " << cycle;
            const std::vector<Seen> expected = {{NS_ADD_SERVICE_REQUEST, "x-sys", 0},
                                                {NS_ADD_SERVICE_REQUEST, "y-sys", 0}};
            EXPECT_EQ(seen(), expected) << "cycle " << cycle;
            for (void* c : {one, two}) EXPECT_EQ(static_cast<EZNS*>(c)->nsPid, ns);
            ose::kill_proc(ns);
            // The attach signals are handled here, which puts "x" and "y" back to wanted and
            // starts the hunts that the next cycle's recorder answers.
            EXPECT_EQ(pump(d)[EZNS_ATTACH_SIG], 2) << "one supervision per client";
        }
        EXPECT_EQ(ezns_Cleanup(one), EZNS_OK);
        EXPECT_EQ(ezns_Cleanup(two), EZNS_OK);
        dispatch_Cleanup(d);
    });
}

TEST(Ezns, OutOfMemoryIsReportedAndChangesNothing) {
    inProcess([] {
        Client cl;
        ezns_test::startRecorder();
        pump(cl.d);
        seen().clear();
        {
            // Allocations fail while this object lives. The block ends before the last
            // registration, which needs the heap again. The names are too long to be held inside a
            // string object, so the map key itself has to be allocated.
            msgtest::HeapHog hog;
            EXPECT_EQ(ezns_RegisterName(cl.c, "a-long-name-beyond-small-string-room"),
                      EZNS_NO_MEMORY);
            EXPECT_EQ(ezns_SubscribeName(cl.c, "a-long-name-beyond-small-string-room", onAdded,
                                         onRemoved, 0),
                      EZNS_NO_MEMORY);
            void* other = nullptr;
            // Creating a second client on the working dispatcher must fail cleanly too, leaving
            // the output null.
            EXPECT_EQ(ezns_Init(&other, cl.d), EZNS_NO_MEMORY);
            EXPECT_EQ(other, nullptr);
        }
        // An entry left behind would be sent to a server later, although its caller had been told
        // that the call failed.
        EXPECT_TRUE(cl.obj().regMap.empty());
        EXPECT_TRUE(cl.obj().subMap.empty());
        EXPECT_TRUE(seen().empty());
        // The client stays usable: the server is still known, so the request goes out at once.
        EXPECT_EQ(ezns_RegisterName(cl.c, "a"), EZNS_OK);
        EXPECT_EQ(seen().size(), 1u);
    });
}

}  // namespace
