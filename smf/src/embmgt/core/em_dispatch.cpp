// The library's dispatch map and its handlers.
#include "smf/src/embmgt/core/em_dispatch.h"

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/fragments/smf_fragments.h"

namespace {

// The context is the instance pointer that em_Lib::init registered; zero becomes null, which the
// callers check for.
em_Lib* libOf(std::uintptr_t context) {
    return reinterpret_cast<em_Lib*>(context);
}

// A management signal too short for its header is never read.
bool hasHeader(ose::SIGNAL* sig) {
    ose::SIGNAL* s = sig;
    return smf_sigsize(&s) >= SMF_HDR_SIZE;
}

// For signals that are handled as they arrive, without joining fragments. Without an instance or a
// full header it returns 0, which leaves the signal to the dispatcher's caller.
int plain(ose::SIGNAL* sig, std::uintptr_t context, bool (em_Lib::*handler)(ose::SIGNAL*)) {
    em_Lib* lib = libOf(context);
    if (lib == nullptr || !hasHeader(sig)) return 0;
    return (lib->*handler)(sig) ? 1 : 0;
}

// A request: completed first when it came in fragments. A signal completed
// from fragments is ours, so it is freed here unless the handler took it.
int request(ose::SIGNAL* sig, std::uintptr_t context, bool (em_Lib::*handler)(ose::SIGNAL*)) {
    em_Lib* lib = libOf(context);
    if (lib == nullptr) return 0;
    // The first word is the count, and a count of zero selects any signal.
    static const ose::SIGSELECT any[] = {0};
    ose::SIGNAL* whole = sig;
    // With no whole signal to handle, the answer is 1, so the dispatcher's caller does not free
    // sig.
    if (smf_receive_frags(any, &whole) != 0 || whole == nullptr) return 1;
    // A changed pointer is the only sign that fragments were joined. From then on sig must not be
    // used, only whole.
    const bool assembled = whole != sig;
    bool taken = false;
    if (hasHeader(whole)) taken = (lib->*handler)(whole);
    // The dispatcher's caller knows only the pointer it passed in, so it cannot free the joined
    // signal. That is done here, and 1 keeps the caller away from the old pointer.
    if (assembled && !taken) {
        smf_free_buf(&whole);
        return 1;
    }
    // An unfragmented signal that the handler refused, or that was too short, gives 0 and is freed
    // by the caller; one that was taken gives 1.
    return taken || assembled ? 1 : 0;
}

}  // namespace

// Goes straight to the instance without the header check in plain, so handleHuntSig gets the
// signal whatever its size. The attach and retry handlers do the same.
int em_HuntSigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    em_Lib* lib = libOf(context);
    return lib != nullptr && lib->handleHuntSig(sig) ? 1 : 0;
}
int em_AttachSigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    em_Lib* lib = libOf(context);
    return lib != nullptr && lib->handleAttachSig(sig) ? 1 : 0;
}
// Responses, replay-done and push messages go through plain, so they are not completed from
// fragments as requests are.
int em_RegRespSigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    return plain(sig, context, &em_Lib::handleRegRespSig);
}
int em_GetSigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    return request(sig, context, &em_Lib::handleGetSig);
}
int em_NextSigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    return request(sig, context, &em_Lib::handleNextSig);
}
int em_CreateSigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    return request(sig, context, &em_Lib::handleCreateSig);
}
int em_ModifySigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    return request(sig, context, &em_Lib::handleModifySig);
}
int em_DeleteSigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    return request(sig, context, &em_Lib::handleDeleteSig);
}
int em_ReplayDoneSigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    return plain(sig, context, &em_Lib::handleReplayDoneSig);
}
int em_RetryFailedRegsSigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    em_Lib* lib = libOf(context);
    return lib != nullptr && lib->retryFailedRegs(sig) ? 1 : 0;
}
int em_PushMessageSigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    return plain(sig, context, &em_Lib::handlePushMessage);
}
int em_ExternalizeSigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    return request(sig, context, &em_Lib::handleExternalizeSig);
}
int em_UpgradeSigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    return request(sig, context, &em_Lib::handleUpgradeSig);
}
int em_DowngradeSigHandler(ose::SIGNAL* sig, std::uintptr_t context) {
    return request(sig, context, &em_Lib::handleDowngradeSig);
}
// A resolve answer that nobody waits for any more is dropped.
int em_ResolveRespSigHandler(ose::SIGNAL*, std::uintptr_t) {
    // Zero leaves the freeing to the dispatcher's caller.
    return 0;
}

// em_Lib::init registers this table with em_dispMapSize as its length, so the constant must change
// along with the entries: extra ones do not compile, and missing ones leave zeroed entries without
// a handler.
const dispatch_map_s em_dispatchMap[em_dispMapSize] = {
    {SMF_HUNT_SIG, em_HuntSigHandler},
    {SMF_ATTACH_SIG, em_AttachSigHandler},
    {SMF_REG_RESP, em_RegRespSigHandler},
    {SMF_GET, em_GetSigHandler},
    {SMF_NEXT, em_NextSigHandler},
    {SMF_CREATE, em_CreateSigHandler},
    {SMF_MODIFY, em_ModifySigHandler},
    {SMF_DELETE, em_DeleteSigHandler},
    {SMF_REPLAY_DONE, em_ReplayDoneSigHandler},
    {SMF_RETRY_TIMER, em_RetryFailedRegsSigHandler},
    {SMF_APPPUSHMSG, em_PushMessageSigHandler},
    {SMF_EXTERNALIZE, em_ExternalizeSigHandler},
    {SMF_UPGRADE, em_UpgradeSigHandler},
    {SMF_DOWNGRADE, em_DowngradeSigHandler},
    {SMF_RESOLVE_RESP, em_ResolveRespSigHandler},
};
