// Requests from the broker: matched against the registrations and handed to
// the registered table objects, whose responses go back to the sender.
#include <algorithm>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/buffer/smf_bare_response.h"
#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/fragments/smf_fragments.h"

namespace {

ose::PROCESS senderOf(ose::SIGNAL* sig) {
    ose::SIGNAL* s = sig;
    return smf_sender(&s);
}

bool wantsResponse(const ose::SIGNAL* sig) {
    return (smf_hdr(sig)->flags & SMF_FLAG_NORESPONSE) == 0;
}

// The TLV bytes that really lie inside the signal.
std::uint32_t dataLength(ose::SIGNAL* sig) {
    ose::SIGNAL* s = sig;
    const std::uint32_t room = smf_sigsize(&s) - SMF_HDR_SIZE;
    return std::min<std::uint32_t>(smf_hdr(sig)->tlvLen, room);
}

// Turns the request into a bare error response and sends it back.
void bounce(ose::SIGNAL* sig, smf_err err, std::uint16_t extraFlags = 0) {
    // The sender is looked up first, because the next call turns this same signal into the
    // response.
    const ose::PROCESS to = senderOf(sig);
    smf_make_bare_response(sig, err);
    smf_Signal_t* h = smf_hdr(sig);
    h->flags = static_cast<std::uint16_t>(h->flags | extraFlags);
    smf_send(&sig, to);
}

// A request that wants a response is bounced with `err` and taken (true);
// one that wants none is left to the caller (false).
bool bounceIfWanted(ose::SIGNAL* sig, smf_err err, std::uint16_t extraFlags = 0) {
    if (!wantsResponse(sig)) return false;
    bounce(sig, err, extraFlags);
    return true;
}

// Copies what ties an answer to its request: realm, request id, table identifier and table
// version. The error and the flags are left as the response has them.
void copyHeader(ose::SIGNAL* response, const ose::SIGNAL* request) {
    smf_Signal_t* r = smf_hdr(response);
    const smf_Signal_t* q = smf_hdr(request);
    r->subRealm = std::uint32_t{q->subRealm};
    r->reqId = std::uint32_t{q->reqId};
    r->tableId = std::uint32_t{q->tableId};
    r->tableVersion = std::uint32_t{q->tableVersion};
}

}  // namespace

// Checks the protocol version before anything else in a signal is used. A mismatch is reported and
// counted but gets no answer, even if the sender wanted one, and the handlers then return false.
bool em_Lib::versionOk(ose::SIGNAL* sig) {
    const std::uint32_t version = smf_hdr(sig)->version;
    if (version == SMF_VERSION) return true;
    const char* signame = smf_signame(smf_hdr(sig)->sigNo);
    genevent(&embmgtevt_sig_vers_mismatch, name_, signame != nullptr ? signame : "", SMF_VERSION,
             version);
    count(EM_CNT_VERSION_MISMATCH);
    return false;
}

// Get, create, modify, delete and externalize all take the same path. The table object receives
// the whole signal and has to tell the operations apart itself.
bool em_Lib::handleGetSig(ose::SIGNAL* sig) {
    return versionOk(sig) && invokeCallbacks(sig);
}
bool em_Lib::handleCreateSig(ose::SIGNAL* sig) {
    return versionOk(sig) && invokeCallbacks(sig);
}
bool em_Lib::handleModifySig(ose::SIGNAL* sig) {
    return versionOk(sig) && invokeCallbacks(sig);
}
bool em_Lib::handleDeleteSig(ose::SIGNAL* sig) {
    return versionOk(sig) && invokeCallbacks(sig);
}
bool em_Lib::handleExternalizeSig(ose::SIGNAL* sig) {
    return versionOk(sig) && invokeCallbacks(sig);
}

// Finds the table a request is for and, if asked, builds its keys. It returns false only for an
// unknown identifier, which it counts. Keys may be null on success, as when the request has no
// data; otherwise the caller has to release them.
bool em_Lib::requestKeys(ose::SIGNAL* sig, std::uint32_t& tableIndex, em_TableKeys*& keys,
                         bool withKeys) {
    keys = nullptr;
    const auto found = tableMap_.find(smf_hdr(sig)->tableId);
    if (found == tableMap_.end()) {
        count(EM_CNT_UNKNOWN_TABLE);
        return false;
    }
    tableIndex = found->second;
    if (withKeys && dataLength(sig) > 0) {
        keys = em_TableKeys::newInstance(tables_[tableIndex].props, dataLength(sig),
                                         smf_tlvdata(sig), false);
    }
    return true;
}

