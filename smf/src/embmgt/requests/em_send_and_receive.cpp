// The blocking exchange with the broker. While the library waits it keeps
// serving its other signals, so that table callbacks run nested inside the
// wait; after three seconds requests from the broker are bounced instead,
// so that the broker and the library cannot wait for each other.
#include <cstring>

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/fragments/smf_fragments.h"
#include "smf/src/embmgt/requests/em_selection.h"
#include "utils/src/oseUtil/ose_util.h"

namespace {

constexpr double kTimedPhaseMs = 3000;
// After this many wake-ups without the answer, the awaited number alone is
// polled once: the answer may sit behind a stream of other signals.
constexpr unsigned kPollEvery = 7;

bool is_request(ose::SIGSELECT n) {
    return n >= SMF_GET && n <= SMF_DELETE;
}

// The request goes back to its sender as it is, marked as bounced.
void bounce(ose::SIGNAL** sig) {
    const ose::PROCESS to = smf_sender(sig);
    if (smf_sigsize(sig) < SMF_HDR_SIZE) {
        smf_free_buf(sig);
        return;
    }
    smf_Signal_t* h = smf_hdr(*sig);
    h->version = SMF_VERSION;
    h->err = SMF_ERR_BOUNCED;
    h->cleared = 0;
    h->tlvLen = 0;
    if (to == 0) {
        smf_free_buf(sig);
        return;
    }
    smf_send(sig, to);
}

}  // namespace

smf_err em_Lib::sendAndReceive(ose::SIGNAL** sig, ose::SIGSELECT awaited, std::uint32_t realm) {
    if (sig == nullptr || *sig == nullptr) return SMF_ERR_UNSUPPORTED;
    if (!connected()) return SMF_ERR_NO_BROKER;
    smf_hdr(*sig)->subRealm = getValidRealm(realm);
    smf_send(sig, broker_);

    ose::SIGNAL* answer = nullptr;
    {
        em_Selection sel(*this, awaited);
        const ose::SIGSELECT awaitedOnly[] = {1, awaited};
        const double start = get_systime_milliseconds();
        unsigned idle = 0;
        while (answer == nullptr && connected()) {
            const double left = kTimedPhaseMs - (get_systime_milliseconds() - start);
            if (left <= 0) break;
            ose::SIGNAL* got = nullptr;
            smf_receive_w_tmo(static_cast<ose::OSTIME>(left + 0.5), sel.get(), &got);
            if (got != nullptr && (got->sig_no == awaited || (got->sig_no == SMF_ATTACH_SIG &&
                                                              smf_sender(&got) == broker_))) {
                answer = got;
                break;
            }
            if (got != nullptr) em_dispatchOther(*this, &got);
            if (++idle % kPollEvery == 0) smf_receive_w_tmo(0, awaitedOnly, &answer);
        }

        sel.widen();
        while (answer == nullptr && connected()) {
            ose::SIGNAL* got = nullptr;
            smf_receive(sel.get(), &got);
            if (got == nullptr) break;  // the process is being ended
            if (got->sig_no == awaited ||
                (got->sig_no == SMF_ATTACH_SIG && smf_sender(&got) == broker_)) {
                answer = got;
            } else if (is_request(got->sig_no)) {
                bounce(&got);
            } else {
                em_dispatchOther(*this, &got);
            }
        }
    }

    if (answer == nullptr) return SMF_ERR_TIMEOUT;
    if (answer->sig_no == SMF_ATTACH_SIG && awaited != SMF_ATTACH_SIG) {
        handleAttachSig(answer);
        smf_free_buf(&answer);
        return SMF_ERR_NO_BROKER;
    }
    *sig = answer;
    return SMF_OK;
}
