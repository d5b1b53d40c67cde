// Life of a table object, its state between requests and decoding.
#include "smf/src/embmgt/framework/em_table.h"

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/core/em_lib.h"

em_Table::em_Table(em_Lib* emh, const em_TableProps_t* props, em_RegType_t regType,
                   std::uint32_t defaultSubRealm)
    : emh_(emh), props_(props), regType_(regType), defaultSubRealm_(defaultSubRealm) {
    LM_ASSERT(emh != 0);
    // The index from the library identifies this table in its registrations; the destructor hands
    // it back to deregister.
    tableIndex_ = emh_->addTable(props_);
}

em_Table::~em_Table() {
    emh_->deregister(this, static_cast<int>(tableIndex_));
    if (currentRequest_ != nullptr) smf_free_buf(&currentRequest_);
}

bool em_Table::toSignal_(smf_SignalBuffer&) {
    return false;
}
bool em_Table::fromSignal_(smf_SignalBuffer&) {
    return false;
}

smf_err em_Table::get_imp() {
    present_.clear();
    return SMF_ERR_UNSUPPORTED;
}
smf_err em_Table::next_imp() {
    present_.clear();
    return SMF_ERR_UNSUPPORTED;
}
smf_err em_Table::create_imp() {
    present_.clear();
    return SMF_ERR_UNSUPPORTED;
}
smf_err em_Table::remove_imp() {
    present_.clear();
    return SMF_ERR_UNSUPPORTED;
}
smf_err em_Table::modify_imp() {
    present_.clear();
    return SMF_ERR_UNSUPPORTED;
}
smf_err em_Table::extern_imp() {
    return SMF_OK;
}
smf_err em_Table::upgrade_imp() {
    return SMF_OK;
}
smf_err em_Table::downgrade_imp() {
    return SMF_OK;
}

// Key fields are the first numKeys bits. With two keys, bits 0 and 1 are reset and the value
// fields from bit 2 on stay present.
void em_Table::clearKeys() {
    for (unsigned i = 0; i < props_->numKeys; ++i) present_.reset(i);
    failed_.clear();
    reservedKind_ = EM_RESERVED_NONE;
}

// The reverse of clearKeys: with two keys and bits 0 and 3 present, only bit 0 remains. Absent
// keys are not added.
void em_Table::clearValues() {
    em_FieldBits keys;
    for (unsigned i = 0; i < props_->numKeys; ++i)
        if (present_.test(i)) keys.set(i);
    present_ = keys;
    failed_.clear();
    reservedKind_ = EM_RESERVED_NONE;
}

void em_Table::resetState() {
    failed_.clear();
    reservedKind_ = EM_RESERVED_NONE;
    // Only the pointer is dropped and nothing is freed, so the signal must have another owner by
    // now.
    currentRequest_ = nullptr;
    removeCleared_ = 0;
}

bool em_Table::unmarshall(ose::SIGNAL* sig) {
    present_.clear();
    failed_.clear();
    reservedKind_ = EM_RESERVED_NONE;
    smf_SignalBuffer buf(sig);
    // On failure the signal stays with the caller and currentRequest_ is unchanged, but the
    // present set was already cleared and may hold fields decoded before the error.
    if (!fromSignal_(buf)) return false;
    currentRequest_ = sig;
    return true;
}

std::uint32_t em_Table::cdb_table_version() const {
    return currentRequest_ != nullptr ? std::uint32_t{smf_hdr(currentRequest_)->tableVersion}
                                      : props_->version;
}

std::uint32_t em_Table::getSubscriberRealm() const {
    if (currentRequest_ != nullptr) return smf_hdr(currentRequest_)->subRealm;
    // The library's realm is read at each call, not stored at construction, so a later change of
    // it takes effect here.
    return defaultSubRealm_ == EM_DEFAULT_SUBREALM ? emh_->realm_ : defaultSubRealm_;
}
