/*
 * Runs the name server on simulated kernels and checks the signals it sends back, in content and
 * in order. The first tests build requests by hand, send them to the hunted server and compare the
 * decoded answers with complete expected lists, so a surplus signal fails as well as a missing
 * one. A further test drives the server through the client library across restarts. The last one
 * links two kernels and follows a service's path from one to the other, until its process or its
 * server ends.
 */
#include "peers/ose_ns/ose_ns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "utils/src/messaging/dispatch_testing.h"
#include "utils/src/messaging/ezns.h"
#include "utils/src/messaging/ezns_testing.h"
#include "utils/src/messaging/ns_signals.h"

namespace {

// A client speaking the wire protocol by hand.
ose::PROCESS nameServer() {
    ose::PROCESS pid = 0;
    // No hunt signal is given, so the server has to exist already. The pid is looked up for each
    // request, which keeps this right after a restart.
    EXPECT_TRUE(ose::hunt("ose_ns", 0, &pid, nullptr));
    return pid;
}

void request(ose::SIGSELECT no, std::size_t nameOffset, const std::string& name,
             std::uint32_t word = 0) {
    // The 4 spare bytes stay zero and terminate the name: "own-sys" at offset 4 makes 15 bytes,
    // with the name in 4 to 10 and zeros in 11 to 14.
    ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(nameOffset + name.size() + 4), no);
    std::memset(reinterpret_cast<char*>(sig) + 4, 0, nameOffset + name.size());
    // The word is written before the name because both start at 4 in add and remove requests,
    // where the name must win. It survives only when the name starts at 8.
    ose::store_be32(reinterpret_cast<char*>(sig) + 4, word);
    std::memcpy(reinterpret_cast<char*>(sig) + nameOffset, name.c_str(), name.size());
    ose::send(&sig, nameServer());
}
void add(const std::string& name) {
    request(NS_ADD_SERVICE_REQUEST, 4, name);
}
void remove(const std::string& name) {
    request(NS_REMOVE_SERVICE_REQUEST, 4, name);
}
void subscribe(const std::string& name) {
    request(NS_SUBSCRIBE_SERVICE_PATH_REQUEST, 8, name);
}
void cancel(std::uint32_t id) {
    ose::SIGNAL* sig = ose::alloc(sizeof(NSCancelSubscription), NS_CANCEL_SUBSCRIPTION_REQUEST);
    reinterpret_cast<NSCancelSubscription*>(sig)->subscriptionId = id;
    ose::send(&sig, nameServer());
}

// What came back, decoded: number, the status or subscription word, name
// and path.
struct Got {
    ose::SIGSELECT no = 0;
    std::uint32_t word = 0;
    std::string name, path;
    // Comparing whole records lets a test check a vector of them at once, arrival order included.
    bool operator==(const Got&) const = default;
};

// The wait starts anew for every signal and the list ends at the first pause of waitMs. An empty
// result therefore means that nothing came within that time.
std::vector<Got> collect(ose::OSTIME waitMs = 10) {
    static const ose::SIGSELECT any[] = {0};
    std::vector<Got> got;
    while (ose::SIGNAL* sig = ose::receive_w_tmo(waitMs, any)) {
        Got g{sig->sig_no, 0, {}, {}};
        ose::SIGNAL* s = sig;
        // A signal too short for a word behind its number keeps word 0.
        if (ose::sigsize(&s) >= 8) g.word = ose::load_be32(reinterpret_cast<char*>(sig) + 4);
        const char* name = nullptr;
        const char* path = nullptr;
        if (g.no == NS_ADD_SERVICE_REPLY || g.no == NS_REMOVE_SERVICE_REPLY) {
            name = ns_sig_string(sig, NS_SERVICE_REPLY_NAME);
        } else if (g.no == NS_SUBSCRIBE_SERVICE_PATH_REPLY) {
            name = ns_sig_string(sig, NS_SUBSCRIBE_REPLY_NAME);
        } else if (auto* p = ose::view<NSSubscribeServicePath>(sig)) {
            // Signals other than the three replies above are tried as path signals. Their offsets
            // are relative to the string area, so its start is added. A cancel reply yields no
            // strings and keeps both empty.
            path = ns_sig_string(sig, NS_PATH_STRING_AREA + p->pathOffset);
            name = ns_sig_string(sig, NS_PATH_STRING_AREA + p->nameOffset);
        }
        // The strings are copied before the signal they point into is freed.
        if (name != nullptr) g.name = name;
        if (path != nullptr) g.path = path;
        got.push_back(g);
        ose::free_buf(&sig);
    }
    return got;
}

