// Management requests of users relayed to the library that owns the row, and
// the push messages that library sends back while it works. The broker is
// the management session of every request it relays: push messages come to
// it, it acknowledges them and hands their text to the user with the answer.
#include <algorithm>
#include <cstring>
#include <map>

#include "peers/mgmt_broker/broker_process.h"
#include "peers/mgmt_broker/mgmt_client.h"
#include "smf/src/embmgt/framework/smf_err.h"
#include "smf/src/embmgt/requests/em_push_layout.h"

namespace broker {

namespace {

// A table that goes silent this long after the last sign of life is given up.
constexpr ose::OSTICK kSilenceMs = 60000;
// Text lines kept per request; a table that pushes more loses the rest.
constexpr std::size_t kMaxPushed = 10000;
// Answers to users travel in one signal; the largest the broker's pool has.
constexpr std::size_t kMaxReply = std::size_t{1} << 20;

// A range test, so it rests on the row operations having signal numbers from SMF_GET up to
// SMF_DELETE.
bool row_request(ose::SIGSELECT op) {
    return op >= SMF_GET && op <= SMF_DELETE;
}

// The operations whose success is written to the store; get and next leave it alone.
bool changes_rows(ose::SIGSELECT op) {
    return op == SMF_CREATE || op == SMF_MODIFY || op == SMF_DELETE;
}

void send_whole(const Bytes& image, ose::PROCESS to) {
    // The image begins with its signal number in big-endian form, which alloc needs as a plain
    // number, so an image must have at least those four bytes. After send the signal belongs to
    // the receiver.
    ose::SIGNAL* sig =
        ose::alloc(static_cast<ose::OSBUFSIZE>(image.size()), ose::load_be32(image.data()));
    std::memcpy(sig, image.data(), image.size());
    ose::send(&sig, to);
}

}  // namespace

void BrokerProcess::onTablesRequest(const Message& m) {
    const auto v = smf_view(m.data, m.size);
    if (!v) return reject(m, "shorter than its header and TLV data");
    // Sorted as a copy, because the order of regs_ is the order of registration, which ownersFor
    // falls back on for equal keys.
    std::vector<Registration> regs = regs_;
    std::stable_sort(regs.begin(), regs.end(), [](const Registration& a, const Registration& b) {
        return a.table != b.table ? a.table < b.table : a.owner < b.owner;
    });
    Fields tlv;
    std::map<std::uint32_t, std::uint32_t> stored;
    for (const Registration& r : regs) {
        // Rows are counted once per table and the count is reused: three registrations of one
        // table cost one read of the store.
        if (stored.count(r.table) == 0) {
            stored[r.table] = static_cast<std::uint32_t>(context_->store().rows(r.table).size());
        }
        // Five big-endian words, then table name and owner name, each ended by a NUL. With the
        // names "ab" and "x" the field is 20 + 3 + 2 = 25 bytes long.
        Bytes c(20, 0);
        ose::store_be32(c.data(), r.table);
        ose::store_be32(c.data() + 4, r.owner);
        ose::store_be32(c.data() + 8, r.sub_realm);
        ose::store_be32(c.data() + 12, r.type1 ? 1 : 0);
        ose::store_be32(c.data() + 16, stored[r.table]);
        c.insert(c.end(), r.table_name.begin(), r.table_name.end());
        c.push_back(0);
        c.insert(c.end(), r.owner_name.begin(), r.owner_name.end());
        c.push_back(0);
        tlv.push_back({BROKER_TAG_OWNER, std::move(c)});
    }
    smf_Signal_t h{};
    h.version = SMF_VERSION;
    h.reqId = v->head->reqId;
    Bytes image = smf_image(BROKER_TABLES_REPLY, h, encode_fields(tlv));
    // A list too long for one signal is replaced by an empty reply with an error, not cut short.
    // The image is built anew because the first one holds the header without the error.
    if (image.size() > kMaxReply) {
        h.err = SMF_ERR_NO_MEMORY;
        image = smf_image(BROKER_TABLES_REPLY, h, {});
    }
    send_whole(image, m.from);
}

// Picks the registrations to ask, in order of their keys. All operations but NEXT get at most one;
// NEXT gets a list that onResponse walks through when an owner has no further row.
std::vector<Registration> BrokerProcess::ownersFor(std::uint32_t table, ose::SIGSELECT op,
                                                   std::uint32_t sub_realm,
                                                   const Fields& keys) const {
    std::vector<Registration> regs;
    for (const Registration& r : regs_) {
        if (r.table != table) continue;
        // Sub realm 0xFF00 takes registrations of every sub realm; ask then fills in the one of
        // the registration chosen.
        if (sub_realm != 0xFF00 && !realm_match(sub_realm, r.sub_realm)) continue;
        regs.push_back(r);
    }
    // Stable, so registrations with equal keys keep the order they came in and the earliest is
    // asked first.
    std::stable_sort(regs.begin(), regs.end(), [](const Registration& a, const Registration& b) {
        return less_keys(a.keys, b.keys);
    });
    std::vector<Registration> out;
    for (const Registration& r : regs) {
        if (op == SMF_NEXT) {
            // Rows after the keys lie in this registration's range or in the
            // ranges of the registrations after it; each owner walks its own.
            if (!keys_match(keys, r.keys) && less_keys(r.keys, keys)) continue;
            // Say A holds key 1, B key 5 and A again key 9, and NEXT starts from 5. A's first
            // entry lies before and is skipped, B is taken, then A for key 9, so the list is B, A.
            // Starting from 1 it is A, B, and A's entry at 9 is dropped because A has been asked
            // already.
            if (std::any_of(out.begin(), out.end(),
                            [&](const Registration& o) { return o.owner == r.owner; }))
                continue;
            out.push_back(r);
        } else if (keys_match(keys, r.keys)) {
            out.push_back(r);
            break;
        }
    }
    return out;
}

// Checks a user's request, finds the owner and sends it on. Every failure up to the store call is
// answered here at once; after that the answer comes from finish.
void BrokerProcess::onRowRequest(const Message& m) {
    const auto v = smf_view(m.data, m.size);
    if (!v) return reject(m, "shorter than its header and TLV data");
    Pending p;
    p.user = m.from;
    p.user_req_id = v->head->reqId;
    p.op = ose::load_be32(m.data + BROKER_OP_OFFSET);
    p.sub_realm = v->head->subRealm;
    const std::size_t key_count = m.data[BROKER_KEYCOUNT_OFFSET];

    // Reads p by reference, so it must not be used once p has been moved into pending_.
    auto answer = [&](std::uint32_t err) {
        smf_Signal_t h{};
        h.version = SMF_VERSION;
        h.reqId = p.user_req_id;
        h.err = err;
        send_whole(smf_image(BROKER_ROW_REPLY, h, {}), m.from);
    };
    if (!row_request(p.op)) return answer(SMF_ERR_UNSUPPORTED);
    const auto all = parse_fields(v->tlv, v->tlv_len);
    if (!all || all->empty() || all->front().key() != SMF_TAG_TABLENAME) {
        reject(m, "no table name first");
        return answer(SMF_ERR_DECODE);
    }
    const auto table_name = content_text(all->front().content);
    Fields given(all->begin() + 1, all->end());
    // The count comes from the sender and has to be checked before the iterator arithmetic below,
    // which would otherwise run past the end of `given`.
    if (!table_name || key_count > given.size()) return answer(SMF_ERR_DECODE);
    const auto keys = table_fields(Fields(given.begin(), given.begin() + key_count));
    const auto fields = table_fields(given);
    // A different size means that not all of the leading fields were taken as keys: with a count
    // of 2 and one key left, the request is refused.
    if (!keys || !fields || keys->size() != key_count) return answer(SMF_ERR_DECODE);

    // Any registration with this name will do, as it serves just to turn the name into a table id.
    // Which process to ask is settled by ownersFor.
    const auto reg = std::find_if(regs_.begin(), regs_.end(), [&](const Registration& r) {
        return r.table_name == *table_name;
    });
    if (reg == regs_.end()) return answer(SMF_ERR_UNKNOWN_TABLE);
    p.table = reg->table;
    p.keys = *keys;
    p.fields = *fields;
    p.owners = ownersFor(p.table, p.op, p.sub_realm, p.keys);
    // The table is known but no registration covers these keys. Past this line owners is not
    // empty, and the code relies on that wherever it takes owners.front().
    if (p.owners.empty()) return answer(SMF_ERR_NO_ROW);
    // The store is told which tags are keys before the library is asked, so it knows them by the
    // time finish records the row.
    if (changes_rows(p.op) && !p.keys.empty()) {
        std::vector<std::uint32_t> tags;
        for (const TlvField& k : p.keys) tags.push_back(k.key());
        context_->store().set_key_tags(p.table, tags);
    }
    const std::uint32_t id = nextReqId_++;
    // The request is in the map before it is sent, and ask gets the map's own element, so the time
    // it sets is the one expire reads.
    ask(id, pending_[id] = std::move(p));
}

// Sends the request to the first owner in the list. It is called for a new request and again for
// each step of a NEXT, under the same id.
void BrokerProcess::ask(std::uint32_t req_id, Pending& p) {
    const Registration& r = p.owners.front();
    smf_Signal_t h{};
    h.version = SMF_VERSION;
    h.subRealm = p.sub_realm == 0xFF00 ? r.sub_realm : p.sub_realm;
    h.reqId = req_id;
    // Names the broker as the management session, with the request id as its reference, so that
    // push messages come here and lead back to the pending entry.
    h.mgmtPid = ose::current_process();
    h.mgmtRef = req_id;
    h.tableId = p.table;
    h.tableVersion = r.table_version;
    h.flags = static_cast<std::uint16_t>((r.type1 ? SMF_FLAG_REGTYPE1 : 0) | SMF_FLAG_PUSHPERM);
    // Each owner asked gets the full silence limit for itself.
    p.since = ose::get_ticks();
    send_image(smf_image(p.op, h, encode_fields(p.fields)), r.owner);
}

void BrokerProcess::finish(std::uint32_t req_id, std::uint32_t err, const Fields& response) {
    auto it = pending_.find(req_id);
    if (it == pending_.end()) return;
    // Moved out and erased before anything else, so a second finish for the same id finds nothing
    // and the user gets one answer. An unknown id is passed over quietly.
    Pending p = std::move(it->second);
    pending_.erase(it);
    // The store follows the library: a row is recorded once the table has accepted it, and a
    // refused or timed-out change leaves no trace there.
    if (err == 0 && changes_rows(p.op)) {
        const RowOp op = static_cast<RowOp>(p.op);
        // The same choice of sub realm as in ask, so the row is stored under the one the library
        // was given.
        const std::uint32_t realm =
            p.sub_realm == 0xFF00 ? p.owners.front().sub_realm : p.sub_realm;
        if (!context_->store().record(p.table, realm, op, p.keys, p.fields)) {
            reject(p.op, p.user,
                   "the table took it but the database did not: " + context_->store().last_error());
            // The user sees an error here although the library has made the change; the reject
            // tells the two cases apart.
            err = SMF_ERR_NO_MEMORY;
        }
    }
    // The response's fields come first, then the pushed lines in the order they arrived, each
    // ended by a NUL.
    Fields tlv = response;
    for (const std::string& line : p.pushed) {
        Bytes text(line.begin(), line.end());
        text.push_back(0);
        tlv.push_back({SMF_TAG_PUSHTEXT, std::move(text)});
    }
    smf_Signal_t h{};
    h.version = SMF_VERSION;
    h.reqId = p.user_req_id;
    h.tableId = p.table;
    h.err = err;
    Bytes image = smf_image(BROKER_ROW_REPLY, h, encode_fields(tlv));
    if (image.size() > kMaxReply) {
        h.err = SMF_ERR_NO_MEMORY;
        image = smf_image(BROKER_ROW_REPLY, h, {});
    }
    send_whole(image, p.user);
}

void BrokerProcess::onResponse(const Message& m) {
    const auto v = smf_view(m.data, m.size);
    if (!v) return reject(m, "shorter than its header and TLV data");
    const std::uint32_t id = v->head->reqId;
    auto it = pending_.find(id);
    if (it == pending_.end()) return reject(m, "answer to no request in flight");
    Pending& p = it->second;
    // A wrong sender doesn't end the request, since the real owner may still answer. Late words
    // from an owner that a NEXT has moved past are turned away here too.
    if (p.owners.front().owner != m.from) return reject(m, "answer from another process");
    // From here on the sender is the right one, so a malformed answer ends the request with a
    // decode error instead of leaving the user to wait for the time limit.
    if (v->head->version != SMF_VERSION) {
        reject(m, "version " + std::to_string(v->head->version));
        return finish(id, SMF_ERR_DECODE, {});
    }
    const std::uint32_t err = v->head->err;
    if (err == SMF_ERR_PUSHSESSION || err == SMF_ERR_PUSHOPENED) {
        p.since = ose::get_ticks();  // the final word comes as a push message
        return;
    }
    // This owner's rows are used up, so the next one is asked. With the last owner the condition
    // fails and its "no row" goes to the user, which also keeps the list from running empty.
    if (err == SMF_ERR_NO_ROW && p.op == SMF_NEXT && p.owners.size() > 1) {
        p.owners.erase(p.owners.begin());
        return ask(id, p);
    }
    const auto fields = parse_fields(v->tlv, v->tlv_len);
    if (!fields) {
        reject(m, "TLV data does not decode");
        return finish(id, SMF_ERR_DECODE, {});
    }
    finish(id, err, *fields);
}

void BrokerProcess::onPushMessage(const Message& m) {
    if (m.size < EM_PUSH_HDR_SIZE) return reject(m, "shorter than a push message");
    const auto* msg = reinterpret_cast<const em_PushMsg_t*>(m.data);
    const std::uint32_t len = msg->tlvLen;
    // Added in 64 bits: a length of 0xFFFFFFFF plus the header would wrap around in 32 bits and
    // pass as a small size.
    if (std::uint64_t{EM_PUSH_HDR_SIZE} + len > m.size) {
        return reject(m, "TLV data beyond the signal");
    }
    const std::uint32_t ref = msg->reqId;
    auto ack = [&](bool close) {
        Bytes image(EM_PUSH_HDR_SIZE, 0);
        auto* a = reinterpret_cast<em_PushMsg_t*>(image.data());
        a->sigNo = SMF_APPPUSHMSG;
        a->version = SMF_VERSION;
        a->reqId = ref;
        a->closed = close ? 1 : 0;
        send_whole(image, m.from);
    };
    auto it = pending_.find(ref);
    // Push messages can still arrive after the request has timed out or its user has been
    // answered. Closing the session then keeps the table from pushing on to nobody.
    if (it == pending_.end() || it->second.owners.front().owner != m.from) {
        reject(m, "push message for no session");
        return ack(true);  // closes the table's session
    }
    if (msg->version != SMF_VERSION) {
        return reject(m, "version " + std::to_string(msg->version));
    }
    Pending& p = it->second;
    const auto fields = parse_fields(m.data + EM_PUSH_HDR_SIZE, len);
    if (!fields) return reject(m, "TLV data does not decode");
    for (const TlvField& f : *fields) {
        // Lines over the limit are dropped, but the message is still acknowledged and the table
        // can go on. A text that does not decode stays as an empty line.
        if (f.key() == SMF_TAG_PUSHTEXT && p.pushed.size() < kMaxPushed) {
            p.pushed.push_back(content_text(f.content).value_or(""));
        }
    }
    p.since = ose::get_ticks();
    // The texts are gathered above before this, so those of the last message reach the user too.
    // The final message's result becomes the request's, and it gets no acknowledgement.
    if (msg->final != 0) return finish(ref, msg->result, {});
    ack(false);
}

void BrokerProcess::expire() {
    // Gathered first, as finish erases from pending_. With the loop waking once a second, a
    // request is given up between about 60 and 61 seconds after its last sign of life.
    std::vector<std::uint32_t> silent;
    for (const auto& [id, p] : pending_) {
        if (msSince(p.since) >= kSilenceMs) silent.push_back(id);
    }
    for (std::uint32_t id : silent) finish(id, SMF_ERR_TIMEOUT, {});
    // Half-received signals are dropped without an answer, since no complete request was ever read
    // from them.
    std::erase_if(partial_,
                  [this](const auto& kv) { return msSince(kv.second.since) >= kSilenceMs; });
}

}  // namespace broker
