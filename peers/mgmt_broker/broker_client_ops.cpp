// Row requests that a library's table sends to the broker: answered from the
// rows the broker holds, and changes recorded there, so that they are
// replayed like the rows management changed.
#include <algorithm>

#include "peers/mgmt_broker/broker_process.h"
#include "peers/mgmt_broker/mgmt_command.h"
#include "smf/src/embmgt/framework/smf_err.h"

namespace broker {

namespace {

// Whether every key of `row` is given in `fields` with the same content.
bool selects(const Fields& fields, const StoredRow& row) {
    for (const TlvField& k : row.keys) {
        const auto it = std::find_if(fields.begin(), fields.end(),
                                     [&](const TlvField& f) { return f.key() == k.key(); });
        if (it == fields.end() || it->content != k.content) return false;
    }
    return true;
}

}  // namespace

void BrokerProcess::onClientOperation(const Message& m) {
    const auto v = smf_view(m.data, m.size);
    if (!v) return reject(m, "shorter than its header and TLV data");
    Fields response;
    auto answer = [&](std::uint32_t err) {
        smf_Signal_t h{};
        h.version = SMF_VERSION;
        h.subRealm = v->head->subRealm;
        h.reqId = v->head->reqId;
        h.tableId = v->head->tableId;
        h.tableVersion = v->head->tableVersion;
        h.err = err;
        send_image(smf_image(SMF_RSP, h, encode_fields(response)), m.from);
    };
    if (v->head->version != SMF_VERSION) {
        reject(m, "version " + std::to_string(v->head->version));
        return answer(SMF_ERR_DECODE);
    }
    const auto all = parse_fields(v->tlv, v->tlv_len);
    const auto fields = all ? table_fields(*all) : std::nullopt;
    if (!fields) {
        reject(m, "TLV data does not decode");
        return answer(SMF_ERR_DECODE);
    }
    // A table that has no identifier yet names itself (tag 1).
    std::optional<std::string> name;
    for (const TlvField& f : *all) {
        if (f.key() == SMF_TAG_TABLENAME) name = content_text(f.content);
    }
    const auto reg = std::find_if(regs_.begin(), regs_.end(), [&](const Registration& r) {
        return r.owner == m.from && (name ? r.table_name == *name : r.table == v->head->tableId);
    });
    // Only a process that registered the table reads or writes its rows.
    if (reg == regs_.end()) return answer(SMF_ERR_UNKNOWN_TABLE);
    const std::uint32_t table = reg->table;
    const std::uint32_t realm = v->head->subRealm;

    std::vector<StoredRow> rows;
    for (StoredRow& r : context_->store().rows(table)) {
        if (r.op != RowOp::remove && realm_match(realm, r.sub_realm)) rows.push_back(std::move(r));
    }
    switch (m.no) {
        case SMF_GET: {
            const auto it = std::find_if(rows.begin(), rows.end(),
                                         [&](const StoredRow& r) { return selects(*fields, r); });
            if (it == rows.end()) return answer(SMF_ERR_NO_ROW);
            response = it->fields;
            return answer(0);
        }
        case SMF_NEXT: {
            std::stable_sort(rows.begin(), rows.end(), [](const StoredRow& a, const StoredRow& b) {
                return less_keys(a.keys, b.keys);
            });
            std::vector<std::uint32_t> tags;
            if (!rows.empty()) {
                for (const TlvField& k : rows.front().keys) tags.push_back(k.key());
            }
            const Fields after = select_fields(*fields, tags);
            const auto it = std::find_if(rows.begin(), rows.end(), [&](const StoredRow& r) {
                return after.empty() || less_keys(after, r.keys);
            });
            if (it == rows.end()) return answer(SMF_ERR_NO_ROW);
            response = it->fields;
            return answer(0);
        }
        default:
            break;
    }
    // Changes need to know which fields are the keys: as management's
    // changes showed them, else as the table's description gives them (none
    // for a single-row table).
    auto tags = context_->store().key_tags(table);
    if (!tags || tags->empty()) {
        if (const TableDescription* desc = mgmt_description(reg->table_name)) {
            tags.emplace();
            for (const FieldDescription& f : desc->fields)
                if (f.key) tags->push_back(f.tag);
        }
    }
    if (!tags) return answer(SMF_ERR_UNSUPPORTED);
    const Fields keys = select_fields(*fields, *tags);
    if (keys.size() != tags->size()) return answer(SMF_ERR_DECODE);
    const RowOp op = static_cast<RowOp>(m.no);
    if (op == RowOp::remove && !context_->store().find(table, realm, keys)) {
        return answer(SMF_ERR_NO_ROW);
    }
    if (!context_->store().record(table, realm, op, keys, *fields)) {
        reject(m, "database: " + context_->store().last_error());
        return answer(SMF_ERR_NO_MEMORY);
    }
    // The row as given comes back, so the table's answer decodes into it.
    response = *fields;
    answer(0);
}

// A purge asks for every stored row of a realm to go. Its signal ends before
// the tlvLen word; only a process that holds registrations may purge.
void BrokerProcess::onPurge(const Message& m) {
    constexpr std::size_t kPurgeSize = 72;
    if (m.size < kPurgeSize) return reject(m, "shorter than a purge request");
    const auto* head = reinterpret_cast<const smf_Signal_t*>(m.data);
    smf_Signal_t h{};
    h.version = SMF_VERSION;
    h.subRealm = head->subRealm;
    h.reqId = head->reqId;
    const std::uint32_t realm = head->subRealm;
    const bool registered = std::any_of(regs_.begin(), regs_.end(),
                                        [&](const Registration& r) { return r.owner == m.from; });
    if (head->version != SMF_VERSION) {
        reject(m, "version " + std::to_string(head->version));
        h.err = SMF_ERR_DECODE;
    } else if (!registered) {
        reject(m, "purge from a process without registrations");
        h.err = SMF_ERR_UNKNOWN_TABLE;
    } else if (!context_->store().purge(
                   [realm](std::uint32_t sub) { return realm_match(realm, sub); })) {
        reject(m, "database: " + context_->store().last_error());
        h.err = SMF_ERR_NO_MEMORY;
    }
    send_image(smf_image(SMF_RSP, h, {}), m.from);
}

}  // namespace broker