// Sends a table's response, or frees it.
bool em_Lib::deliver(ose::SIGNAL* sig, ose::SIGNAL*& response, bool taken, bool push) {
    // Read now, because the response may be freed or sent before the value is last used.
    const smf_err err = smf_hdr(response)->err;
    if (!wantsResponse(sig) || err == SMF_ERR_DEFERRED) {
        // A table may answer in the request's own signal. That one is not freed here; the returned
        // taken value tells the caller about it.
        if (response != sig) smf_free_buf(&response);
        response = nullptr;
        return taken;
    }
    if (response != sig) copyHeader(response, sig);
    bool send = true;
    if (push && err == SMF_ERR_PUSHSESSION) {
        // Setting up the session may fail, so its result replaces the error in the response. The
        // response is then sent only if the request carries SMF_FLAG_PUSHPERM; otherwise it is
        // dropped.
        smf_hdr(response)->err = setupPushMessageCookie(sig);
        send = (smf_hdr(sig)->flags & SMF_FLAG_PUSHPERM) != 0;
    }
    if (send) {
        // Sending hands the signal over, so a table that answers in the request itself must also
        // report it as taken.
        smf_send(&response, senderOf(sig));
    } else if (response != sig) {
        smf_free_buf(&response);
    }
    response = nullptr;
    return taken;
}

// Offers a request to the registered objects whose keys match, in key order, until one of them
// answers or takes the signal. True means the signal is no longer the caller's.
bool em_Lib::invokeCallbacks(ose::SIGNAL* sig) {
    std::uint32_t tableIndex = 0;
    em_TableKeys* keys = nullptr;
    if (!requestKeys(sig, tableIndex, keys, true)) {
        return bounceIfWanted(sig, SMF_ERR_UNKNOWN_TABLE);
    }
    const smf_Signal_t* h = smf_hdr(sig);
    const em_RegType_t type = h->flags & SMF_FLAG_REGTYPE1;
    std::uint32_t realm = h->subRealm;
    std::uint32_t endRealm = 0xFE01;
    const em_RegKey reqKey(getMaskedSubRealm(realm, tableIndex), type, tableIndex, keys);
    // The end key has the same type and table but no keys of its own; together with the request
    // key it limits the walk to part of the map.
    const em_RegKey endKey(getMaskedSubRealm(endRealm, tableIndex), type, tableIndex, nullptr);
    if (keys != nullptr) keys->release();  // reqKey holds it

    ose::SIGNAL* response = nullptr;
    bool taken = false;
    bool called = false;
    const auto end = regs_.upper_bound(const_cast<em_RegKey*>(&endKey));
    for (auto it = regs_.lower_bound(const_cast<em_RegKey*>(&reqKey));
         it != end && response == nullptr && !taken; ++it) {
        // Being inside the range is not enough, since objects with other keys lie there too. With
        // "a" and "b" registered, a get for "b" must not reach a.
        if (!reqKey.keysMatch(*it->first)) continue;
        // Recorded before the call, because the object may take the signal and the request id with
        // it.
        if (rowProfiling_ != 0 && (h->flags & SMF_FLAG_REPLAY) != 0) recordRowStart(h->reqId);
        called = true;
        taken = (*it->second)(sig, response);
    }
    if (response != nullptr) return deliver(sig, response, taken, true);
    // An object that was called without giving a response may have taken the request to answer it
    // later, so no error is sent in its place.
    if (called) return taken;
    return bounceIfWanted(sig, SMF_ERR_NO_ROW);
}

// Finds the next row by asking the objects from the request's key onwards. Unlike invokeCallbacks
// it does not test keysMatch, as the next row may belong to an object with other keys, and it
// always looks among registrations of type 0.
bool em_Lib::handleNextSig(ose::SIGNAL* sig) {
    if (!versionOk(sig)) return false;
    std::uint32_t tableIndex = 0;
    em_TableKeys* keys = nullptr;
    if (!requestKeys(sig, tableIndex, keys, true)) {
        return bounceIfWanted(sig, SMF_ERR_UNKNOWN_TABLE);
    }
    std::uint32_t realm = smf_hdr(sig)->subRealm;
    std::uint32_t endRealm = 0xFE01;
    const em_RegKey reqKey(getMaskedSubRealm(realm, tableIndex), 0, tableIndex, keys);
    const em_RegKey endKey(getMaskedSubRealm(endRealm, tableIndex), 0, tableIndex, nullptr);
    if (keys != nullptr) keys->release();

    ose::SIGNAL* response = nullptr;
    bool taken = false;
    bool called = false;
    const auto end = regs_.upper_bound(const_cast<em_RegKey*>(&endKey));
    for (auto it = regs_.lower_bound(const_cast<em_RegKey*>(&reqKey)); it != end; ++it) {
        // No further row in the last object's range: the next object goes on.
        // The last object's 37 is kept, so that a walk past every object is
        // still answered.
        if (response != nullptr) smf_free_buf(&response);
        called = true;
        taken = (*it->second)(sig, response);
        // Only a response with SMF_ERR_NO_ROW leads on to the next object. A row, another error, a
        // taken signal or no response at all ends the walk.
        if (taken || response == nullptr || smf_hdr(response)->err != SMF_ERR_NO_ROW) break;
    }
    if (response != nullptr) return deliver(sig, response, taken, false);
    if (called) return taken;
    // Reached only if the range held no object; otherwise the last object's response was delivered
    // above.
    return bounceIfWanted(sig, SMF_ERR_NO_ROW);
}

