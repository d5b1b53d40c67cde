/*
 * Narrows the library's shared receive selection in place for one wait and puts it back when the
 * wait ends. Only the count and the awaited number are written; the request numbers stand last, so
 * the count alone hides or exposes them. Nested objects must end in reverse order of creation, or
 * an outer wait gets the wrong words back.
 */
#include "smf/src/embmgt/requests/em_selection.h"

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"

namespace {
// The awaited number, the attach signal and the user signals.
constexpr std::int32_t kNarrowFixed = 2;
// As narrow, and the five requests.
constexpr std::int32_t kFullFixed = 7;
}  // namespace

em_Selection::em_Selection(em_Lib& lib, ose::SIGSELECT awaited)
    : lib_(lib), sel_(lib.sigsToRecieve_), fallback_{2, awaited, SMF_ATTACH_SIG} {
    // The private selection has no user signals or requests, and neither widen() nor the
    // destructor changes it.
    if (sel_ == nullptr) {
        sel_ = fallback_;
        return;
    }
    before_[0] = sel_[0];
    before_[1] = sel_[1];
    sel_[0] = static_cast<ose::SIGSELECT>(lib_.numUserSigs_ + kNarrowFixed);
    sel_[1] = awaited;
}

em_Selection::~em_Selection() {
    if (sel_ == fallback_) return;
    sel_[0] = before_[0];
    sel_[1] = before_[1];
}

void em_Selection::widen() {
    if (sel_ != fallback_) sel_[0] = static_cast<ose::SIGSELECT>(lib_.numUserSigs_ + kFullFixed);
}

void em_dispatchOther(em_Lib& lib, ose::SIGNAL** sig) {
    unsigned char taken = 0;
    const ose::SIGSELECT number = (*sig)->sig_no;
    const int rc = dispatch_DispatchSignal(lib.dispatcher_, *sig, &taken);
    if (rc == DISPATCH_NO_HANDLER) genevent(&embmgtevt_unhandled_signal, lib.name(), number);
    if (rc == DISPATCH_OK && taken != 0)
        *sig = nullptr;
    else
        smf_free_buf(sig);
}
