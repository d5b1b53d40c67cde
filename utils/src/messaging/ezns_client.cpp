// Requests of the name-service client: the wanted state of each name, and
// the request that moves it on when the name server is known.
#include "utils/src/messaging/ezns_client.h"

#include "utils/src/messaging/ns_signals.h"

// Fetching the suffix can wait until the system name is known, so constructing a client may block.
EZNS::EZNS() : nsSuffix(zep_get_namespace_suffix()) {}

EZNS::~EZNS() {
    magicHead = EZNS_MAGIC_DEAD;
    magicTail = EZNS_MAGIC_DEAD;
}

int EZNS::validate() const {
    return magicHead == EZNS_MAGIC_VALID && magicTail == EZNS_MAGIC_VALID ? EZNS_OK
                                                                          : EZNS_BAD_HANDLE;
}

// Builds the key used in both maps and in the requests: on system "sys_1" the name "a" becomes
// "a-sys_1".
LmString EZNS::fullName(const char* name) const {
    LmString full(name);
    full += nsSuffix;
    return full;
}

// The hunt signal carries nothing but its number. When the name server is found it comes back as
// EZNS_HUNT_REPLY_SIG, which has its own row in dispatchMap.
void EZNS::huntNameServer() {
    // Without a buffer there is no hunt; the client then stays without a
    // name server, which every operation tolerates.
    ose::SIGNAL* huntSig = ns_alloc_zeroed(EZNS_HUNT_REPLY_SIG, 4);
    if (huntSig == nullptr) return;
    ose::hunt("ose_ns", 0, nullptr, &huntSig);
}

int EZNS::init(void* dispatcherHandle) {
    if (dispatcherHandle == nullptr) return EZNS_BAD_ARGUMENT;
    dispatcher = dispatcherHandle;
    nsAttachRef = 0;
    huntNameServer();
    std::uint32_t id = 0;
    if (dispatch_Register(dispatcher, EZNS::dispatchMap, 8, &id,
                          reinterpret_cast<std::uintptr_t>(this)) != DISPATCH_OK) {
        return EZNS_REGISTER_FAILED;
    }
    // Stored only on success, so a nonzero value tells cleanup that there are rows to deregister.
    dispatchRegId = id;
    return EZNS_OK;
}

// The rows go first, so that no handler is dispatched on this object once the attach is given up.
// Zeroing both fields makes a second call do nothing and return EZNS_OK.
int EZNS::cleanup() {
    if (dispatchRegId == 0) return EZNS_OK;
    if (dispatch_Deregister(dispatcher, dispatchRegId) != DISPATCH_OK) {
        return EZNS_DEREGISTER_FAILED;
    }
    dispatchRegId = 0;
    if (nsAttachRef != 0) ose::detach(&nsAttachRef);
    nsAttachRef = 0;
    return EZNS_OK;
}

namespace {

// Sending hands the buffer over to the receiver. A null signal is the allocation failure of the
// caller's ns_alloc_ call and is reported as false.
bool sendTo(ose::SIGNAL* sig, ose::PROCESS to) {
    if (sig == nullptr) return false;
    ose::send(&sig, to);
    return true;
}

}  // namespace

bool EZNS::sendAdd(const LmString& name) {
    return sendTo(ns_alloc_named(NS_ADD_SERVICE_REQUEST, NS_SERVICE_REQUEST_NAME, name.c_str()),
                  nsPid);
}

bool EZNS::sendRemove(const LmString& name) {
    return sendTo(ns_alloc_named(NS_REMOVE_SERVICE_REQUEST, NS_SERVICE_REQUEST_NAME, name.c_str()),
                  nsPid);
}

bool EZNS::sendSubscribe(const LmString& name) {
    return sendTo(
        ns_alloc_named(NS_SUBSCRIBE_SERVICE_PATH_REQUEST, NS_SUBSCRIBE_REQUEST_NAME, name.c_str()),
        nsPid);
}

// A cancel names the subscription by the server's identifier, not by its name, so the caller must
// already have a nonzero one.
bool EZNS::sendCancel(std::uint32_t subscriptionId) {
    ose::SIGNAL* sig =
        ns_alloc_zeroed(NS_CANCEL_SUBSCRIPTION_REQUEST, sizeof(NSCancelSubscription));
    if (sig == nullptr) return false;
    reinterpret_cast<NSCancelSubscription*>(sig)->subscriptionId = subscriptionId;
    return sendTo(sig, nsPid);
}

