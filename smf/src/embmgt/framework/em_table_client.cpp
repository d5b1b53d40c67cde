// Client-side row operations: the members go to the broker as a request,
// and its answer comes back into the members.
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/framework/em_table.h"

smf_err em_Table::clientOperation(ose::SIGSELECT sigNo, std::uint32_t subRealm) {
    // Before the broker knows the table, the request names it.
    ose::SIGNAL* sig = encodeMembers(emh_->getTableId(tableIndex_) == -1);
    if (sig == nullptr) return SMF_ERR_NO_MEMORY;
    smf_hdr(sig)->sigNo = sigNo;
    smf_hdr(sig)->cleared = 0;
    if (subRealm == EM_DEFAULT_SUBREALM) subRealm = defaultSubRealm_;
    smf_err r = SMF_ERR_UNSUPPORTED;
    switch (sigNo) {
        case SMF_GET:
            r = emh_->getRow(tableIndex_, &sig, subRealm);
            break;
        case SMF_NEXT:
            r = emh_->nextRow(tableIndex_, &sig, subRealm);
            break;
        case SMF_CREATE:
            r = emh_->createRow(tableIndex_, &sig, subRealm);
            break;
        case SMF_MODIFY:
            r = emh_->modifyRow(tableIndex_, &sig, subRealm);
            break;
        case SMF_DELETE:
            r = emh_->deleteRow(tableIndex_, &sig, subRealm);
            break;
        default:
            break;
    }
    if (sig != nullptr && smf_hdr(sig)->sigNo != sigNo) {
        if (!unmarshall(sig) && r == SMF_OK) r = SMF_ERR_DECODE;
        currentRequest_ = nullptr;
    }
    // The answer, or the request that never left.
    if (sig != nullptr) smf_free_buf(&sig);
    return r;
}

smf_err em_Table::get(std::uint32_t subRealm) {
    return clientOperation(SMF_GET, subRealm);
}
smf_err em_Table::next(std::uint32_t subRealm) {
    return clientOperation(SMF_NEXT, subRealm);
}
smf_err em_Table::create(std::uint32_t subRealm) {
    return clientOperation(SMF_CREATE, subRealm);
}
smf_err em_Table::modify(std::uint32_t subRealm) {
    return clientOperation(SMF_MODIFY, subRealm);
}
smf_err em_Table::remove(std::uint32_t subRealm) {
    return clientOperation(SMF_DELETE, subRealm);
}
