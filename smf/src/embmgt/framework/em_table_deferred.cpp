// Deferred answers: an operation that returned 3 and kept the request
// answers it later through the library.
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/framework/em_table.h"
#include "smf/src/embmgt/framework/em_timestamp.h"

// Builds the late answer to a kept request from the table's current members and hands both to the
// library. One overload takes a request the caller holds, the other the one still in
// currentRequest_. The row's values must be set before either call. A successful get or next is
// stamped with the given ticks, or with the current ones when `ticks` is 0.
smf_err em_Table::sendResponse(ose::SIGNAL** request, smf_err result, ose::OSTICK ticks) {
    if (request == nullptr || *request == nullptr) return SMF_ERR_UNSUPPORTED;
    const ose::SIGSELECT sigNo = smf_hdr(*request)->sigNo;
    if (result == SMF_OK && (sigNo == SMF_GET || sigNo == SMF_NEXT)) {
        timestamp_ = em_rowTimestamp(ticks != 0 ? ticks : ose::get_ticks(), emh_->tickLength_);
    }
    ose::SIGNAL* response = encodeResponse(result);
    present_.clear();
    failed_.clear();
    reservedKind_ = EM_RESERVED_NONE;
    if (response == nullptr) return SMF_ERR_NO_MEMORY;
    return emh_->sendResponse(request, &response);
}

smf_err em_Table::sendResponse(smf_err result, ose::OSTICK ticks) {
    if (currentRequest_ == nullptr) return SMF_ERR_UNSUPPORTED;
    const ose::SIGSELECT sigNo = smf_hdr(currentRequest_)->sigNo;
    if (result == SMF_OK && (sigNo == SMF_GET || sigNo == SMF_NEXT)) {
        timestamp_ = em_rowTimestamp(ticks != 0 ? ticks : ose::get_ticks(), emh_->tickLength_);
    }
    ose::SIGNAL* response = encodeResponse(result);
    // Tested before takeRequest(), so a failed encoding leaves the request with the table.
    if (response == nullptr) return SMF_ERR_NO_MEMORY;
    // Answered: the table no longer holds the request.
    ose::SIGNAL* request = takeRequest();
    return emh_->sendResponse(&request, &response);
}
