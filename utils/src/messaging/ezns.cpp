// The flat ezns_ interface and the client's dispatch rows.
#include "utils/src/messaging/ezns.h"

#include <new>

#include "loadmod/src/memory/lm_malloc.h"
#include "utils/src/messaging/ezns_client.h"
#include "utils/src/messaging/ns_signals.h"

namespace {

EZNS* valid(void* handle) {
    auto* c = static_cast<EZNS*>(handle);
    return c != nullptr && c->validate() == EZNS_OK ? c : nullptr;
}

void destroy(EZNS* c) {
    c->~EZNS();
    lm::free(c);
}

// A row handler: the method of the same name on a valid context. A context
// that fails the check leaves the signal to the other rows and the caller, so
// it is neither lost nor kept from the clients that are valid.
template <int (EZNS::*Method)(ose::SIGNAL*)>
int row(ose::SIGNAL* sig, std::uintptr_t context) {
    EZNS* c = valid(reinterpret_cast<void*>(context));
    return c != nullptr ? (c->*Method)(sig) : 0;
}

// Runs an operation that may need memory from the heap for its maps.
template <typename Op>
int guarded(Op op) {
    try {
        return op();
    } catch (const std::bad_alloc&) {
        return EZNS_NO_MEMORY;
    }
}

}  // namespace

const dispatch_map_s EZNS::dispatchMap[8] = {
    {NS_ADD_SERVICE_REPLY, row<&EZNS::handleNSAddServiceReply>},
    {NS_REMOVE_SERVICE_REPLY, row<&EZNS::handleNSRemoveServiceReply>},
    {NS_SUBSCRIBE_SERVICE_PATH_REPLY, row<&EZNS::handleNSSubscribeServicePathReply>},
    {NS_CANCEL_SUBSCRIPTION_REPLY, row<&EZNS::handleNSCancelSubscriptionReply>},
    {NS_SUBSCRIBE_SERVICE_ADDED_PATH, row<&EZNS::handleNSSubscribeServiceAddedPath>},
    {NS_SUBSCRIBE_SERVICE_REMOVED_PATH, row<&EZNS::handleNSSubscribeServiceRemovedPath>},
    {EZNS_HUNT_REPLY_SIG, row<&EZNS::handleEZNSHuntReplySig>},
    {EZNS_ATTACH_SIG, row<&EZNS::handleEZNSAttachSig>},
};

int ezns_Init(void** client, void* dispatcher) {
    if (client == nullptr || dispatcher == nullptr) return EZNS_BAD_ARGUMENT;
    void* memory = lm::malloc(sizeof(EZNS));
    if (memory == nullptr) return EZNS_NO_MEMORY;
    EZNS* c = nullptr;
    try {
        c = new (memory) EZNS();
    } catch (const std::bad_alloc&) {
        lm::free(memory);
        return EZNS_NO_MEMORY;
    }
    if (int rc = c->init(dispatcher); rc != EZNS_OK) {
        destroy(c);
        return rc;
    }
    *client = c;
    return EZNS_OK;
}

int ezns_Cleanup(void* client) {
    EZNS* c = valid(client);
    if (c == nullptr) return EZNS_BAD_HANDLE;
    const int rc = c->cleanup();
    destroy(c);
    return rc;
}

int ezns_RegisterName(void* client, const char* name) {
    if (name == nullptr) return EZNS_BAD_ARGUMENT;
    EZNS* c = valid(client);
    if (c == nullptr) return EZNS_BAD_HANDLE;
    return guarded([&] { return c->registerName(name); });
}

int ezns_DeregisterName(void* client, const char* name) {
    if (name == nullptr) return EZNS_BAD_ARGUMENT;
    EZNS* c = valid(client);
    if (c == nullptr) return EZNS_BAD_HANDLE;
    return guarded([&] { return c->deregisterName(name); });
}

int ezns_SubscribeName(void* client, const char* name, ezns_callback_t added,
                       ezns_callback_t removed, std::uintptr_t context) {
    if (name == nullptr || added == nullptr || removed == nullptr) return EZNS_BAD_ARGUMENT;
    EZNS* c = valid(client);
    if (c == nullptr) return EZNS_BAD_HANDLE;
    return guarded([&] { return c->subscribeName(name, added, removed, context); });
}

int ezns_UnsubscribeName(void* client, const char* name) {
    if (name == nullptr) return EZNS_BAD_ARGUMENT;
    EZNS* c = valid(client);
    if (c == nullptr) return EZNS_BAD_HANDLE;
    return guarded([&] { return c->unsubscribeName(name); });
}
