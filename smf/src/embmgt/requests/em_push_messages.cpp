// Push messages: text lines a table operation started from a management
// session streams to that session's process before its final result, with
// flow control by the session's acknowledgements.
#include <algorithm>
#include <cstring>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/fragments/smf_fragments.h"
#include "smf/src/embmgt/requests/em_push_layout.h"
#include "smf/src/embmgt/requests/em_selection.h"

namespace {

// Push messages sent and not acknowledged beyond which further non-final
// ones are dropped.
constexpr std::uint32_t kMaxOutstanding = 10;
// Rounds of waiting for acknowledgements before a message is sent.
constexpr int kWaitRounds = 5;

// Length of one waiting round, by the number of unacknowledged messages. If that number does not
// change over the five rounds, 4 outstanding cost up to 250 ms of waiting and 7 up to 500 ms; from
// 9 on a round is 10 ms again.
ose::OSTIME ack_wait_ms(std::uint32_t outstanding) {
    if (outstanding <= 3) return 10;
    if (outstanding <= 5) return 50;
    if (outstanding <= 8) return 100;
    return 10;
}

// The management process a request names comes from outside: a send to an
// identity that never existed would end the library's process.
bool exists(ose::PROCESS pid) {
    return pid != 0 && ose::get_ptype(pid) != ose::OS_ILLEGAL;
}

std::uint32_t pad4(std::uint32_t n) {
    return (n + 3) & ~3u;
}

// Ends a session: no more attach for it, its signal freed, the cookie gone.
void drop_cookie(em_Lib& lib, ose::PROCESS mgmtPid) {
    if (lib.pushCookies_ == nullptr) return;
    for (auto it = lib.pushCookies_->begin(); it != lib.pushCookies_->end(); ++it) {
        if (it->mgmtPid != mgmtPid) continue;
        if (it->attachRef != 0) ose::detach(&it->attachRef);
        if (it->saved != nullptr) smf_free_buf(&it->saved);
        // Erasing invalidates the iterator, so the loop ends here. A pointer to this cookie held
        // by the caller may not be used afterwards.
        lib.pushCookies_->erase(it);
        return;
    }
}

// Waits a little for the session's acknowledgements while it has not
// answered yet or messages are outstanding, serving other signals.
void await_acks(em_Lib& lib, ose::PROCESS mgmtPid) {
    em_Selection sel(lib, SMF_APPPUSHMSG);
    for (int round = 0; round < kWaitRounds; ++round) {
        // Looked up afresh each round, since a signal served in the round before can remove the
        // cookie.
        PushMessageCookie* c = lib.findPushMessageCookie(mgmtPid);
        if (c == nullptr || (c->state != EM_PUSH_WAITING && c->outstanding == 0)) return;
        ose::SIGNAL* got = nullptr;
        smf_receive_w_tmo(ack_wait_ms(c->outstanding), sel.get(), &got);
        // A timeout uses up a round, and so does a served signal, so the loop is bounded even if
        // the session never answers.
        if (got == nullptr) continue;
        if (got->sig_no == SMF_APPPUSHMSG) {
            lib.handlePushMessage(got);
            smf_free_buf(&got);
        } else if (got->sig_no == SMF_ATTACH_SIG) {
            lib.handleAttachSig(got);
            smf_free_buf(&got);
        } else {
            em_dispatchOther(lib, &got);
        }
    }
}

// Fills a push message of `size` bytes; the text is cut to what fits.
void fill_push(ose::SIGNAL* sig, ose::OSBUFSIZE size, const PushMessageCookie& c,
               const std::string& text, smf_err result, bool final, std::uint32_t value) {
    std::memset(reinterpret_cast<std::uint8_t*>(sig) + 4, 0, size - 4);
    auto* m = reinterpret_cast<em_PushMsg_t*>(sig);
    m->version = SMF_VERSION;
    m->reqId = c.mgmtRef;
    m->result = result;
    m->final = final ? 1 : 0;
    // size must be at least 93, or this wraps to a huge unsigned number. A 99-byte message has
    // room for 6 characters.
    const std::uint32_t room = size - EM_PUSH_OVERHEAD;
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), room));
    std::uint8_t* at = m->data;
    std::string cut = text.substr(0, n);
    em_Lib::put_field(at, SMF_TAG_PUSHTEXT, n + 1, cut.c_str());
    std::uint32_t tlv = 8 + pad4(n + 1);
    // put_field adds no padding; the zeroed message supplies it. For "done" with a value, 80 + 16
    // + 12 = 108 fits in 109 bytes. With 78 characters in a 171-byte reserve message it would be
    // 180, so the value is left out.
    if (value != 0 && EM_PUSH_HDR_SIZE + tlv + EM_PUSH_VALUE_ENTRY <= size) {
        const ose::be_u32 v{value};
        em_Lib::put_field(at + tlv, SMF_TAG_VALUE, 4, &v);
        tlv += EM_PUSH_VALUE_ENTRY;
    }
    m->tlvLen = tlv;
}

}  // namespace

// Writes 8 + length bytes: tag and length as big-endian words, then the data. It neither pads nor
// checks the room at dest; both are up to the caller. Null bytes are accepted for length 0.
bool em_Lib::put_field(std::uint8_t* dest, std::uint32_t tag, std::uint32_t length,
                       const void* bytes) {
    if (dest == nullptr || (bytes == nullptr && length != 0)) return false;
    const ose::be_u32 words[2] = {ose::be_u32{tag}, ose::be_u32{length}};
    std::memcpy(dest, words, sizeof words);
    if (length != 0) std::memcpy(dest + sizeof words, bytes, length);
    return true;
}