// Adds a service and then stays alive, since the server drops the service when its process ends.
// The add reply is discarded unread.
void ownerBody() {
    add("own-sys");
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        ose::free_buf(&sig);
    }
}

// The setup starts the server on the kernel before the body runs. A body that does not finish, or
// an error report from the kernel, fails the test even if its own checks pass.
void runWithServer(std::function<void()> body) {
    ose::HarnessOptions options;
    options.setup = [](ose::Kernel& k) { ose_ns_start(k); };
    ose::HarnessResult r = ose::run_process(std::move(body), options);
    EXPECT_TRUE(r.body_finished);
    for (const std::string& report : r.error_reports) ADD_FAILURE() << report;
}

TEST(OseNs, AddsSubscribesNotifiesAndCancels) {
    runWithServer([] {
        subscribe("svc-sys");
        std::vector<Got> got = collect();
        ASSERT_EQ(got.size(), 1u);
        const std::uint32_t id = got[0].word;
        EXPECT_NE(id, 0u);
        EXPECT_EQ(got[0], (Got{NS_SUBSCRIBE_SERVICE_PATH_REPLY, id, "svc-sys", ""}));

        add("svc-sys");
        // This process is both provider and subscriber, so it gets both signals, with the reply
        // first. Its path is its process name, "test".
        EXPECT_EQ(collect(),
                  (std::vector<Got>{{NS_ADD_SERVICE_REPLY, 0, "svc-sys", ""},
                                    {NS_SUBSCRIBE_SERVICE_ADDED_PATH, id, "svc-sys", "test"}}));
        // A second subscription to a service that is there hears of it at once.
        subscribe("svc-sys");
        got = collect();
        ASSERT_EQ(got.size(), 2u);
        const std::uint32_t second = got[0].word;
        EXPECT_NE(second, id);
        EXPECT_EQ(got[1], (Got{NS_SUBSCRIBE_SERVICE_ADDED_PATH, second, "svc-sys", "test"}));

        // The first subscription stays, so the removal below is notified once, under the first
        // identifier.
        cancel(second);
        EXPECT_EQ(collect(), (std::vector<Got>{{NS_CANCEL_SUBSCRIPTION_REPLY, second, "", ""}}));
        remove("svc-sys");
        EXPECT_EQ(collect(),
                  (std::vector<Got>{{NS_REMOVE_SERVICE_REPLY, 0, "svc-sys", ""},
                                    {NS_SUBSCRIBE_SERVICE_REMOVED_PATH, id, "svc-sys", "test"}}));
        // A name that was never added is answered with status 0 and causes no notification.
        remove("never-sys");
        EXPECT_EQ(collect(), (std::vector<Got>{{NS_REMOVE_SERVICE_REPLY, 0, "never-sys", ""}}));
    });
}

