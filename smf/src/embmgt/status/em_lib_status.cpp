// The library operations that fill the rows of its status tables.
#include <iterator>

#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/status/embmgt_status_tables.h"

namespace {

// The registrations' key for a row's key fields; none when the key bytes
// cannot be held.
bool row_key(const embmgt_regtableTable& row, em_TableKeys** keys) {
    *keys = nullptr;
    // No key bytes is a valid key, that of a registration for all rows. It leaves *keys null just
    // as a failure does, so callers must go by the return value.
    if (row.regKeys.empty()) return true;
    // At most 65535 key bytes are accepted. Longer ones fail here, and both callers report that as
    // SMF_ERR_NO_MEMORY too.
    if (row.regKeys.size() > 0xFFFF) return false;
    *keys = em_TableKeys::fromEntries(static_cast<std::uint32_t>(row.regKeys.size()),
                                      row.regKeys.data(), true);
    return *keys != nullptr;
}

// The registration's own values for every field of the row.
void fill_registration(em_Lib& lib, embmgt_regtableTable& row, const em_RegKey& reg) {
    row.set_tableIndex(reg.tableIndex);
    row.set_regType(static_cast<int>(reg.regType));
    row.set_subRealm(reg.subRealm);
    // A registration for all rows has no keys object; its row gets an empty regKeys, which row_key
    // turns back into null keys when the walk goes on.
    const std::uint8_t* k = reg.keys != nullptr ? reg.keys->data() : nullptr;
    row.set_regKeys(k != nullptr ? std::vector<std::uint8_t>(k, k + reg.keysLength())
                                 : std::vector<std::uint8_t>());
    row.set_tableName(lib.tableName(reg.tableIndex));
    row.set_regState(static_cast<int>(reg.state));
}

// Positions count from 0 at the front. With two requests queued, position 1 gives the last and
// position 2 gives null. The check also keeps std::next inside the queue, which it walks element
// by element.
const ReplayRequest_t* queued(const em_Lib::ReplayQueue& queue, std::uint32_t position) {
    if (position >= queue.size()) return nullptr;
    return *std::next(queue.begin(), static_cast<long>(position));
}

// Leaves queuePosition alone, because the request does not know its place; the callers see to that
// field.
void fill_replay(em_Lib& lib, embmgt_replayrequestsTable& row, const ReplayRequest_t& req) {
    row.set_tableName(lib.tableName(req.tableIndex));
    row.set_realm(req.realm);
    row.set_regType(static_cast<int>(req.regType));
    row.set_replayState(static_cast<int>(req.state));
}

}  // namespace

smf_err em_Lib::getStatus(em_Table* table) {
    // The cast is unchecked, so each of these operations must be called with its own table type,
    // as the tables' get_imp and next_imp do.
    auto* row = static_cast<embmgt_statusTable*>(table);
    row->set_libState(static_cast<int>(state_));
    // Without a connection the row shows 0 and not whatever broker_ still holds.
    row->set_brokerPid(connected() ? broker_ : 0);
    row->set_defaultRealm(realm_);
    // Defined for management, never filled here.
    row->present().reset(embmgt_statusTable::statusText1_field);
    row->present().reset(embmgt_statusTable::statusText2_field);
    row->set_replayQueueLength(static_cast<unsigned>(replayQueue_.size()));
    row->set_registrationCount(static_cast<unsigned>(regs_.size()));
    // The counters are 8 bits wide and wrap: after 255 the next count reads as 0, so a low value
    // does not prove that little happened.
    row->set_brokerUnavailableCount(counter(EM_CNT_BROKER_UNAVAILABLE));
    row->set_unknownTableCount(counter(EM_CNT_UNKNOWN_TABLE));
    row->set_spareCount(counter(EM_CNT_SPARE));
    row->set_allocFailureCount(counter(EM_CNT_ALLOC_FAILURE));
    row->set_dupHuntCount(counter(EM_CNT_DUP_HUNT));
    row->set_reqIdMismatchCount(counter(EM_CNT_REQID_MISMATCH));
    row->set_tableIdMismatchCount(counter(EM_CNT_TABLEID_MISMATCH));
    row->set_versionMismatchCount(counter(EM_CNT_VERSION_MISMATCH));
    row->set_regErrorCount(counter(EM_CNT_REG_ERROR));
    row->set_tableOperErrorCount(counter(EM_CNT_TABLE_OPER_ERROR));
    row->set_unmarshallErrorCount(counter(EM_CNT_UNMARSHALL_ERROR));
    return SMF_OK;
}

