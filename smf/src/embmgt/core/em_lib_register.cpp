// Registrations: one in flight at a time, sent in key order, refused ones
// retried after 60 seconds, everything again after a broker restart.
#include <cstring>
#include <new>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/core/em_lib.h"
#include "smf/tlvlib/tlvlib.h"

namespace {

constexpr std::uint32_t kRetrySeconds = 60;
constexpr ose::OSBUFSIZE kRetrySigSize = 12;

// Rounds up to the next multiple of four: 5 gives 8, and 8 stays 8.
std::uint32_t pad4(std::uint32_t n) {
    return (n + 3) & ~3u;
}

// ose::sender takes the address of a signal pointer, so it gets a local copy and the caller's
// pointer stays out of the call.
ose::PROCESS senderOf(ose::SIGNAL* sig) {
    ose::SIGNAL* s = sig;
    return ose::sender(&s);
}

}  // namespace

// Finds a registration by the identity of its key object, not by its value. Registrations with
// different callbacks may compare equal, so equal_range narrows the search and the pointer
// comparison picks the one meant. A null or unregistered key gives end().
em_Lib::RegMap::iterator em_Lib::findReg(const em_RegKey* key) {
    if (key == nullptr) return regs_.end();
    auto [it, end] = regs_.equal_range(const_cast<em_RegKey*>(key));
    for (; it != end; ++it)
        if (it->first == key) return it;
    return regs_.end();
}

// Removes a registration and frees its key, which regs_ owned. outstanding_ and hint_ point into
// the same keys, so they are cleared first or they would dangle. If the key was in flight and
// nothing else has been sent since, its late answer finds outstanding_ null in handleRegRespSig
// and just restarts the walk.
void em_Lib::eraseRegistration(RegMap::iterator it) {
    em_RegKey* key = it->first;
    if (key == outstanding_) outstanding_ = nullptr;
    if (key == hint_) hint_ = nullptr;
    regs_.erase(it);
    em_deleteRegKey(key);
}

// Adds a registration and, if none is in flight, sends it at once. The new key belongs to this
// method until the insert succeeds; after that regs_ owns it and eraseRegistration frees it.
smf_err em_Lib::registerRows(std::uint32_t tableIndex, em_TableCB* cb, em_TableKeys* keys,
                             em_RegType_t type, std::uint32_t subRealm, bool flag) {
    if (!validAssignedIndex(tableIndex)) return SMF_ERR_UNKNOWN_TABLE;
    const std::uint32_t masked = getMaskedSubRealm(subRealm, tableIndex);
    em_RegKey* key = em_newRegKey(masked, type, tableIndex, keys, cb, flag ? 1 : 0);
    if (key == nullptr) return SMF_ERR_NO_MEMORY;
    // Registering the same callback again under an equal key succeeds without a second entry, and
    // the existing one keeps its state. An equal key with another callback is a registration of
    // its own.
    for (auto [it, end] = regs_.equal_range(key); it != end; ++it) {
        if (it->second == cb) {
            em_deleteRegKey(key);
            return SMF_OK;
        }
    }
    key->state = EM_REG_WANTED;
    try {
        regs_.insert({key, cb});
    } catch (const std::bad_alloc&) {
        em_deleteRegKey(key);
        return SMF_ERR_NO_MEMORY;
    }
    // With one in flight, the key only has to be found by the walk later. A key sorting after the
    // outstanding one is reached anyway; one sorting before it becomes the hint. The smallest hint
    // wins: with D in flight, adding B and then A leaves A, and the walk from A comes to B too.
    if (outstanding_ != nullptr) {
        // The walk is past this place; it resumes here.
        if (*key < *outstanding_ && (hint_ == nullptr || *key < *hint_)) hint_ = key;
        return SMF_OK;
    }
    return sendRegisterSig(key);
}

