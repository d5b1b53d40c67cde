// A table object's registrations and replays: its present key fields
// select the rows.
#include <cstring>

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/framework/em_table.h"

ose::SIGNAL* em_Table::encodeMembers(bool withTableName) {
    smf_SignalBuffer buf;
    if (!toSignal_(buf)) return nullptr;
    if (withTableName) {
        const std::uint32_t len = static_cast<std::uint32_t>(std::strlen(props_->name)) + 1;
        if (!buf.putTag(SMF_TAG_TABLENAME) || !buf.put(len, props_->name)) return nullptr;
    }
    return buf.signalBuffer();
}

namespace {

// The TLV data of the members encoded in `sig` (freed here) as a new owned
// key set; `ok` false when memory ran out. None (with ok) when no field is
// present.
em_TableKeys* takeKeys(ose::SIGNAL* sig, bool& ok) {
    ok = sig != nullptr;
    if (!ok) return nullptr;
    em_TableKeys* keys = nullptr;
    if (smf_hdr(sig)->tlvLen != 0) {
        keys = em_TableKeys::fromEntries(smf_hdr(sig)->tlvLen, smf_tlvdata(sig), true);
        ok = keys != nullptr;
    }
    smf_free_buf(&sig);
    return keys;
}

}  // namespace

smf_err em_Table::registerRows() {
    clearValues();
    bool ok = false;
    em_TableKeys* keys = takeKeys(encodeMembers(false), ok);
    if (!ok) return SMF_ERR_NO_MEMORY;
    const smf_err r =
        emh_->registerRows(tableIndex_, this, keys, regType_, defaultSubRealm_, false);
    if (keys != nullptr) keys->release();  // the registration holds its own reference
    return r;
}

smf_err em_Table::deregisterRows() {
    clearValues();
    bool ok = false;
    em_TableKeys* keys = takeKeys(encodeMembers(false), ok);
    if (!ok) return SMF_ERR_NO_MEMORY;
    if (keys == nullptr) return emh_->deregister(this, -1);
    const smf_err r = emh_->deregisterRows(tableIndex_, this, keys, regType_, defaultSubRealm_);
    keys->release();
    return r;
}

smf_err em_Table::replay(ose::SIGNAL** initDone) {
    return replaySubRealm(defaultSubRealm_, initDone);
}

smf_err em_Table::replaySubRealm(std::uint32_t subRealm, ose::SIGNAL** initDone) {
    query_t query;
    ose::SIGNAL* sig = nullptr;
    if (present_.any()) {
        sig = encodeMembers(false);
        if (sig == nullptr) return SMF_ERR_NO_MEMORY;
        if (smf_hdr(sig)->tlvLen > 0xFFFF) {
            smf_free_buf(&sig);
            return SMF_ERR_NO_MEMORY;
        }
        query.length = static_cast<std::uint16_t>(smf_hdr(sig)->tlvLen);
        query.data = smf_tlvdata(sig);
    }
    // The library copies the key bytes.
    const smf_err r = emh_->replay(tableIndex_, query, initDone, regType_, subRealm);
    if (sig != nullptr) smf_free_buf(&sig);
    return r;
}