smf_err em_Lib::initPushMessageCookie(ose::SIGNAL* request) {
    if (request == nullptr) return SMF_ERR_UNSUPPORTED;
    const smf_err rc = setupPushMessageCookie(request);
    // Here SMF_ERR_PUSHSESSION means that the cookie was set up; any other code goes back to the
    // caller as it is.
    if (rc != SMF_ERR_PUSHSESSION) return rc;
    const smf_Signal_t* req = smf_hdr(request);
    const ose::PROCESS mgmtPid = req->mgmtPid;
    if ((req->flags & SMF_FLAG_NORESPONSE) == 0 && (req->flags & SMF_FLAG_PUSHPERM) != 0) {
        if (!exists(mgmtPid)) {
            drop_cookie(*this, mgmtPid);
            return SMF_ERR_NO_SESSION;
        }
        ose::SIGNAL* ack = smf_nalloc(SMF_MIN_SIGSIZE, SMF_RSP);
        if (ack == nullptr) {
            drop_cookie(*this, mgmtPid);
            return SMF_ERR_NO_MEMORY;
        }
        initHeader(ack, request, SMF_ERR_PUSHOPENED);
        // The session knows the exchange by its own reference, not by the request's reqId. mgmtPid
        // is turned round to name the library's process.
        smf_hdr(ack)->reqId = std::uint32_t{req->mgmtRef};
        smf_hdr(ack)->mgmtPid = ose::current_process();
        ose::send(&ack, mgmtPid);
    }
    return SMF_OK;
}

smf_err em_Lib::appPushMessage(ose::PROCESS mgmtPid, const std::string& text, smf_err result,
                               std::uint32_t value) {
    if (mgmtPid == 0) return SMF_ERR_NO_SESSION;
    PushMessageCookie* c = findPushMessageCookie(mgmtPid);
    if (c == nullptr) return SMF_ERR_NO_SESSION;
    // SMF_ERR_PUSHSESSION says that more text follows; any other result, success included, is
    // final and ends the session below.
    const bool final = result != SMF_ERR_PUSHSESSION;

    if (!c->permission) {
        ++c->outstanding;
        ose::set_pri(ose::get_pri(ose::current_process()));
        c = findPushMessageCookie(mgmtPid);
        if (!final || c == nullptr) return SMF_OK;
        ose::SIGNAL* rsp = c->saved;
        // Taken out of the cookie first, so that drop_cookie does not free a signal that is sent
        // or freed here.
        c->saved = nullptr;
        if (rsp != nullptr) {
            smf_hdr(rsp)->err = result;
            const auto found = tableMap_.find(smf_hdr(rsp)->tableId);
            const em_TableProps_t* props =
                found != tableMap_.end() ? tableProps(found->second) : nullptr;
            // A table that can create or modify rows has its saved response freed instead of sent.
            // A table not found counts as one that does not write.
            const bool writes =
                props != nullptr && (em_opFlags(*props) & (EM_OP_MODIFY | EM_OP_CREATE)) != 0;
            if (!writes && broker_ != 0) {
                if (value != 0 && smf_sigsize(&rsp) >= SMF_HDR_SIZE + EM_PUSH_VALUE_ENTRY) {
                    const ose::be_u32 v{value};
                    put_field(smf_tlvdata(rsp), SMF_TAG_VALUE, 4, &v);
                    smf_hdr(rsp)->tlvLen = EM_PUSH_VALUE_ENTRY;
                }
                smf_send(&rsp, broker_);
            } else {
                smf_free_buf(&rsp);
            }
        }
        drop_cookie(*this, mgmtPid);
        return SMF_OK;
    }

    await_acks(*this, mgmtPid);
    // The wait served other signals, which can have ended the session, so the old pointer is not
    // reused.
    c = findPushMessageCookie(mgmtPid);
    if (c == nullptr) return SMF_ERR_NO_SESSION;

    // With ten outstanding a non-final message is skipped and the call can still return SMF_OK; a
    // final one is sent regardless of the count.
    if (final || c->outstanding < kMaxOutstanding) {
        ose::OSBUFSIZE size = static_cast<ose::OSBUFSIZE>(text.size() + EM_PUSH_OVERHEAD +
                                                          (value != 0 ? EM_PUSH_VALUE_ENTRY : 0));
        ose::SIGNAL* msg = text.size() < 0x10000 ? smf_nalloc(size, SMF_APPPUSHMSG) : nullptr;
        if (msg == nullptr) {
            genevent(&embmgtevt_resourcelimit, name(), 84u, "bytes", "signal memory");
            count(EM_CNT_ALLOC_FAILURE);
            result = SMF_ERR_NO_MEMORY;
            if (final && c->saved != nullptr) {
                msg = c->saved;
                c->saved = nullptr;
                // At most 93 + 78 = 171, so the text in the saved signal is cut to 78 characters.
                size = std::min<ose::OSBUFSIZE>(smf_sigsize(&msg),
                                                EM_PUSH_OVERHEAD + EM_PUSH_RESERVE_TEXT);
            }
        }
        if (msg != nullptr && !exists(mgmtPid)) smf_free_buf(&msg);
        if (msg != nullptr) {
            fill_push(msg, size, *c, text, result, final, value);
            msg->sig_no = SMF_APPPUSHMSG;
            ++c->outstanding;
            ose::send(&msg, mgmtPid);
        }
    }

    if (!final) {
        // The state was last updated while await_acks ran, so a close sent in answer to this
        // message shows on the next call.
        if (c->state == EM_PUSH_CLOSED) return SMF_ERR_NO_SESSION;
        return result == SMF_ERR_NO_MEMORY ? SMF_ERR_NO_MEMORY : SMF_OK;
    }
    drop_cookie(*this, mgmtPid);
    return SMF_OK;
}
