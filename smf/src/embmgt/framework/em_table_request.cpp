// The request entry: decoding a request into the members, the operation it
// names, and the response with the members and the reserved entries.
#include <cstring>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/buffer/smf_bare_response.h"
#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/framework/em_table.h"
#include "smf/src/embmgt/framework/em_timestamp.h"

// Serves one request: its entries fill the members, the operation named by its signal number works
// on them, and they are encoded again as the response. The reserved state starts cleared, is
// filled on the way and is read by makeResponse(), so resetState() has to come last. The result
// tells who has the request: true when it was kept, already answered or turned into the response,
// false when the caller must still free it.
bool em_Table::operator()(ose::SIGNAL* request, ose::SIGNAL*& response) {
    response = nullptr;
    smf_err result = SMF_OK;
    bool withData = true;
    timestamp_ = 0;
    present_.clear();
    failed_.clear();
    reservedKind_ = EM_RESERVED_NONE;
    const ose::SIGSELECT sigNo = smf_hdr(request)->sigNo;

    if (!unmarshall(request)) {
        genevent(&embmgtevt_unmarshall_err, emh_->name(), sigNo, props_->name);
        emh_->count(EM_CNT_UNMARSHALL_ERROR);
        // Members that were only partly decoded must not go out, so the answer is the bare header.
        withData = false;
        result = SMF_ERR_DECODE;
    } else {
        switch (sigNo) {
            case SMF_GET:
                result = get_imp();
                break;
            case SMF_NEXT:
                result = next_imp();
                break;
            case SMF_CREATE:
                result = create_imp();
                break;
            case SMF_MODIFY:
                result = modify_imp();
                break;
            case SMF_DELETE:
                result = remove_imp();
                break;
            case SMF_EXTERNALIZE:
                result = extern_imp();
                break;
            case SMF_DOWNGRADE:
                result = downgrade_imp();
                break;
            case SMF_UPGRADE: {
                // Upgrade leaves early because its response also gets the replay flag. The
                // response is null for a deferred result or when none is wanted.
                result = upgrade_imp();
                const bool taken = makeResponse(result, withData, request, response);
                if (response != nullptr)
                    smf_hdr(response)->flags = smf_hdr(response)->flags | SMF_FLAG_REPLAY;
                resetState();
                return taken;
            }
            default:
                withData = false;
                result = SMF_ERR_UNSUPPORTED;
                break;
        }
    }
    // A time stamp set by the operation itself is kept. After an error it is not filled in here.
    if ((sigNo == SMF_GET || sigNo == SMF_NEXT) && result == SMF_OK && timestamp_ == 0) {
        timestamp_ = em_rowTimestamp(ose::get_ticks(), emh_->tickLength_);
    }
    if (emh_->rowProfiling_ != 0) {
        emh_->printRowDuration(smf_hdr(request)->reqId, tableIndex_, result);
    }
    const bool taken = makeResponse(result, withData, request, response);
    resetState();
    return taken;
}

// Writes the row's fields first, then the reserved entries. Null means that something did not fit
// or no signal was available, and nothing is sent in part.
ose::SIGNAL* em_Table::encodeResponse(smf_err& result) {
    smf_SignalBuffer buf;
    if (!toSignal_(buf) || !reservedToSignal(buf, result)) return nullptr;
    ose::SIGNAL* sig = buf.signalBuffer();
    if (sig == nullptr) return nullptr;
    smf_Signal_t* h = smf_hdr(sig);
    h->sigNo = SMF_RSP;
    h->version = SMF_VERSION;
    h->err = result;
    h->cleared = 0;
    return sig;
}

// `result` may change here: it becomes SMF_ERR_NO_MEMORY when the encoding fails.
bool em_Table::makeResponse(smf_err& result, bool withData, ose::SIGNAL* request,
                            ose::SIGNAL*& response) {
    // A deferred answer: taken when the operation took the request over or
    // already answered it.
    if (result == SMF_ERR_DEFERRED) return currentRequest_ != request;
    const smf_Signal_t* req = smf_hdr(request);
    // Nobody waits for an answer, so an error leaves just an event and a count.
    if ((req->flags & SMF_FLAG_NORESPONSE) != 0) {
        if (result != SMF_OK) {
            genevent(&embmgtevt_table_oper_err, emh_->name(), result, std::uint32_t{req->sigNo},
                     props_->name);
            emh_->count(EM_CNT_TABLE_OPER_ERROR);
        }
        return false;
    }
    if (withData) {
        response = encodeResponse(result);
        if (response == nullptr) {
            // The members could not be encoded; the answer must not claim success.
            ose::SIGNAL* probe = smf_nalloc(160, SMF_RSP);
            // The probe tells a general shortage from a failure of this one encoding; the event is
            // raised for the shortage alone.
            if (probe != nullptr) {
                smf_free_buf(&probe);
            } else {
                genevent(&embmgtevt_resourcelimit, emh_->name(), 80, "+bytes", "signal memory");
            }
            result = SMF_ERR_NO_MEMORY;
        }
    }
    // Going on from here covers both a missing row and a failed encoding, and takes no second
    // signal.
    if (response != nullptr) return false;
    // The request itself becomes the bare response.
    smf_make_bare_response(request, result);
    response = request;
    return true;
}

bool em_Table::reservedToSignal(smf_SignalBuffer& buf, smf_err& result) {
    static const char kNoTexts[3] = {0, 0, 0};
    if (reservedKind_ == EM_RESERVED_QUESTION && result == SMF_ERR_QUESTION) {
        // The three zero bytes are empty texts, which with the 8-byte record make 11 bytes of
        // content. A question left over under another result is not sent.
        if (!buf.putTag(SMF_TAG_QUESTION) || !buf.put(sizeof qprops_, &qprops_, 3, kNoTexts))
            return false;
    }
    if (reservedKind_ == EM_RESERVED_VALUE) {
        if (!buf.putTag(SMF_TAG_VALUE) || !buf.put(unsigned{qprops_.questionId})) return false;
    }
    if (reservedKind_ == EM_RESERVED_PASSWORD && result == SMF_ERR_QUESTION) {
        // Empty answer, empty second text, the prompt.
        char texts[2 + 47] = {0, 0};
        // The + 1 copies the closing zero, so the prompt may have at most 46 characters.
        std::memcpy(texts + 2, EM_PASSWORD_PROMPT, std::strlen(EM_PASSWORD_PROMPT) + 1);
        if (!buf.putTag(SMF_TAG_QUESTION) ||
            !buf.put(sizeof qprops_, &qprops_, sizeof texts, texts))
            return false;
    }
    // Goes by field index, not by the order of failure: 7, 2, 4 are written as 2, 4, 7.
    for (unsigned i = 0; i < em_FieldBits::SIZE; ++i) {
        if (!failed_.test(i)) continue;
        if (!buf.putTag(SMF_TAG_FAILEDFIELD) || !buf.put(i)) return false;
    }
    // Zero means no time stamp and drops both entries, so they appear together or not at all.
    if (timestamp_ != 0) {
        const unsigned since = ose::get_ticks() - emh_->startTicks_;
        if (!buf.putTag(SMF_TAG_TICKS) || !buf.put(since)) return false;
        if (!buf.putTag(SMF_TAG_TIMESTAMP) || !buf.put(static_cast<unsigned long long>(timestamp_)))
            return false;
    }
    return true;
}