// Sends one registration and makes it the outstanding one. Offline, or with another in flight, it
// does nothing and still returns SMF_OK; the key keeps its state and waits for a later walk.
smf_err em_Lib::sendRegisterSig(em_RegKey* key) {
    if (!connected() || outstanding_ != nullptr) return SMF_OK;
    const em_TableProps_t* props = tables_[key->tableIndex].props;
    // The length counts the terminating zero. It goes into the entry unpadded, while the keys
    // start at the padded offset: for "abcd" nameLen is 5, the padded text takes 8 bytes, the keys
    // start at 16 and tlvLen is 16 plus keyLen.
    const std::uint32_t nameLen = static_cast<std::uint32_t>(std::strlen(props->name)) + 1;
    const std::uint32_t keyLen = key->keysLength();
    const std::uint32_t tlvLen = 8 + pad4(nameLen) + keyLen;
    // The key's state and outstanding_ change only after this allocation, so a failure leaves the
    // key waiting and nothing marked as in flight.
    ose::SIGNAL* sig = allocOrReport(SMF_MIN_SIGSIZE + tlvLen, SMF_REGISTER);
    if (sig == nullptr) return SMF_ERR_NO_MEMORY;
    smf_Signal_t* h = smf_hdr(sig);
    h->version = SMF_VERSION;
    h->subRealm = key->subRealm;
    h->reqId = nextReqId();
    h->tableVersion = props->version;
    h->err = 0;
    h->flags = static_cast<std::uint16_t>((key->regType == 1 ? SMF_FLAG_REGTYPE1 : 0) |
                                          (key->flag != 0 ? SMF_FLAG_REGEXTRA : 0));
    h->cleared = 0;
    h->tlvLen = tlvLen;
    std::uint8_t* data = smf_tlvdata(sig);
    ose::store_be32(data, SMF_TAG_TABLENAME);
    ose::store_be32(data + 4, nameLen);
    std::memcpy(data + 8, props->name, nameLen);
    if (keyLen > 0) std::memcpy(data + 8 + pad4(nameLen), key->keys->data(), keyLen);
    // handleRegRespSig accepts only an answer with this id. It must be read before the send, which
    // gives the signal away.
    outstandingReqId_ = h->reqId;
    // The two sent states keep a first registration apart from a repeated one; the answer turns
    // them into EM_REG_DONE and EM_REG_DONE_AGAIN.
    key->state = key->state == EM_REG_WANTED ? EM_REG_SENT : EM_REG_RESENT;
    outstanding_ = key;
    ose::send(&sig, broker_);
    return SMF_OK;
}

// Continues the walk: sends the first waiting key from pos onwards and, when there is none, lets
// the replays start. It ends whatever was outstanding, so it is called when that one has been
// answered, dropped or is due for its retry.
smf_err em_Lib::sendRegisterSig(RegMap::iterator pos) {
    if (!connected()) return SMF_OK;
    // A hint overrides the caller's position, because keys added behind the walk would otherwise
    // be passed over.
    if (hint_ != nullptr) pos = regs_.lower_bound(hint_);
    // The end stands for starting over. The answer to the last key in the map therefore causes one
    // more look through the whole map before replays begin.
    if (pos == regs_.end()) pos = regs_.begin();
    // This has to be cleared before the loop, as the sendRegisterSig called there does nothing
    // while a registration is outstanding.
    outstanding_ = nullptr;
    hint_ = nullptr;
    for (auto it = pos; it != regs_.end(); ++it) {
        const std::uint32_t state = it->first->state;
        if (state == EM_REG_WANTED || state == EM_REG_AGAIN) return sendRegisterSig(it->first);
    }
    genevent(&embmgtevt_replaying_tables, name_);
    return replay();
}

