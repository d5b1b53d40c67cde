// An instance's start-up and cleanup.
#include "smf/src/embmgt/core/em_lib.h"

#include <cstring>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "utils/src/messaging/ezns.h"
#include "utils/src/oseUtil/ose_util.h"

// Only stores its arguments; init does the work that can fail.
em_Lib::em_Lib(void* dispatcher, std::uint32_t realm, void* ezns)
    : realm_(realm), dispatcher_(dispatcher), ezns_(ezns) {}

// Takes a count followed by that many signal numbers, or null for none. Returns 0 or the code of
// the first step that failed; what was registered before that is undone by the destructor.
int em_Lib::init(const std::uint32_t* userSigs) {
    numUserSigs_ = userSigs != nullptr ? static_cast<std::int32_t>(userSigs[0]) : 0;
    LM_ASSERT(numUserSigs_ >= 0);
    // Count, the awaited answer, the attach signal, the user signals, then
    // the requests that the wait without time limit also takes.
    static constexpr ose::SIGSELECT kRequests[] = {SMF_GET, SMF_NEXT, SMF_CREATE, SMF_MODIFY,
                                                   SMF_DELETE};
    const std::size_t words = 3 + static_cast<std::size_t>(numUserSigs_) + 5;
    sigsToRecieve_ = static_cast<ose::SIGSELECT*>(lm::malloc(words * sizeof(ose::SIGSELECT)));
    LM_ASSERT(sigsToRecieve_ != NULL);
    // The count leaves out its own word. Seven stands for the answer, the attach signal and five
    // requests: two user signals give 10 words and a count of 9.
    sigsToRecieve_[0] = static_cast<ose::SIGSELECT>(numUserSigs_) + 7;
    sigsToRecieve_[1] = 0;
    sigsToRecieve_[2] = SMF_ATTACH_SIG;
    for (std::int32_t i = 0; i < numUserSigs_; ++i) sigsToRecieve_[3 + i] = userSigs[1 + i];
    std::memcpy(sigsToRecieve_ + 3 + numUserSigs_, kRequests, sizeof kRequests);

    reqCounter_ = ose::current_process();
    brokerStatus_ = 0;
    get_proc_name(0, name_, sizeof name_);
    startTicks_ = ose::get_ticks();
    tickLength_ = ose::system_tick();

    // The dispatcher keeps this address as the context, so the instance must stay where it is
    // until it is deregistered.
    if (const int rc = dispatch_Register(dispatcher_, em_dispatchMap, em_dispMapSize,
                                         &dispatchRegId_, reinterpret_cast<std::uintptr_t>(this));
        rc != DISPATCH_OK) {
        return rc;
    }
    // A handle passed in is kept and one is made only for null, but the destructor cleans up
    // either.
    if (ezns_ == nullptr) {
        if (const int rc = ezns_Init(&ezns_, dispatcher_); rc != 0) return rc;
    }
    if (const int rc = ezns_SubscribeName(ezns_, EM_BROKER_NAME, em_subscribeCB, em_removeCB,
                                          reinterpret_cast<std::uintptr_t>(this));
        rc != 0) {
        return rc;
    }
    std::memset(counters_, 0, sizeof counters_);
    // The library's own status tables are made by em_Init (plain/), so that
    // an instance made directly holds only the tables given to it.
    return 0;
}

em_Lib::~em_Lib() {
    for (em_Table*& table : statusTables_) {
        delete table;
        table = nullptr;
    }
    // Zero means that init did not get as far as registering. Deregistering comes before the state
    // that the handlers use is released.
    if (dispatchRegId_ != 0) dispatch_Deregister(dispatcher_, dispatchRegId_);
    if (ezns_ != nullptr) ezns_Cleanup(ezns_);
    // Has to run while regs_ is still filled, since leftover registrations select the premature
    // event.
    genevent(regs_.empty() ? &embmgtevt_cleanup : &embmgtevt_premature_cleanup, name_);
    // The keys are still needed to build these signals, so they are deleted in a second loop
    // further down.
    for (auto& [key, cb] : regs_) sendDeregisterSig(key);
    // A pending alarm must not outlive the instance.
    if (retryPending_ != 0) ose::rtc_cancel_alarm(&retryAlarm_);
    for (ReplayRequest_t* rr : replayQueue_) {
        if (rr->initDone != nullptr) ose::free_buf(&rr->initDone);
        // The keys are reached through the request, so they are freed first.
        lm::free(rr->keys);
        lm::free(rr);
    }
    replayQueue_.clear();
    if (pushCookies_ != nullptr) {
        for (PushMessageCookie& c : *pushCookies_) {
            if (c.attachRef != 0) ose::detach(&c.attachRef);
            if (c.saved != nullptr) smf_free_buf(&c.saved);
        }
        // The list lives in lm memory, and lm::free does not run destructors, hence the explicit
        // call.
        pushCookies_->~CookieList();
        lm::free(pushCookies_);
    }
    outstanding_ = hint_ = nullptr;
    for (auto& [key, cb] : regs_) em_deleteRegKey(key);
    regs_.clear();
    lm::free(sigsToRecieve_);
}