smf_err em_Lib::getRegEntry(em_Table* table) {
    auto* row = static_cast<embmgt_regtableTable*>(table);
    if (row->tableIndex >= tableCount_) return SMF_ERR_NO_ROW;
    em_TableKeys* keys = nullptr;
    if (!row_key(*row, &keys)) return SMF_ERR_NO_MEMORY;
    em_RegKey key(row->subRealm, static_cast<em_RegType_t>(row->regType), row->tableIndex, keys);
    // Gives up only this function's hold on the keys; key still needs them for the search below.
    if (keys != nullptr) keys->release();
    const auto it = regs_.lower_bound(&key);
    if (it == regs_.end()) return SMF_ERR_NO_ROW;
    row->set_tableName(tableName(it->first->tableIndex));
    row->set_regState(static_cast<int>(it->first->state));
    return SMF_OK;
}

smf_err em_Lib::nextRegEntry(em_Table* table) {
    auto* row = static_cast<embmgt_regtableTable*>(table);
    // A walk that starts before every registration.
    if (!row->has_tableIndex() && !row->has_regType() && !row->has_subRealm()) {
        // The first registration in map order starts the walk. Key bytes in the row are not looked
        // at here, only the other three key fields.
        if (regs_.empty()) return SMF_ERR_NO_ROW;
        fill_registration(*this, *row, *regs_.begin()->first);
        return SMF_OK;
    }
    if (row->tableIndex >= tableCount_) row->tableIndex = 0;
    em_TableKeys* keys = nullptr;
    if (!row_key(*row, &keys)) return SMF_ERR_NO_MEMORY;
    em_RegKey key(row->subRealm, static_cast<em_RegType_t>(row->regType), row->tableIndex, keys);
    if (keys != nullptr) keys->release();
    // Finds the first registration strictly after the key. As fill_registration writes every key
    // field, handing the same row in again moves on by one; after the last registration the row is
    // left as it was.
    const auto it = regs_.upper_bound(&key);
    if (it == regs_.end()) return SMF_ERR_NO_ROW;
    fill_registration(*this, *row, *it->first);
    return SMF_OK;
}

smf_err em_Lib::getReplayReq(em_Table* table) {
    auto* row = static_cast<embmgt_replayrequestsTable*>(table);
    // A position names a place and not a request: once the front of the queue is removed, the same
    // number gives the request behind it.
    const ReplayRequest_t* req = queued(replayQueue_, row->queuePosition);
    if (req == nullptr) return SMF_ERR_NO_ROW;
    fill_replay(*this, *row, *req);
    return SMF_OK;
}

smf_err em_Lib::nextReplayReq(em_Table* table) {
    auto* row = static_cast<embmgt_replayrequestsTable*>(table);
    // Adding 1 to the largest position would wrap to 0 and start the walk again from the front.
    if (row->queuePosition >= 0xFFFFFFFFu) return SMF_ERR_NO_ROW;
    const ReplayRequest_t* req = queued(replayQueue_, row->queuePosition + 1);
    if (req == nullptr) return SMF_ERR_NO_ROW;
    // The position moves only once a request is found there, so a step past the end leaves the row
    // unchanged.
    row->set_queuePosition(row->queuePosition + 1);
    fill_replay(*this, *row, *req);
    return SMF_OK;
}