// Hands an upgrade request to a single object and never walks on. The request's data is not read
// as keys, and errors sent from here carry SMF_FLAG_REPLAY.
bool em_Lib::handleUpgradeSig(ose::SIGNAL* sig) {
    if (!versionOk(sig)) return false;
    std::uint32_t tableIndex = 0;
    em_TableKeys* keys = nullptr;
    if (!requestKeys(sig, tableIndex, keys, false)) {
        return bounceIfWanted(sig, SMF_ERR_UNKNOWN_TABLE, SMF_FLAG_REPLAY);
    }
    std::uint32_t realm = smf_hdr(sig)->subRealm;
    const em_RegKey reqKey(getMaskedSubRealm(realm, tableIndex),
                           smf_hdr(sig)->flags & SMF_FLAG_REGTYPE1, tableIndex, nullptr);
    // One object: the first not less than the key, else the last one before it.
    em_TableCB* target = nullptr;
    auto it = regs_.lower_bound(const_cast<em_RegKey*>(&reqKey));
    // lower_bound may land on an entry that does not belong to this request, so the match is
    // checked before it is used.
    if (it != regs_.end() && reqKey.keysMatch(*it->first)) {
        target = it->second;
    } else {
        auto after = regs_.upper_bound(const_cast<em_RegKey*>(&reqKey));
        // upper_bound gives the first entry after the key, so the candidate is the one before it.
        // At begin() there is none, and std::prev would not be allowed.
        if (after != regs_.begin() && reqKey.keysMatch(*std::prev(after)->first))
            target = std::prev(after)->second;
    }
    if (target == nullptr) {
        return bounceIfWanted(sig, SMF_ERR_NO_ROW, SMF_FLAG_REPLAY);
    }
    ose::SIGNAL* response = nullptr;
    const bool taken = (*target)(sig, response);
    if (response != nullptr) return deliver(sig, response, taken, false);
    return taken;
}

// A downgrade is routed in the same way; the object sees from the signal which of the two it is.
bool em_Lib::handleDowngradeSig(ose::SIGNAL* sig) {
    return handleUpgradeSig(sig);
}

// Answers a request that a table object has kept. On success the request is freed, unless a push
// session holds on to it, and a given response is sent or freed. If no response can be allocated,
// both the result and the request go back to the caller.
smf_err em_Lib::answerRequest(ose::SIGNAL** request, ose::SIGNAL** response, smf_err result) {
    ose::SIGNAL* req = *request;
    const smf_Signal_t* h = smf_hdr(req);
    // Has to come before the request is freed, since the request id and the table identifier are
    // read from it. An unknown identifier is printed under table index 0.
    if (rowProfiling_ != 0 && (h->flags & SMF_FLAG_REPLAY) != 0) {
        const auto found = tableMap_.find(h->tableId);
        printRowDuration(h->reqId, found != tableMap_.end() ? found->second : 0, result);
    }
    bool keep = false;
    bool send = wantsResponse(req);
    if (result == SMF_ERR_PUSHSESSION) {
        // If the session cannot be set up, result becomes that error and is sent like any other.
        // If it can, the request is kept and an answer goes out only with SMF_FLAG_PUSHPERM.
        result = setupPushMessageCookie(req);
        if (result == SMF_ERR_PUSHSESSION) {
            keep = true;
            send = send && (h->flags & SMF_FLAG_PUSHPERM) != 0;
        }
    }
    smf_err r = SMF_OK;
    if (send) {
        ose::SIGNAL* rsp = response != nullptr ? *response : nullptr;
        if (rsp == nullptr) {
            rsp = smf_nalloc(SMF_MIN_SIGSIZE, SMF_RSP);
            if (rsp == nullptr) return SMF_ERR_NO_MEMORY;  // the request stays with the caller
            initHeader(rsp, req, result);
        } else {
            copyHeader(rsp, req);
            // Written again because the push setup above may have changed the result since the
            // response was filled in.
            smf_hdr(rsp)->err = result;
            *response = nullptr;
        }
        // The receiver is read from the request, so the request must still exist here.
        smf_send(&rsp, senderOf(req));
    } else if (response != nullptr && *response != nullptr) {
        // No answer is sent, but the response was handed over and is freed all the same.
        smf_free_buf(response);
    }
    // A push session keeps the request until its final message.
    if (!keep) smf_free_buf(request);
    return r;
}

// Answers with a result alone, in a response that has only a header. A null request gives
// SMF_ERR_UNSUPPORTED.
smf_err em_Lib::sendResponse(ose::SIGNAL** request, smf_err result) {
    if (request == nullptr || *request == nullptr) return SMF_ERR_UNSUPPORTED;
    return answerRequest(request, nullptr, result);
}

// Answers with a response the table has filled in, whose own error field is the result. If either
// signal is null nothing is sent or freed, so the caller still owns the other one.
smf_err em_Lib::sendResponse(ose::SIGNAL** request, ose::SIGNAL** response) {
    if (request == nullptr || *request == nullptr || response == nullptr || *response == nullptr)
        return SMF_ERR_UNSUPPORTED;
    return answerRequest(request, response, smf_hdr(*response)->err);
}