TEST(OseNs, ServiceBelongsToItsProcessAndEndsWithIt) {
    runWithServer([] {
        subscribe("own-sys");
        const std::uint32_t id = collect().at(0).word;
        const ose::PROCESS owner = ose::create_process(ose::OS_PRI_PROC, "owner", &ownerBody,
                                                       0x10000, 20, 0, 0, nullptr, 0, 0);
        // The process is created stopped and adds its service once started. The add reply goes to
        // that process, so only the notification arrives here.
        ose::start(owner);
        EXPECT_EQ(collect(),
                  (std::vector<Got>{{NS_SUBSCRIBE_SERVICE_ADDED_PATH, id, "own-sys", "owner"}}));
        // Both requests get status 1 and no path signal, as the refused add and remove leave the
        // owner's service untouched.
        add("own-sys");
        remove("own-sys");
        EXPECT_EQ(collect(), (std::vector<Got>{{NS_ADD_SERVICE_REPLY, 1, "own-sys", ""},
                                               {NS_REMOVE_SERVICE_REPLY, 1, "own-sys", ""}}))
            << "another process's service is refused";
        // The server learns of the end through its attach signal and removes the service without
        // any request.
        ose::kill_proc(owner);
        EXPECT_EQ(collect(),
                  (std::vector<Got>{{NS_SUBSCRIBE_SERVICE_REMOVED_PATH, id, "own-sys", "owner"}}));
        add("own-sys");
        // Just the reply is checked. The subscription is still in place, so an added-path signal
        // follows it.
        EXPECT_EQ(collect().at(0), (Got{NS_ADD_SERVICE_REPLY, 0, "own-sys", ""}));
    });
}

TEST(OseNs, MalformedRequestsAreDropped) {
    runWithServer([] {
        // Sends exactly the given bytes behind the signal number, with no terminator added.
        auto raw = [](ose::SIGSELECT no, const std::string& bytes) {
            ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(4 + bytes.size()), no);
            std::memcpy(reinterpret_cast<char*>(sig) + 4, bytes.data(), bytes.size());
            ose::send(&sig, nameServer());
        };
        raw(NS_ADD_SERVICE_REQUEST, "unterminated");
        // The three bytes make a signal of 7, while a subscribe request has its name at 8.
        raw(NS_SUBSCRIBE_SERVICE_PATH_REQUEST, "abc");  // name would start past the end
        raw(NS_CANCEL_SUBSCRIPTION_REQUEST, "");
        // The text has no terminator, so readStrings already stops at the first string.
        raw(0x7BF3, "origin");  // a linked server's notice without its name
        // An unknown number ends in the default case of handle.
        raw(0x1234, "");
        EXPECT_TRUE(collect().empty());
        // A normal request afterwards shows that the server survived the bad ones.
        add("ok-sys");
        EXPECT_EQ(collect(), (std::vector<Got>{{NS_ADD_SERVICE_REPLY, 0, "ok-sys", ""}}));
    });
}

// --- the client library against the real server

std::vector<std::string> g_events;
// Events are kept as text, such as "+svc-sys@test", so that they can be compared and sorted as
// plain strings.
void onAdded(const char* name, const char* path, std::uintptr_t) {
    g_events.push_back(std::string("+") + name + "@" + path);
}
void onRemoved(const char* name, const char* path, std::uintptr_t) {
    g_events.push_back(std::string("-") + name + "@" + path);
}

// Serves the dispatcher until no signal comes for a while.
void serve(void* d) {
    static const ose::SIGSELECT any[] = {0};
    while (ose::SIGNAL* sig = ose::receive_w_tmo(20, any)) {
        // The dispatcher sets this when it takes the signal over. A signal not taken still belongs
        // to this loop and has to be freed here.
        unsigned char taken = 0;
        dispatch_DispatchSignal(d, sig, &taken);
        if (taken == 0) ose::free_buf(&sig);
    }
}

