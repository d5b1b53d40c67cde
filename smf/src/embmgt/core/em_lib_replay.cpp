// The replay queue: one replay in flight, from the front, and only when no
// registration is; init-done signals in the order the replays were asked for.
#include <cstring>
#include <new>

#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/units.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/core/em_lib.h"

namespace {

ose::PROCESS senderOf(ose::SIGNAL* sig) {
    ose::SIGNAL* s = sig;
    return ose::sender(&s);
}

}  // namespace

// Looks for a queued request with the same table, type, realm and key bytes that has not been sent
// yet. A request without keys is never a duplicate, and replays already sent or finished do not
// count, so asking again after the send gives a new replay.
bool em_Lib::isDuplicateReplayRequest(std::uint32_t tableIndex, em_RegType_t type,
                                      std::uint32_t realm, const query_t& query) const {
    if (query.length == 0 || query.data == nullptr) return false;
    for (const ReplayRequest_t* rr : replayQueue_) {
        if (rr->tableIndex != tableIndex || rr->regType != type || rr->realm != realm) continue;
        if (rr->state == EM_REPLAY_SENT || rr->state == EM_REPLAY_FINISHED) continue;
        if (rr->keyLength == query.length && std::memcmp(rr->keys, query.data, query.length) == 0)
            return true;
    }
    return false;
}

// Queues a request with its own copy of the query's keys, so the caller's buffer need not outlive
// the call. The queue owns both blocks and finishReplay frees them. On failure everything
// allocated so far is freed and nothing is queued.
ReplayRequest_t* em_Lib::newReplayRequest(std::uint32_t tableIndex, std::uint32_t realm,
                                          em_RegType_t type, const query_t& query) {
    // lm::malloc returns raw memory, so the assignment below has to give every field its value.
    auto* rr = static_cast<ReplayRequest_t*>(lm::malloc(sizeof(ReplayRequest_t)));
    if (rr == nullptr) return nullptr;
    *rr = ReplayRequest_t{tableIndex, realm, type, EM_REPLAY_WAITING, nullptr, 0, nullptr, 0, 0};
    if (query.length > 0 && query.data != nullptr) {
        rr->keys = static_cast<std::uint8_t*>(lm::malloc(query.length));
        if (rr->keys == nullptr) {
            lm::free(rr);
            return nullptr;
        }
        std::memcpy(rr->keys, query.data, query.length);
        rr->keyLength = query.length;
    }
    // If the queue cannot grow, nobody else knows the two blocks, so they are freed here.
    try {
        replayQueue_.push_back(rr);
    } catch (const std::bad_alloc&) {
        lm::free(rr->keys);
        lm::free(rr);
        return nullptr;
    }
    return rr;
}

// Queues a replay of one table. The init-done signal is taken over, and the caller's pointer
// cleared, only once the request is queued; on an earlier error it still belongs to the caller.
smf_err em_Lib::replay(std::uint32_t tableIndex, query_t query, ose::SIGNAL** initDone,
                       em_RegType_t type, std::uint32_t realm) {
    if (!validAssignedIndex(tableIndex)) return SMF_ERR_UNKNOWN_TABLE;
    realm = getValidRealm(realm);
    const bool hasInitDone = initDone != nullptr && *initDone != nullptr;
    const bool duplicate = isDuplicateReplayRequest(tableIndex, type, realm, query);
    // Without an init-done signal nobody waits for this request, and the one already queued will
    // bring the same rows.
    if (duplicate && !hasInitDone) return SMF_OK;
    ReplayRequest_t* rr = newReplayRequest(tableIndex, realm, type, query);
    if (rr == nullptr) return SMF_ERR_NO_MEMORY;
    // A duplicate is never sent itself; it stays in the queue for its init-done signal. A table
    // without an identifier has to wait until releaseReplays makes the request ready.
    rr->state = duplicate                           ? EM_REPLAY_DUPLICATE
                : tables_[tableIndex].tableId != -1 ? EM_REPLAY_READY
                                                    : EM_REPLAY_WAITING;
    if (hasInitDone) {
        rr->initDone = *initDone;
        *initDone = nullptr;
    }
    // The request is in the queue by now, so an error returned from here does not withdraw it.
    return replay();
}

