// Test helpers for the name-service client: a recording stand-in for the
// name server and a receive loop as the owning process runs it.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/ose.h"
#include "utils/src/messaging/dispatch.h"
#include "utils/src/messaging/ns_signals.h"

namespace ezns_test {

// One request as the recording name server received it.
struct Seen {
    ose::SIGSELECT no;
    std::string name;  // requests that carry a name
    std::uint32_t id;  // cancel requests
    bool operator==(const Seen&) const = default;
};

// Everything the recorder received, in order.
inline std::vector<Seen>& seen() {
    static std::vector<Seen> log;
    return log;
}

namespace detail {

inline void recorder() {
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        Seen s{sig->sig_no, {}, 0};
        if (s.no == NS_ADD_SERVICE_REQUEST || s.no == NS_REMOVE_SERVICE_REQUEST) {
            if (const char* n = ns_sig_string(sig, NS_SERVICE_REQUEST_NAME)) s.name = n;
        } else if (s.no == NS_SUBSCRIBE_SERVICE_PATH_REQUEST) {
            if (const char* n = ns_sig_string(sig, NS_SUBSCRIBE_REQUEST_NAME)) s.name = n;
        } else if (auto* c = ose::view<NSCancelSubscription>(sig)) {
            s.id = c->subscriptionId;
        }
        seen().push_back(s);
        ose::free_buf(&sig);
    }
}

inline ose::SIGNAL* named(ose::SIGSELECT no, std::size_t offset, const std::string& name) {
    ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(offset + name.size() + 1), no);
    std::memset(reinterpret_cast<char*>(sig) + 4, 0, offset - 4);
    std::memcpy(reinterpret_cast<char*>(sig) + offset, name.c_str(), name.size() + 1);
    return sig;
}

}  // namespace detail

// Creates and starts the recorder as "ose_ns" at priority 10, so that it has
// recorded each request before the sender goes on.
inline ose::PROCESS startRecorder() {
    ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, "ose_ns", &detail::recorder, 0x10000,
                                           10, 0, 0, nullptr, 0, 0);
    ose::start(pid);
    return pid;
}

// Dispatches every queued signal; returns how many of each number came.
inline std::map<ose::SIGSELECT, int> pump(void* dispatcher) {
    static const ose::SIGSELECT any[] = {0};
    std::map<ose::SIGSELECT, int> counts;
    while (ose::SIGNAL* sig = ose::receive_w_tmo(0, any)) {
        ++counts[sig->sig_no];
        unsigned char taken = 0;
        dispatch_DispatchSignal(dispatcher, sig, &taken);
        if (taken == 0) ose::free_buf(&sig);
    }
    return counts;
}

// Sends a signal to the caller as if from `from`.
inline void sendFrom(ose::SIGNAL* sig, ose::PROCESS from) {
    ose::send_w_s(&sig, from, ose::current_process());
}

// Replies of the name server, built by hand.
inline ose::SIGNAL* serviceReply(ose::SIGSELECT no, std::uint32_t status, const std::string& name) {
    ose::SIGNAL* sig = detail::named(no, NS_SERVICE_REPLY_NAME, name);
    reinterpret_cast<NSServiceReply*>(sig)->status = status;
    return sig;
}

inline ose::SIGNAL* subscribeReply(std::uint32_t id, const std::string& name) {
    ose::SIGNAL* sig =
        detail::named(NS_SUBSCRIBE_SERVICE_PATH_REPLY, NS_SUBSCRIBE_REPLY_NAME, name);
    reinterpret_cast<NSSubscribeServicePathReply*>(sig)->subscriptionId = id;
    return sig;
}

inline ose::SIGNAL* cancelReply(std::uint32_t id) {
    ose::SIGNAL* sig = ose::alloc(sizeof(NSCancelSubscription), NS_CANCEL_SUBSCRIPTION_REPLY);
    reinterpret_cast<NSCancelSubscription*>(sig)->subscriptionId = id;
    return sig;
}

}  // namespace ezns_test
