// The object behind a name-service client handle.
#pragma once

#include <cstdint>

#include "platform/ose.h"
#include "utils/src/messaging/dispatch.h"
#include "utils/src/messaging/dispatch_alloc.h"
#include "utils/src/messaging/ezns.h"

// States of registrations and subscriptions.
enum EznsState : std::uint32_t {
    EZNS_WANTED = 0,           // request not sent
    EZNS_REQUESTED = 1,        // reply awaited
    EZNS_ACTIVE = 2,           // registered or subscribed
    EZNS_REMOVAL_WANTED = 3,   // removal request not sent
    EZNS_REMOVAL_PENDING = 4,  // removal reply awaited
};

inline constexpr std::uint32_t EZNS_MAGIC_VALID = 0xFEEDFACE;
inline constexpr std::uint32_t EZNS_MAGIC_DEAD = 0xDEADBEEF;

struct EZNSRegInfo {
    std::uint32_t state;
};

struct EZNSSubInfo {
    std::uint32_t state;
    ezns_callback_t addedCallback;
    ezns_callback_t removedCallback;
    std::uintptr_t callbackContext;
    std::uint32_t subscriptionId;
};

class EZNS {
  public:
    // The client's eight dispatch rows, registered with the object as context.
    static const dispatch_map_s dispatchMap[8];

    EZNS();
    ~EZNS();
    EZNS(const EZNS&) = delete;
    EZNS& operator=(const EZNS&) = delete;

    int init(void* dispatcherHandle);
    int validate() const;
    int cleanup();
    int registerName(const char* name);
    int deregisterName(const char* name);
    int subscribeName(const char* name, ezns_callback_t added, ezns_callback_t removed,
                      std::uintptr_t context);
    int unsubscribeName(const char* name);

    int handleNSAddServiceReply(ose::SIGNAL* sig);
    int handleNSRemoveServiceReply(ose::SIGNAL* sig);
    int handleNSSubscribeServicePathReply(ose::SIGNAL* sig);
    int handleNSCancelSubscriptionReply(ose::SIGNAL* sig);
    int handleNSSubscribeServiceAddedPath(ose::SIGNAL* sig);
    int handleNSSubscribeServiceRemovedPath(ose::SIGNAL* sig);
    int handleEZNSHuntReplySig(ose::SIGNAL* sig);
    int handleEZNSAttachSig(ose::SIGNAL* sig);

    std::uint32_t magicHead = EZNS_MAGIC_VALID;
    LmMap<LmString, EZNSRegInfo> regMap;
    LmMap<LmString, EZNSSubInfo> subMap;
    ose::PROCESS nsPid = 0;
    ose::OSATTREF nsAttachRef = 0;
    void* dispatcher = nullptr;
    std::uint32_t dispatchRegId = 0;
    std::uint32_t magicTail = EZNS_MAGIC_VALID;
    LmString nsSuffix;

  private:
    LmString fullName(const char* name) const;
    void huntNameServer();
    // Each returns false when no signal buffer could be had; the entry then
    // keeps its unsent state.
    bool sendAdd(const LmString& name);
    bool sendRemove(const LmString& name);
    bool sendSubscribe(const LmString& name);
    bool sendCancel(std::uint32_t subscriptionId);
    void sendPending();
    void notify(ose::SIGNAL* sig, bool added);
};