// Records the wish in regMap before anything is sent, so a name registered while the server is
// unknown (nsPid 0) stays there as EZNS_WANTED and the call still succeeds.
int EZNS::registerName(const char* name) {
    const LmString full = fullName(name);
    auto [it, inserted] = regMap.try_emplace(full, EZNSRegInfo{EZNS_WANTED});
    if (!inserted) {
        switch (it->second.state) {
            case EZNS_WANTED:
            case EZNS_REQUESTED:
            case EZNS_ACTIVE:
                return EZNS_OK;
            case EZNS_REMOVAL_WANTED:
                it->second.state = EZNS_ACTIVE;  // the removal never went out
                return EZNS_OK;
            case EZNS_REMOVAL_PENDING:
                // The removal request is already on its way and cannot be recalled, so the name
                // has to be added anew below.
                it->second.state = EZNS_WANTED;
                break;
            default:
                return EZNS_BAD_STATE;
        }
    }
    if (nsPid != 0) {
        if (!sendAdd(it->first)) return EZNS_NO_MEMORY;
        // The state moves on only after the send; a failed one leaves EZNS_WANTED, which still
        // says truthfully that no request went out.
        it->second.state = EZNS_REQUESTED;
    }
    return EZNS_OK;
}

int EZNS::deregisterName(const char* name) {
    const LmString full = fullName(name);
    auto it = regMap.find(full);
    if (it == regMap.end()) return EZNS_OK;
    switch (it->second.state) {
        case EZNS_WANTED:
            // No add request went out for this state, so there is nothing to tell the server and
            // the entry can go at once.
            regMap.erase(it);
            return EZNS_OK;
        case EZNS_REQUESTED:
        case EZNS_ACTIVE:
            // Set before the send, so that the wish to remove survives both an unknown server and
            // a failed allocation.
            it->second.state = EZNS_REMOVAL_WANTED;
            if (nsPid != 0) {
                if (!sendRemove(it->first)) return EZNS_NO_MEMORY;
                it->second.state = EZNS_REMOVAL_PENDING;
            }
            return EZNS_OK;
        case EZNS_REMOVAL_WANTED:
        case EZNS_REMOVAL_PENDING:
            return EZNS_OK;
        default:
            return EZNS_BAD_STATE;
    }
}

// Follows the same states as registerName. While a subscription is wanted, requested or active, a
// repeated call returns EZNS_OK and keeps the first callbacks and context; the new ones are
// ignored.
int EZNS::subscribeName(const char* name, ezns_callback_t added, ezns_callback_t removed,
                        std::uintptr_t context) {
    const LmString full = fullName(name);
    auto [it, inserted] =
        subMap.try_emplace(full, EZNSSubInfo{EZNS_WANTED, added, removed, context, 0});
    if (!inserted) {
        EZNSSubInfo& sub = it->second;
        switch (sub.state) {
            case EZNS_WANTED:
            case EZNS_REQUESTED:
            case EZNS_ACTIVE:
                return EZNS_OK;
            case EZNS_REMOVAL_WANTED:
                // The new callbacks replace the old, but the identifier is kept because a later
                // cancel needs it.
                sub = {EZNS_ACTIVE, added, removed, context, sub.subscriptionId};
                return EZNS_OK;
            case EZNS_REMOVAL_PENDING:
                // The old identifier belongs to the subscription being cancelled, so it is cleared
                // and the entry goes through a fresh subscribe request.
                sub = {EZNS_WANTED, added, removed, context, 0};
                break;
            default:
                return EZNS_BAD_STATE;
        }
    }
    if (nsPid != 0) {
        if (!sendSubscribe(it->first)) return EZNS_NO_MEMORY;
        it->second.state = EZNS_REQUESTED;
    }
    return EZNS_OK;
}

int EZNS::unsubscribeName(const char* name) {
    const LmString full = fullName(name);
    auto it = subMap.find(full);
    if (it == subMap.end()) return EZNS_OK;
    EZNSSubInfo& sub = it->second;
    switch (sub.state) {
        case EZNS_WANTED:
            // This ends the life of the reference sub as well, so nothing may use it afterwards.
            subMap.erase(it);
            return EZNS_OK;
        case EZNS_REQUESTED:
        case EZNS_ACTIVE:
            // Unsubscribing right after subscribing finds EZNS_REQUESTED with identifier 0: the
            // entry stops at EZNS_REMOVAL_WANTED and no cancel is sent from here.
            sub.state = EZNS_REMOVAL_WANTED;
            // Without an identifier the cancel waits for the subscribe reply.
            if (nsPid != 0 && sub.subscriptionId != 0) {
                if (!sendCancel(sub.subscriptionId)) return EZNS_NO_MEMORY;
                sub.state = EZNS_REMOVAL_PENDING;
            }
            return EZNS_OK;
        case EZNS_REMOVAL_WANTED:
        case EZNS_REMOVAL_PENDING:
            return EZNS_OK;
        default:
            return EZNS_BAD_STATE;
    }
}
