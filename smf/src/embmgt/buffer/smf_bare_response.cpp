#include "smf/src/embmgt/buffer/smf_bare_response.h"

#include "smf/src/embmgt/buffer/smf_alloc.h"

void smf_make_bare_response(ose::SIGNAL* request, std::uint32_t err) {
    smf_Signal_t* h = smf_hdr(request);
    h->sigNo = SMF_RSP;
    h->version = SMF_VERSION;
    h->err = err;
    h->cleared = 0;
    h->tlvLen = 0;
    // The empty TLV list's end mark, where the signal has room for it.
    ose::SIGNAL* s = request;
    if (smf_sigsize(&s) > SMF_HDR_SIZE) smf_tlvdata(request)[0] = 0;
}
