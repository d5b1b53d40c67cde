/*
 * Builds the answer to a management request in a new signal and leaves the request with the
 * caller; one overload also appends a non-zero value through put_field.
 */
#include <cstring>

#include "smf/tlvlib/tlvlib.h"

ose::SIGNAL* make_smf_rsp(const ose::SIGNAL* request, std::uint32_t err) {
    ose::SIGNAL* rsp = ose::alloc(SMF_MIN_SIGSIZE, SMF_RSP);
    const smf_Signal_t* req = smf_hdr(request);
    smf_Signal_t* h = smf_hdr(rsp);
    h->version = req->version;
    // Starts behind the version just stored at byte 4 and ends where tlvLen begins, at 72.
    std::memset(reinterpret_cast<std::uint8_t*>(rsp) + 8, 0, 72 - 8);
    h->subRealm = req->subRealm;
    h->reqId = req->reqId;
    h->tableId = req->tableId;
    h->tableVersion = req->tableVersion;
    h->flags = SMF_FLAG_NORESPONSE;
    h->err = err;
    h->tlvLen = 0;
    smf_tlvdata(rsp)[0] = 0;
    return rsp;
}

ose::SIGNAL* make_smf_rsp(const ose::SIGNAL* request, std::uint32_t err, unsigned value) {
    ose::SIGNAL* rsp = make_smf_rsp(request, err);
    if (value == 0) return rsp;
    ose::be_u32 word = static_cast<std::uint32_t>(value);
    // put_field may move or free rsp, so only its result counts from here.
    return put_field(rsp, SMF_TAG_VALUE, &word, sizeof word);
}