TEST(OseNs, ClientsGetEverythingBackWhenTheServerReturns) {
    g_events.clear();
    // Filled in by the setup callback, because the body needs the kernel to start the server
    // again.
    ose::Kernel* kernel = nullptr;
    msgtest::inProcess(
        [&] {
            void* d = nullptr;
            void* c = nullptr;
            ASSERT_EQ(dispatch_Init(&d), DISPATCH_OK);
            ASSERT_EQ(ezns_Init(&c, d), EZNS_OK);
            ezns_RegisterName(c, "svc");
            ezns_SubscribeName(c, "svc", onAdded, onRemoved, 0);
            ezns_SubscribeName(c, "own", onAdded, onRemoved, 0);
            serve(d);
            // The library's "svc" appears as "svc-sys" on the server. Nobody provides "own" yet,
            // so there is one event.
            EXPECT_EQ(g_events, std::vector<std::string>{"+svc-sys@test"});

            for (int restart = 0; restart < 2; ++restart) {
                // Cleared before the kill, so the comparison below also shows that losing the
                // server reports no removals to the callbacks.
                g_events.clear();
                ose::kill_proc(nameServer());
                // Lets the library handle the server's end before a new one is started.
                serve(d);
                ose_ns_start(*kernel);
                const ose::PROCESS owner = ose::create_process(
                    ose::OS_PRI_PROC, "owner", &ownerBody, 0x10000, 20, 0, 0, nullptr, 0, 0);
                ose::start(owner);
                serve(d);
                // Both subscriptions and the registration are back: the new
                // server knows the service and tells the new subscriptions.
                std::sort(g_events.begin(), g_events.end());
                EXPECT_EQ(g_events, (std::vector<std::string>{"+own-sys@owner", "+svc-sys@test"}))
                    << "restart " << restart;
                // Ending the owner brings the next round back to the same start. Any removal event
                // from it is cleared there.
                ose::kill_proc(owner);
                serve(d);
            }
            EXPECT_EQ(ezns_Cleanup(c), EZNS_OK);
            dispatch_Cleanup(d);
        },
        [&](ose::Kernel& k) {
            kernel = &k;
            ose_ns_start(k);
        });
}

// --- linked kernels

TEST(OseNs, ServicesOfAnotherSlotArePathedThroughItsPrefix) {
    ose::Board board;
    // The same system name in slots 1 and 2 gives the prefixes "sys_1" and "sys_2".
    ose::Kernel& one = board.add_kernel({"sys", 1});
    ose::Kernel& two = board.add_kernel({"sys", 2});
    ose_ns_start(one);
    ose::PROCESS ns2 = ose_ns_start(two);
    std::vector<Got> early, afterEnd, afterServerEnd;
    bool done = false;
    ose::PROCESS provider = 0;
    one.spawn("watcher", [&] {
        subscribe("svc-sys");
        const std::uint32_t id = collect().at(0).word;
        provider = two.spawn("provider", ownerBody);  // adds "own-sys"
        // Gives the "own-sys" add time to cross the link. The watcher has not subscribed to that
        // name, so it must not show up in the first collect.
        ose::delay(10);
        two.spawn("provider2", [] {
            add("svc-sys");
            static const ose::SIGSELECT any[] = {0};
            for (;;) {
                ose::SIGNAL* sig = ose::receive(any);
                ose::free_buf(&sig);
            }
        });
        early = collect();
        EXPECT_EQ(early, (std::vector<Got>{
                             {NS_SUBSCRIBE_SERVICE_ADDED_PATH, id, "svc-sys", "sys_2/provider2"}}));
        // A subscription made later hears of the remote service at once.
        subscribe("own-sys");
        std::vector<Got> got = collect();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1],
                  (Got{NS_SUBSCRIBE_SERVICE_ADDED_PATH, got[0].word, "own-sys", "sys_2/provider"}));
        const std::uint32_t ownId = got[0].word;
        // The end is noticed by the server of the second kernel, which passes the removal on over
        // the link.
        ose::kill_proc(provider);
        EXPECT_EQ(collect(), (std::vector<Got>{{NS_SUBSCRIBE_SERVICE_REMOVED_PATH, ownId, "own-sys",
                                                "sys_2/provider"}}));
        // The other slot's server ends: its services are gone for us too.
        ose::kill_proc(ns2);
        // One removal is expected, since "own-sys" was already gone. The watcher's own server
        // drops the rest when its attach to the linked server fires.
        EXPECT_EQ(collect(), (std::vector<Got>{{NS_SUBSCRIBE_SERVICE_REMOVED_PATH, id, "svc-sys",
                                                "sys_2/provider2"}}));
        // Set last, so a failed ASSERT that leaves the body early is also seen by the check after
        // the run.
        done = true;
    });
    // The limit ends the run if the watcher never gets to its end.
    board.run_until([&] { return done; }, 60000);
    EXPECT_TRUE(done);
    for (const std::string& report : board.error_reports()) ADD_FAILURE() << report;
}

}  // namespace
