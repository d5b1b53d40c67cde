// A table's operations on rows that the broker holds, and purging a realm's
// stored data: each one exchange with the broker.
#include <cstring>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/core/em_lib.h"

namespace {

// A purge request ends before the tlvLen word: it carries no data.
constexpr ose::OSBUFSIZE kPurgeSize = offsetof(smf_Signal_t, tlvLen);

// The answer's result; an answer too short to hold one does not decode.
smf_err answer_err(ose::SIGNAL** answer) {
    // err starts at byte 32, so an answer under 36 bytes is refused before the field is read.
    if (smf_sigsize(answer) < offsetof(smf_Signal_t, err) + 4) return SMF_ERR_DECODE;
    return smf_hdr(*answer)->err;
}

// Common path of the five row operations. They differ in the signal number the caller has already
// put in *sig, which is not checked here, and in whether a null *sig is accepted. After a
// successful exchange *sig holds the broker's answer, which the caller frees; the refusals up to
// the size check leave a passed signal with the caller.
smf_err client_operation(em_Lib& lib, std::uint32_t tableIndex, ose::SIGNAL** sig,
                         std::uint32_t realm, bool makeNext) {
    if (!lib.connected()) {
        lib.count(EM_CNT_BROKER_UNAVAILABLE);
        return SMF_ERR_NO_BROKER;
    }
    if (!lib.validAssignedIndex(tableIndex)) return SMF_ERR_UNKNOWN_TABLE;
    if (sig == nullptr) return SMF_ERR_UNSUPPORTED;
    if (*sig == nullptr) {
        if (!makeNext) return SMF_ERR_UNSUPPORTED;
        *sig = smf_nalloc(SMF_MIN_SIGSIZE, SMF_NEXT);
        if (*sig == nullptr) {
            lib.count(EM_CNT_ALLOC_FAILURE);
            return SMF_ERR_NO_MEMORY;
        }
        // The first four bytes are the signal number and must survive. The zeroed rest means
        // tlvLen 0, which asks for the first row.
        std::memset(reinterpret_cast<std::uint8_t*>(*sig) + 4, 0, SMF_MIN_SIGSIZE - 4);
    }
    // The header is written in place below, so a shorter signal would be written past its end.
    if (smf_sigsize(sig) < SMF_HDR_SIZE) return SMF_ERR_UNSUPPORTED;
    smf_Signal_t* h = smf_hdr(*sig);
    h->version = SMF_VERSION;
    // The caller knows the table by its local index, the broker by the id it assigned at
    // registration, so whatever the caller had in these fields is overwritten.
    h->tableId = static_cast<std::uint32_t>(lib.getTableId(tableIndex));
    h->tableVersion = lib.tableProps(tableIndex)->version;
    h->cleared = 0;
    const smf_err rc = lib.sendAndReceive(sig, SMF_RSP, realm);
    if (rc != SMF_OK) return rc;
    return answer_err(sig);
}

}  // namespace

smf_err em_Lib::getRow(std::uint32_t tableIndex, ose::SIGNAL** sig, std::uint32_t realm) {
    return client_operation(*this, tableIndex, sig, realm, false);
}

smf_err em_Lib::nextRow(std::uint32_t tableIndex, ose::SIGNAL** sig, std::uint32_t realm) {
    return client_operation(*this, tableIndex, sig, realm, true);
}

smf_err em_Lib::createRow(std::uint32_t tableIndex, ose::SIGNAL** sig, std::uint32_t realm) {
    return client_operation(*this, tableIndex, sig, realm, false);
}

smf_err em_Lib::modifyRow(std::uint32_t tableIndex, ose::SIGNAL** sig, std::uint32_t realm) {
    return client_operation(*this, tableIndex, sig, realm, false);
}

smf_err em_Lib::deleteRow(std::uint32_t tableIndex, ose::SIGNAL** sig, std::uint32_t realm) {
    return client_operation(*this, tableIndex, sig, realm, false);
}

smf_err em_Lib::purge(std::uint32_t realm) {
    if (!connected()) {
        count(EM_CNT_BROKER_UNAVAILABLE);
        return SMF_ERR_NO_BROKER;
    }
    ose::SIGNAL* sig = smf_nalloc(kPurgeSize, SMF_PURGE);
    if (sig == nullptr) {
        genevent(&embmgtevt_resourcelimit, name(), unsigned{kPurgeSize}, "bytes", "signal memory");
        count(EM_CNT_ALLOC_FAILURE);
        return SMF_ERR_NO_MEMORY;
    }
    // kPurgeSize is 72, so 68 bytes are cleared, and tableId and tableVersion stay 0: a purge
    // concerns a realm, not a table.
    std::memset(reinterpret_cast<std::uint8_t*>(sig) + 4, 0, kPurgeSize - 4);
    smf_Signal_t* h = smf_hdr(sig);
    h->version = SMF_VERSION;
    h->subRealm = realm;
    h->reqId = nextReqId();
    const smf_err rc = sendAndReceive(&sig, SMF_RSP, realm);
    if (rc != SMF_OK) return rc;
    // The result is read out before the answer is freed.
    const smf_err err = answer_err(&sig);
    smf_free_buf(&sig);
    return err;
}
