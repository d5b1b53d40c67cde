// Registration, deregistration and replay.
#include <algorithm>
#include <string>

#include "peers/mgmt_broker/broker_process.h"
#include "platform/proc_name.h"
#include "smf/src/embmgt/framework/smf_err.h"

namespace broker {

namespace {

// Longest table name taken; the libraries' names are far shorter.
constexpr std::size_t kMaxTableName = 255;

// Refuses control characters and the empty text. Bytes from 0x80 up pass, so UTF-8 names are
// taken.
bool printable(const std::string& s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return !s.empty();
}

// The table name (tag 1) and the key fields of a registration's TLV data.
struct RegistrationData {
    std::string table;
    Fields keys;
};
std::optional<RegistrationData> parse_registration(const SmfView& v, std::string& why) {
    const auto fields = parse_fields(v.tlv, v.tlv_len);
    if (!fields) {
        why = "TLV data does not decode";
        return std::nullopt;
    }
    RegistrationData out;
    bool named = false;
    // The first table name field decides and later ones are not looked at. Each way out without a
    // result sets `why`, which onRegister puts in its reject.
    for (const TlvField& f : *fields) {
        if (f.key() != SMF_TAG_TABLENAME) continue;
        const auto text = content_text(f.content);
        if (!text || !printable(*text) || text->size() > kMaxTableName) {
            why = "table name is not a text";
            return std::nullopt;
        }
        out.table = *text;
        named = true;
        break;
    }
    if (!named) {
        why = "no table name";
        return std::nullopt;
    }
    auto keys = table_fields(*fields);
    if (!keys) {
        why = "a key field appears twice";
        return std::nullopt;
    }
    out.keys = std::move(*keys);
    return out;
}

// What makes two registrations the same one. Table version, owner name and the extra flag are left
// out, so a process may register again with another version and still replace its entry.
bool same_rows(const Registration& a, ose::PROCESS owner, std::uint32_t table,
               std::uint32_t sub_realm, bool type1, const Fields& keys) {
    return a.owner == owner && a.table == table && a.sub_realm == sub_realm && a.type1 == type1 &&
           a.keys == keys;
}

}  // namespace

void BrokerProcess::answerRegistration(const SmfView& req, ose::PROCESS to, std::uint32_t table,
                                       std::uint32_t err) {
    smf_Signal_t h{};
    h.version = SMF_VERSION;
    // Sub realm, request id and table version are echoed from the request. The callers pass table
    // 0 with every error, and the status field goes in just when the context supplies a byte.
    h.subRealm = req.head->subRealm;
    h.reqId = req.head->reqId;
    h.tableId = table;
    h.tableVersion = req.head->tableVersion;
    h.err = err;
    Fields tlv;
    if (const auto status = context_->status_byte()) {
        tlv.push_back({SMF_TAG_REGSTATUS, Bytes{*status}});
    }
    send_image(smf_image(SMF_REG_RESP, h, encode_fields(tlv)), to);
}

// Checks run from the cheapest to the store, and regs_ is not touched until all have passed, so a
// failed registration leaves an earlier one of the same process standing.
void BrokerProcess::onRegister(const Message& m) {
    const ose::PROCESS from = m.from;
    const auto v = smf_view(m.data, m.size);
    // Without a whole header there is no request id to answer to, so this case is rejected without
    // an answer; later failures get both where something is malformed.
    if (!v) return reject(m, "shorter than its header and TLV data");
    std::string why;
    std::optional<RegistrationData> data;
    if (v->head->version != SMF_VERSION) {
        why = "version " + std::to_string(v->head->version);
    } else {
        data = parse_registration(*v, why);
    }
    if (!data) {
        reject(m, why);
        return answerRegistration(*v, from, 0, SMF_ERR_DECODE);
    }
    // Asked before table_id, so a refused registration doesn't reach the store.
    if (const auto err = context_->take_refusal(data->table)) {
        return answerRegistration(*v, from, 0, *err);
    }
    const auto table = context_->store().table_id(data->table);
    if (!table) {
        reject(m, "database: " + context_->store().last_error());
        return answerRegistration(*v, from, 0, SMF_ERR_NO_MEMORY);
    }
    const std::uint32_t sub_realm = v->head->subRealm;
    const bool type1 = (v->head->flags & SMF_FLAG_REGTYPE1) != 0;
    // Registering the same rows again replaces the entry instead of adding a second. This must
    // come before data->keys is moved into the new registration, as the comparison still needs
    // them.
    std::erase_if(regs_, [&](const Registration& r) {
        return same_rows(r, from, *table, sub_realm, type1, data->keys);
    });
    Registration r;
    r.owner = from;
    r.owner_name = ose::process_name(from);
    r.table = *table;
    r.table_name = data->table;
    r.table_version = v->head->tableVersion;
    r.sub_realm = sub_realm;
    r.type1 = type1;
    r.extra = (v->head->flags & SMF_FLAG_REGEXTRA) != 0;
    r.keys = std::move(data->keys);
    regs_.push_back(std::move(r));
    // Supervision and publishing come before the answer, so a library that acts on the answer
    // finds its registration in force.
    superviseClient(from);
    publish();
    answerRegistration(*v, from, *table, 0);
}

// Sends no answer in any case; failures show up just as rejects. The sender, table, sub realm,
// type and keys must all equal those registered, so part of the keys doesn't remove a wider
// registration.
void BrokerProcess::onDeregister(const Message& m) {
    const ose::PROCESS from = m.from;
    const auto v = smf_view(m.data, m.size);
    if (!v) return reject(m, "shorter than its header and TLV data");
    if (v->head->version != SMF_VERSION) {
        return reject(m, "version " + std::to_string(v->head->version));
    }
    const auto fields = parse_fields(v->tlv, v->tlv_len);
    // Undecodable data and fields that table_fields refuses both end up as no keys and share one
    // reject.
    const auto keys = fields ? table_fields(*fields) : std::nullopt;
    if (!keys) return reject(m, "TLV data does not decode");
    const bool type1 = (v->head->flags & SMF_FLAG_REGTYPE1) != 0;
    // An unchanged count after the erase means nothing matched; the published list is then still
    // right and is not sent again.
    const auto before = regs_.size();
    std::erase_if(regs_, [&](const Registration& r) {
        return same_rows(r, from, v->head->tableId, v->head->subRealm, type1, *keys);
    });
    if (regs_.size() == before) return reject(m, "no such registration");
    publish();
}

// Sends one stored row to a library during a replay. The flags ask for no response, so nothing is
// entered in pending_. The id still comes from the shared counter, which keeps it apart from those
// of relayed requests.
void BrokerProcess::sendRequest(RowOp op, const Fields& fields, std::uint32_t sub_realm,
                                const SmfView& req, ose::PROCESS to) {
    smf_Signal_t h{};
    h.version = SMF_VERSION;
    h.subRealm = sub_realm;
    h.reqId = nextReqId_++;
    // Table and version are taken from the replay request, so the library sees the ones it asked
    // with.
    h.tableId = req.head->tableId;
    h.tableVersion = req.head->tableVersion;
    h.flags = static_cast<std::uint16_t>(SMF_FLAG_NORESPONSE | SMF_FLAG_REPLAY |
                                         (req.head->flags & SMF_FLAG_REGTYPE1));
    // A RowOp has the value of its request's signal number; finish relies on the same when it
    // casts back.
    send_image(smf_image(static_cast<ose::SIGSELECT>(op), h, encode_fields(fields)), to);
}

void BrokerProcess::replayRow(const StoredRow& row, const SmfView& req, ose::PROCESS to) {
    // The delete carries just the keys and must go first: sent after the row, it would remove what
    // was just replayed.
    if (row.replaces) sendRequest(RowOp::remove, row.keys, row.sub_realm, req, to);
    sendRequest(row.op, row.fields, row.sub_realm, req, to);
}

void BrokerProcess::onReplay(const Message& m) {
    const ose::PROCESS from = m.from;
    const auto v = smf_view(m.data, m.size);
    if (!v) return reject(m, "shorter than its header and TLV data");
    if (v->head->version != SMF_REPLAY_VERSION) {
        return reject(m, "version " + std::to_string(v->head->version));
    }
    const std::uint32_t table = v->head->tableId;
    const auto fields = parse_fields(v->tlv, v->tlv_len);
    const auto selection = fields ? table_fields(*fields) : std::nullopt;
    // One registration of the table by the sender is enough. Its keys and sub realm are not
    // compared; the request's own selection narrows the rows below.
    const bool registered = std::any_of(regs_.begin(), regs_.end(), [&](const Registration& r) {
        return r.owner == from && r.table == table;
    });
    // Rows go only to a process that holds the table. Whatever is wrong, the
    // replay is answered as done, so that the library's queue moves on.
    if (!selection) {
        reject(m, "TLV data does not decode");
    } else if (!registered) {
        reject(m, "replay of a table the sender has not registered");
    } else {
        for (const StoredRow& row : context_->store().rows(table)) {
            // A row must fit both the requested sub realm and the selected keys.
            if (realm_match(v->head->subRealm, row.sub_realm) && keys_match(*selection, row.keys)) {
                replayRow(row, *v, from);
            }
        }
    }
    // Sent after the rows and with the replay's own request id, so the library can tell which
    // replay has ended. With no matching rows this is all it gets.
    smf_Signal_t h{};
    h.version = SMF_VERSION;
    h.subRealm = v->head->subRealm;
    h.reqId = v->head->reqId;
    h.tableId = table;
    h.tableVersion = v->head->tableVersion;
    send_image(smf_image(SMF_REPLAY_DONE, h, {}), from);
}

}  // namespace broker
