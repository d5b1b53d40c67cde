// Finding the broker through the name service and watching it.
#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/core/em_lib.h"

// Turns the name service's notice of the broker into a watched connection. em_subscribeCB hunts
// for the announced path, and the hunt signal arrives at handleHuntSig, which takes its sender as
// broker_, attaches to it and starts the registration walk. When that process ends, the attach
// signal reaches handleAttachSig, which drops what the broker assigned and marks the registrations
// to be sent again. changeState moves state_ from never found to connected, and later between lost
// and reconnected.
void em_subscribeCB(const char*, const char* path, std::uintptr_t context) {
    auto* lib = reinterpret_cast<em_Lib*>(context);
    if (lib == nullptr || path == nullptr) return;
    // The kernel sends it, as from the broker, once the path exists.
    ose::SIGNAL* hunt = smf_nalloc(4, SMF_HUNT_SIG);
    if (hunt == nullptr) {
        genevent(&embmgtevt_resourcelimit, lib->name(), 4, "bytes", "signal memory");
        lib->count(EM_CNT_ALLOC_FAILURE);
        return;
    }
    ose::PROCESS pid = 0;
    ose::hunt(path, 0, &pid, &hunt);
}

// The attach signal tells of the broker's end.
void em_removeCB(const char*, const char*, std::uintptr_t) {}

namespace {

ose::PROCESS senderOf(ose::SIGNAL* sig) {
    ose::SIGNAL* s = sig;
    return ose::sender(&s);
}

}  // namespace

void em_Lib::changeState(ose::SIGNAL* sig) {
    if (sig->sig_no == SMF_HUNT_SIG) {
        broker_ = senderOf(sig);
        if (state_ == EM_STATE_NEVER_FOUND) state_ = EM_STATE_CONNECTED;
        if (state_ == EM_STATE_LOST) state_ = EM_STATE_RECONNECTED;
    } else if (sig->sig_no == SMF_ATTACH_SIG) {
        broker_ = 0;
        if (state_ == EM_STATE_CONNECTED || state_ == EM_STATE_RECONNECTED) state_ = EM_STATE_LOST;
    }
}

bool em_Lib::handleHuntSig(ose::SIGNAL* sig) {
    const ose::PROCESS from = senderOf(sig);
    if (connected()) {
        genevent(&embmgtevt_dup_hunt_sig, name_, from);
        count(EM_CNT_DUP_HUNT);
        return false;
    }
    genevent(&embmgtevt_attached, name_, from);
    // Must come before the attach below, because it sets broker_, the process to be watched.
    changeState(sig);
    if (ose::SIGNAL* watch = smf_nalloc(4, SMF_ATTACH_SIG)) {
        ose::attach(&watch, broker_);
    } else {
        genevent(&embmgtevt_resourcelimit, name_, 4, "bytes", "signal memory");
        count(EM_CNT_ALLOC_FAILURE);
    }
    genevent(&embmgtevt_registering_tables, name_);
    sendRegisterSig(regs_.end());
    return false;
}

bool em_Lib::handleAttachSig(ose::SIGNAL* sig) {
    const ose::PROCESS from = senderOf(sig);
    // Management processes with push sessions are watched with the same signal number, so the
    // sender decides which end this is. The comparison needs broker_ before changeState sets it to
    // 0.
    if (broker_ != 0 && from == broker_) {
        genevent(&embmgtevt_detached, name_, from);
        changeState(sig);
        tableMap_.clear();
        for (TableEntry& t : tables_) t.tableId = -1;
        // No answer can come for a registration sent to the ended broker. Left set, it would count
        // as in flight and hold back the next walk.
        outstanding_ = nullptr;
        hint_ = nullptr;
        // Everything is registered again with the next broker; the replay
        // queue is kept.
        for (auto& [key, cb] : regs_) {
            // A registration in state SENT was never confirmed and falls back to WANTED, while one
            // already completed becomes AGAIN.
            key->state = key->state == EM_REG_WANTED || key->state == EM_REG_SENT ? EM_REG_WANTED
                                                                                  : EM_REG_AGAIN;
        }
        return false;
    }
    if (pushCookies_ != nullptr) {
        for (auto it = pushCookies_->begin(); it != pushCookies_->end(); ++it) {
            if (it->mgmtPid != from) continue;
            if (it->saved != nullptr) smf_free_buf(&it->saved);
            // The erase invalidates the iterator, so the loop has to end here.
            pushCookies_->erase(it);
            break;
        }
    }
    return false;
}
