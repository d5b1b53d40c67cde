// Push-message sessions: opened by a table's result 4, acknowledged by the
// management process, ended by its final message or its end.
#include <new>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/core/em_lib.h"

namespace {

// Keeps a cookie for each management process with a push session, found by its process id.
// setupPushMessageCookie opens a session, or resets the one that process already has, and keeps a
// signal ready in it: a plain response without push permission, a push message with it.
// handlePushMessage then moves the session from waiting to acknowledged, counts down outstanding
// messages and marks it closed.
constexpr ose::OSBUFSIZE kSavedResponseSize = 92;
constexpr ose::OSBUFSIZE kReservePushSize = 172;
// Bytes 72 and 73 of an acknowledgement: the session is closed.
constexpr std::size_t kClosedByte1 = 72, kClosedByte2 = 73;

ose::PROCESS senderOf(ose::SIGNAL* sig) {
    ose::SIGNAL* s = sig;
    return ose::sender(&s);
}

}  // namespace

PushMessageCookie* em_Lib::findPushMessageCookie(ose::PROCESS mgmtPid) {
    if (pushCookies_ == nullptr) return nullptr;
    for (PushMessageCookie& c : *pushCookies_)
        if (c.mgmtPid == mgmtPid) return &c;
    return nullptr;
}

smf_err em_Lib::setupPushMessageCookie(ose::SIGNAL* request) {
    const smf_Signal_t* h = smf_hdr(request);
    if ((h->flags & SMF_FLAG_REPLAY) != 0) return SMF_ERR_UNSUPPORTED;
    const ose::PROCESS mgmt = h->mgmtPid;
    const bool permission = (h->flags & SMF_FLAG_PUSHPERM) != 0;
    // An existing session is reset in place, so a process never gets a second cookie; the lookup
    // returns the first match and would not see another.
    if (PushMessageCookie* c = findPushMessageCookie(mgmt)) {
        genevent(&embmgtevt_unexpected_pushmsg_state, name_, mgmt);
        c->permission = permission;
        c->state = EM_PUSH_WAITING;
        c->outstanding = 0;
        c->mgmtRef = h->mgmtRef;
        if (!permission && c->saved != nullptr) {
            smf_hdr(c->saved)->sigNo = SMF_RSP;
            initHeader(c->saved, request, SMF_OK);
        }
        return SMF_ERR_PUSHSESSION;
    }
    if (pushCookies_ == nullptr) {
        // The list is created with the first session; until then the null pointer means that there
        // are none.
        void* mem = lm::malloc(sizeof(CookieList));
        if (mem == nullptr) return SMF_ERR_NO_MEMORY;
        pushCookies_ = new (mem) CookieList;
    }
    PushMessageCookie cookie{mgmt, h->mgmtRef, 0, 0, nullptr, permission, EM_PUSH_WAITING};
    if (!permission) {
        cookie.saved = allocOrReport(kSavedResponseSize, SMF_RSP);
        if (cookie.saved == nullptr) return SMF_ERR_NO_MEMORY;
        initHeader(cookie.saved, request, SMF_OK);
    } else {
        cookie.saved = allocOrReport(kReservePushSize, SMF_APPPUSHMSG);
        if (cookie.saved == nullptr) return SMF_ERR_NO_MEMORY;
        ose::SIGNAL* watch = smf_nalloc(4, SMF_ATTACH_SIG);
        if (watch == nullptr) {
            genevent(&embmgtevt_resourcelimit, name_, 4, "bytes", "signal memory");
            count(EM_CNT_ALLOC_FAILURE);
            // The cookie is not in the list yet, so nothing else would free its signal.
            smf_free_buf(&cookie.saved);
            return SMF_ERR_NO_MEMORY;
        }
        // When the management process ends, this attach brings the signal on which handleAttachSig
        // frees the saved signal and erases the cookie.
        cookie.attachRef = ose::attach(&watch, mgmt);
    }
    try {
        pushCookies_->push_back(cookie);
    } catch (const std::bad_alloc&) {
        // Without push permission nothing was attached and the reference is still 0.
        if (cookie.attachRef != 0) ose::detach(&cookie.attachRef);
        smf_free_buf(&cookie.saved);
        return SMF_ERR_NO_MEMORY;
    }
    // This code is the success result: it tells the caller that a session is open.
    return SMF_ERR_PUSHSESSION;
}

bool em_Lib::handlePushMessage(ose::SIGNAL* sig) {
    if (!versionOk(sig)) return false;
    PushMessageCookie* c = findPushMessageCookie(senderOf(sig));
    if (c == nullptr) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sig);
    // Either byte closes the session, whatever state it is in. The cookie itself stays in the
    // list.
    if (bytes[kClosedByte1] != 0 || bytes[kClosedByte2] != 0) {
        c->state = EM_PUSH_CLOSED;
    } else if (c->state == EM_PUSH_WAITING) {
        c->state = EM_PUSH_ACKED;
        c->outstanding = 0;
    } else if (c->outstanding > 0) {
        // With two messages outstanding, two acknowledgements bring the count to 0; the check
        // keeps a third from taking it lower.
        --c->outstanding;
    }
    return false;
}