// Queues a replay without keys for each registration, in key order. The init-done signal hangs on
// the last one; since requests leave the queue from the front, it goes out after all the others
// are finished.
smf_err em_Lib::replayAll(ose::SIGNAL** initDone) {
    ReplayRequest_t* last = nullptr;
    for (auto& [key, cb] : regs_) {
        // The realm the table object serves; a plain callback serves the default.
        auto* table = dynamic_cast<em_Table*>(cb);
        const std::uint32_t realm = table != nullptr ? table->getSubscriberRealm() : realm_;
        ReplayRequest_t* rr = newReplayRequest(key->tableIndex, realm, key->regType, query_t{});
        // Requests queued before the failure stay in the queue, and the init-done signal remains
        // with the caller.
        if (rr == nullptr) return SMF_ERR_NO_MEMORY;
        rr->state = tables_[key->tableIndex].tableId != -1 ? EM_REPLAY_READY : EM_REPLAY_WAITING;
        last = rr;
    }
    if (initDone != nullptr && *initDone != nullptr) {
        // With no registrations there is nothing to wait for, so the signal goes to the current
        // process at once.
        if (last != nullptr) {
            last->initDone = *initDone;
            *initDone = nullptr;
        } else {
            ose::send(initDone, ose::current_process());
        }
    }
    return replay();
}

// Sends the request at the front if it can go now. It may be called at any time: offline, during a
// registration or with a replay in flight it does nothing and returns SMF_OK.
smf_err em_Lib::replay() {
    if (!connected() || outstanding_ != nullptr) return SMF_OK;
    if (replayQueue_.empty()) {
        genevent(&embmgtevt_replay_done, name_);
        return SMF_OK;
    }
    ReplayRequest_t* rr = replayQueue_.front();
    const TableEntry& table = tables_[rr->tableIndex];
    // Only the front counts. If it is already sent, this keeps a second replay from starting; if
    // it still waits for its table, ready requests behind it wait as well.
    if (rr->state != EM_REPLAY_READY || table.tableId == -1) return SMF_OK;
    ose::SIGNAL* sig = allocOrReport(SMF_MIN_SIGSIZE + rr->keyLength, SMF_REPLAY);
    if (sig == nullptr) return SMF_ERR_NO_MEMORY;
    smf_Signal_t* h = smf_hdr(sig);
    // Replay signals carry a version constant of their own, not the SMF_VERSION used for
    // registering and deregistering.
    h->version = SMF_REPLAY_VERSION;
    h->subRealm = rr->realm;
    h->reqId = nextReqId();
    h->tableId = static_cast<std::uint32_t>(table.tableId);
    h->tableVersion = table.props->version;
    h->cleared = 0;
    h->flags = static_cast<std::uint16_t>(rr->regType == 1 ? SMF_FLAG_REGTYPE1 : 0);
    h->tlvLen = rr->keyLength;
    if (rr->keyLength > 0) std::memcpy(smf_tlvdata(sig), rr->keys, rr->keyLength);
    // Set only after the allocation, so a request that got no signal stays ready and the next call
    // tries it again.
    rr->state = EM_REPLAY_SENT;
    if (tableProfiling_ != 0) {
        const em_TimeVal now = em_now();
        rr->sentSec = now.sec;
        rr->sentUsec = now.usec;
    }
    ose::send(&sig, broker_);
    return SMF_OK;
}

