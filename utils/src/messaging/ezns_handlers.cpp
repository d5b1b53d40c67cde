// Signals from the name server and the client's own hunt and attach signals.
// Each handler acts only on entries of this client and returns 0, so that
// every client on the dispatcher sees the signal and the receiving process
// frees it.
#include "utils/src/messaging/ezns_client.h"
#include "utils/src/messaging/ns_signals.h"

namespace {

ose::PROCESS senderOf(ose::SIGNAL* sig) {
    ose::SIGNAL* s = sig;
    return ose::sender(&s);
}

}  // namespace

void EZNS::sendPending() {
    for (auto& [name, reg] : regMap) {
        if (reg.state == EZNS_WANTED) {
            if (sendAdd(name)) reg.state = EZNS_REQUESTED;
        } else if (reg.state == EZNS_REMOVAL_WANTED) {
            if (sendRemove(name)) reg.state = EZNS_REMOVAL_PENDING;
        }
    }
    for (auto& [name, sub] : subMap) {
        if (sub.state == EZNS_WANTED) {
            if (sendSubscribe(name)) sub.state = EZNS_REQUESTED;
        } else if (sub.state == EZNS_REMOVAL_WANTED && sub.subscriptionId != 0) {
            if (sendCancel(sub.subscriptionId)) sub.state = EZNS_REMOVAL_PENDING;
        }
    }
}

int EZNS::handleEZNSHuntReplySig(ose::SIGNAL* sig) {
    const ose::PROCESS ns = senderOf(sig);
    // Clients sharing a dispatcher see each other's hunt signals: one
    // supervision per name-server process is enough.
    if (ns != nsPid || nsAttachRef == 0) {
        // A supervision of a server we no longer use goes first.
        if (nsAttachRef != 0) ose::detach(&nsAttachRef);
        nsPid = ns;
        ose::SIGNAL* attachSig = ns_alloc_zeroed(EZNS_ATTACH_SIG, 4);
        nsAttachRef = attachSig != nullptr ? ose::attach(&attachSig, nsPid) : 0;
    }
    sendPending();
    return 0;
}

int EZNS::handleEZNSAttachSig(ose::SIGNAL* sig) {
    // Only the end of the name server we know counts; the copies that other
    // clients' supervisions bring change nothing, so hunts do not multiply.
    if (nsPid == 0 || senderOf(sig) != nsPid) return 0;
    // The server is forgotten: its supervision goes too. When it has fired
    // the detach does nothing; when the signal only looked like its end, the
    // kernel would otherwise keep the attach for good.
    nsPid = 0;
    ose::detach(&nsAttachRef);
    huntNameServer();
    for (auto it = regMap.begin(); it != regMap.end();) {
        std::uint32_t& state = it->second.state;
        if (state == EZNS_REMOVAL_WANTED || state == EZNS_REMOVAL_PENDING) {
            it = regMap.erase(it);
            continue;
        }
        if (state == EZNS_REQUESTED || state == EZNS_ACTIVE) state = EZNS_WANTED;
        ++it;
    }
    for (auto it = subMap.begin(); it != subMap.end();) {
        EZNSSubInfo& sub = it->second;
        if (sub.state == EZNS_REMOVAL_WANTED || sub.state == EZNS_REMOVAL_PENDING) {
            it = subMap.erase(it);
            continue;
        }
        if (sub.state == EZNS_REQUESTED || sub.state == EZNS_ACTIVE) sub.state = EZNS_WANTED;
        // The identifier was the ended server's; a cancel must wait for the
        // new server's reply.
        sub.subscriptionId = 0;
        ++it;
    }
    return 0;
}

int EZNS::handleNSAddServiceReply(ose::SIGNAL* sig) {
    const auto* reply = ose::view<NSServiceReply>(sig);
    const char* name = ns_sig_string(sig, NS_SERVICE_REPLY_NAME);
    if (reply == nullptr || name == nullptr || reply->status != 0) return 0;
    auto it = regMap.find(name);
    if (it != regMap.end() && it->second.state == EZNS_REQUESTED) it->second.state = EZNS_ACTIVE;
    return 0;
}

int EZNS::handleNSRemoveServiceReply(ose::SIGNAL* sig) {
    const auto* reply = ose::view<NSServiceReply>(sig);
    const char* name = ns_sig_string(sig, NS_SERVICE_REPLY_NAME);
    if (reply == nullptr || name == nullptr || reply->status != 0) return 0;
    auto it = regMap.find(name);
    if (it != regMap.end() && it->second.state == EZNS_REMOVAL_PENDING) regMap.erase(it);
    return 0;
}

int EZNS::handleNSSubscribeServicePathReply(ose::SIGNAL* sig) {
    const auto* reply = ose::view<NSSubscribeServicePathReply>(sig);
    const char* name = ns_sig_string(sig, NS_SUBSCRIBE_REPLY_NAME);
    if (reply == nullptr || name == nullptr) return 0;
    auto it = subMap.find(name);
    if (it == subMap.end()) return 0;
    EZNSSubInfo& sub = it->second;
    const std::uint32_t id = reply->subscriptionId;
    if (sub.state == EZNS_REQUESTED) {
        sub.state = EZNS_ACTIVE;
        sub.subscriptionId = id;
    } else if (sub.state == EZNS_ACTIVE && sub.subscriptionId == 0) {
        // Subscribed again while this reply was outstanding: without the
        // identifier its notifications would never be delivered.
        sub.subscriptionId = id;
    } else if (sub.state == EZNS_REMOVAL_WANTED) {
        sub.subscriptionId = id;
        if (nsPid != 0 && sendCancel(id)) sub.state = EZNS_REMOVAL_PENDING;
    }
    return 0;
}

int EZNS::handleNSCancelSubscriptionReply(ose::SIGNAL* sig) {
    const auto* reply = ose::view<NSCancelSubscription>(sig);
    if (reply == nullptr) return 0;
    // Identifier 0 is a real one when the server gave it: a subscription
    // cancelled before its reply is cancelled with it. Only a cancel in
    // flight is ended, so a wanted subscription that still has no
    // identifier (0 as well) is not taken for it.
    const std::uint32_t id = reply->subscriptionId;
    for (auto it = subMap.begin(); it != subMap.end(); ++it) {
        if (it->second.subscriptionId == id && it->second.state == EZNS_REMOVAL_PENDING) {
            subMap.erase(it);
            break;
        }
    }
    return 0;
}

void EZNS::notify(ose::SIGNAL* sig, bool added) {
    const auto* head = ose::view<NSSubscribeServicePath>(sig);
    if (head == nullptr) return;
    const char* path = ns_sig_string(sig, NS_PATH_STRING_AREA + std::uint64_t{head->pathOffset});
    const char* name = ns_sig_string(sig, NS_PATH_STRING_AREA + std::uint64_t{head->nameOffset});
    if (path == nullptr || name == nullptr) return;
    auto it = subMap.find(name);
    if (it == subMap.end()) return;
    const EZNSSubInfo& sub = it->second;
    if (sub.subscriptionId != head->subscriptionId || sub.state != EZNS_ACTIVE) return;
    // The callback may change the subscriptions; nothing of the entry is used
    // after it.
    const ezns_callback_t callback = added ? sub.addedCallback : sub.removedCallback;
    callback(name, path, sub.callbackContext);
}

int EZNS::handleNSSubscribeServiceAddedPath(ose::SIGNAL* sig) {
    notify(sig, true);
    return 0;
}

int EZNS::handleNSSubscribeServiceRemovedPath(ose::SIGNAL* sig) {
    notify(sig, false);
    return 0;
}