// Handles the broker's answer to a registration: stores the table identifier, releases waiting
// replays and sends the next registration. It returns false on every path, which leaves the signal
// with the caller.
bool em_Lib::handleRegRespSig(ose::SIGNAL* sig) {
    const smf_Signal_t* h = smf_hdr(sig);
    if (!versionOk(sig)) return false;
    // Only the broker assigns table identifiers.
    if (broker_ == 0 || senderOf(sig) != broker_) return false;
    ose::SIGNAL* s = sig;
    const std::uint32_t room = smf_sigsize(&s) - SMF_HDR_SIZE;
    std::uint32_t statusLen = 0;
    const std::uint8_t* status = get_field(
        smf_tlvdata(sig), std::min<std::uint32_t>(h->tlvLen, room), SMF_TAG_REGSTATUS, statusLen);
    // The status is taken before the request id is compared, so an answer that matches no
    // registration updates it too. A missing or empty entry leaves the old value.
    if (status != nullptr && statusLen > 0) brokerStatus_ = status[0];

    // The registration may have been removed while in flight. The walk stopped with it, so it is
    // started again from the hint or the beginning.
    if (outstanding_ == nullptr) {
        sendRegisterSig(regs_.end());
        return false;
    }
    if (h->reqId != outstandingReqId_) {
        // An answer to another request is ignored and the outstanding one goes on waiting. It is
        // reported and counted only if it names the identifier this table already has.
        if (static_cast<int>(std::uint32_t{h->tableId}) ==
            tables_[outstanding_->tableIndex].tableId) {
            genevent(&embmgtevt_reqid_mismatch, name_, "SMF_REG_RESP", outstandingReqId_,
                     std::uint32_t{h->reqId});
            count(EM_CNT_REQID_MISMATCH);
        }
        return false;
    }
    em_RegKey* key = outstanding_;
    if (h->err != 0) {
        const std::uint8_t before = counter(EM_CNT_REG_ERROR);
        count(EM_CNT_REG_ERROR);
        // The first error is only counted. The event goes out when the counter stood at 1 to 254
        // before this one, so from the second error on, and no longer once it reads 255.
        if (before >= 1 && before <= 254) {
            genevent(&embmgtevt_regerror, name_, tableName(key->tableIndex), std::uint32_t{h->err});
        }
        // It stays in flight: nothing more is registered or replayed until the retry.
        key->state = EM_REG_REFUSED;
        scheduleTimeout();
        return false;
    }
    const std::uint32_t tableId = h->tableId;
    try {
        tableMap_[tableId] = key->tableIndex;
    } catch (const std::bad_alloc&) {
        // Without the map entry requests for the table cannot be served:
        // treat it as refused and try again later.
        key->state = EM_REG_REFUSED;
        scheduleTimeout();
        return false;
    }
    // Set after the map entry, the step that can throw, so a table has an identifier here only if
    // requests for it can be found.
    tables_[key->tableIndex].tableId = static_cast<int>(tableId);
    // A key in any other state, such as one doRegistrations has marked again in the meantime,
    // keeps it and can be sent once more.
    if (key->state == EM_REG_SENT) key->state = EM_REG_DONE;
    if (key->state == EM_REG_RESENT) key->state = EM_REG_DONE_AGAIN;
    // outstanding_ is still set, so this marks replays as ready but sends none. They start from
    // the walk below, when no registration is waiting.
    releaseReplays(key->tableIndex, h->subRealm);
    auto it = findReg(key);
    sendRegisterSig(it != regs_.end() ? std::next(it) : regs_.end());
    return false;
}

// Requests the alarm that leads to the retry. One alarm serves all refused keys, so a second call
// while it is pending does nothing. The alarm time is absolute: at second 1000 it is set for 1060.
smf_err em_Lib::scheduleTimeout() {
    if (retryPending_ != 0) return SMF_OK;
    ose::SIGNAL* sig = allocOrReport(kRetrySigSize, SMF_RETRY_TIMER);
    if (sig == nullptr) return SMF_ERR_NO_MEMORY;
    ose::TimePair now{};
    ose::rtc_get_time(&now);
    retryAlarm_ = ose::rtc_request_alarm(&sig, now.seconds + kRetrySeconds);
    retryPending_ = 1;
    return SMF_OK;
}

// Turns every refused key back into a wanted one and restarts the walk at the first of them. That
// walk also clears outstanding_, which the refusal had left set to hold everything else back.
bool em_Lib::retryFailedRegs(ose::SIGNAL*) {
    retryPending_ = 0;
    retryAlarm_ = 0;
    auto first = regs_.end();
    for (auto it = regs_.begin(); it != regs_.end(); ++it) {
        if (it->first->state != EM_REG_REFUSED) continue;
        it->first->state = EM_REG_WANTED;
        if (first == regs_.end()) first = it;
    }
    sendRegisterSig(first);
    return false;
}