// Makes the waiting replays of a table ready once a registration for it is accepted. The realm
// comes from the broker's answer: its second lowest byte is the realm, its lowest the subrealm, so
// 0x0203 is realm 2 and subrealm 3.
void em_Lib::releaseReplays(std::uint32_t tableIndex, std::uint32_t realm) {
    const std::uint8_t scope = em_realmScope(*tables_[tableIndex].props);
    const std::uint8_t realmByte = static_cast<std::uint8_t>(realm >> 8);
    const std::uint8_t subByte = static_cast<std::uint8_t>(realm);
    // The table's scope decides which bytes count. With EM_REALM_BOTH both must be the any value;
    // if only one is, the masked comparison below decides. A wildcard registration releases the
    // table's requests for every realm.
    const bool wildcard =
        scope == EM_REALM_NONE || (scope == EM_REALM_ONLY && realmByte == EM_ANY_REALM) ||
        (scope == EM_REALM_BOTH && realmByte == EM_ANY_REALM && subByte == EM_ANY_SUBREALM) ||
        (scope == EM_SUBREALM_ONLY && subByte == EM_ANY_SUBREALM);
    for (ReplayRequest_t* rr : replayQueue_) {
        if (rr->tableIndex != tableIndex || rr->state != EM_REPLAY_WAITING) continue;
        std::uint32_t r = rr->realm;
        if (wildcard || getMaskedSubRealm(r, tableIndex) == realm) rr->state = EM_REPLAY_READY;
    }
    replay();
}

// Ends a request: sends its init-done signal to the current process, frees it and returns the
// iterator after it. The event reads the request's table, so it must come before the free.
em_Lib::ReplayQueue::iterator em_Lib::finishReplay(ReplayQueue::iterator it) {
    ReplayRequest_t* rr = *it;
    if (rr->initDone != nullptr) {
        ose::send(&rr->initDone, ose::current_process());
        genevent(&embmgtevt_init_done_sig_sent, name_, tableName(rr->tableIndex));
    }
    lm::free(rr->keys);
    lm::free(rr);
    return replayQueue_.erase(it);
}

// Ends the replay the broker reports as done and starts the next. The signal names a table and no
// single request, so every sent or duplicate request of that table counts as done.
bool em_Lib::handleReplayDoneSig(ose::SIGNAL* sig) {
    const smf_Signal_t* h = smf_hdr(sig);
    if (!versionOk(sig)) return false;
    if (broker_ == 0 || senderOf(sig) != broker_) return false;
    const auto found = tableMap_.find(h->tableId);
    // An unknown identifier is reported and counted, and the queue is left as it was.
    if (found == tableMap_.end()) {
        genevent(&embmgtevt_tableid_mismatch, name_, std::uint32_t{h->tableId}, "SMF_REPLAY_DONE");
        count(EM_CNT_TABLEID_MISMATCH);
        return false;
    }
    const std::uint32_t tableIndex = found->second;
    bool front = true;  // every request before this one was removed
    for (auto it = replayQueue_.begin(); it != replayQueue_.end();) {
        ReplayRequest_t* rr = *it;
        const bool done = rr->tableIndex == tableIndex &&
                          (rr->state == EM_REPLAY_SENT || rr->state == EM_REPLAY_DUPLICATE);
        if (done) {
            // Only a request that was really sent has a start time; duplicates are left out.
            if (tableProfiling_ != 0 && rr->state == EM_REPLAY_SENT) {
                const em_TimeVal start{rr->sentSec, rr->sentUsec}, end = em_now();
                em_TimeVal d{};
                embmgt_TimeDiff(&start, &end, &d);
                genevent(&embmgtevt_table_replay_duration, name_, tableName(tableIndex), 'S', d.sec,
                         d.usec);
            }
            if (front) {
                it = finishReplay(it);
                continue;
            }
            // Something ahead is still open, so this one is only marked, which keeps the init-done
            // signals in order. Take A sent, B ready and C a duplicate of B, all of one table: A's
            // done signal removes A and marks C finished, then B is sent. B's done signal removes
            // B and, now at the front, C.
            rr->state = EM_REPLAY_FINISHED;
        } else if (rr->state == EM_REPLAY_FINISHED && front) {
            it = finishReplay(it);
            continue;
        } else {
            front = false;
        }
        ++it;
    }
    // Sends the new front, or reports that all replays are done if the queue is empty.
    replay();
    return false;
}