// Marks every registration for sending. Those already waiting become wanted; those in flight,
// refused or done become again, which makes sendRegisterSig record them as resent.
void em_Lib::doRegistrations() {
    for (auto& [key, cb] : regs_) {
        key->state = key->state == EM_REG_WANTED || key->state == EM_REG_AGAIN ? EM_REG_WANTED
                                                                               : EM_REG_AGAIN;
    }
    // The first successful send sets outstanding_, so the calls after it return at once and those
    // keys follow one by one as answers arrive. A later key is sent here only if the ones before
    // it could not be.
    for (auto& [key, cb] : regs_) sendRegisterSig(key);
}

// Removes the one registration with an equal key and the same callback. The probe lives on the
// stack and serves only the lookup.
smf_err em_Lib::deregisterRows(std::uint32_t tableIndex, em_TableCB* cb, em_TableKeys* keys,
                               em_RegType_t type, std::uint32_t subRealm) {
    if (!validAssignedIndex(tableIndex)) return SMF_ERR_UNKNOWN_TABLE;
    const std::uint32_t masked = getMaskedSubRealm(subRealm, tableIndex);
    em_RegKey probe(masked, type, tableIndex, keys, cb, 0);
    for (auto [it, end] = regs_.equal_range(&probe); it != end; ++it) {
        if (it->second != cb) continue;
        const smf_err r = sendDeregisterSig(it->first);
        // If the signal could not be allocated, the registration stays and the caller can try
        // again.
        if (r == SMF_OK) eraseRegistration(it);
        return r;
    }
    return SMF_ERR_UNKNOWN_TABLE;
}

// Removes the callback's registrations for one table, or for all tables if tableIndex is negative.
// Unlike deregisterRows, it erases them whatever the send returns.
smf_err em_Lib::deregister(em_TableCB* cb, int tableIndex) {
    for (auto it = regs_.begin(); it != regs_.end();) {
        const bool mine =
            it->second == cb &&
            (tableIndex < 0 || it->first->tableIndex == static_cast<std::uint32_t>(tableIndex));
        if (!mine) {
            ++it;
            continue;
        }
        sendDeregisterSig(it->first);
        // The successor is taken first, because erasing invalidates the iterator.
        auto next = std::next(it);
        eraseRegistration(it);
        it = next;
    }
    return SMF_ERR_UNKNOWN_TABLE;
}

// Tells the broker that a registration is gone; removing it from regs_ is left to the caller. Keys
// that are still waiting to be sent or were refused are not registered at the broker, so for them
// there is nothing to send and the result is SMF_OK.
smf_err em_Lib::sendDeregisterSig(em_RegKey* key) {
    const std::uint32_t state = key->state;
    if (!connected() || state == EM_REG_WANTED || state == EM_REG_REFUSED || state == EM_REG_AGAIN)
        return SMF_OK;
    if (key == outstanding_) outstanding_ = nullptr;
    const std::uint32_t keyLen = key->keysLength();
    ose::SIGNAL* sig = allocOrReport(SMF_MIN_SIGSIZE + keyLen, SMF_DEREGISTER);
    if (sig == nullptr) return SMF_ERR_NO_MEMORY;
    smf_Signal_t* h = smf_hdr(sig);
    h->version = SMF_VERSION;
    h->subRealm = key->subRealm;
    h->reqId = nextReqId();
    h->tableId = static_cast<std::uint32_t>(tables_[key->tableIndex].tableId);
    h->tableVersion = tables_[key->tableIndex].props->version;
    h->err = 0;
    h->flags = static_cast<std::uint16_t>(key->regType == 1 ? SMF_FLAG_REGTYPE1 : 0);
    h->cleared = 0;
    h->tlvLen = keyLen;
    if (keyLen > 0) std::memcpy(smf_tlvdata(sig), key->keys->data(), keyLen);
    ose::send(&sig, broker_);
    return SMF_OK;
}
