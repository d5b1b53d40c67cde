/*
 * Carries a management user's requests to the broker and turns the answers into plain results. A
 * call looks the broker up by name, sends a signal with a fresh request number and blocks until
 * the answer with that number arrives, the time is up or the broker ends. Reading, changing and
 * listing share this path, and setting a row is built from several such calls. The request counter
 * is the only state kept between calls.
 */
#include "peers/mgmt_broker/mgmt_client.h"

#include <algorithm>
#include <cstring>

#include "peers/mgmt_broker/broker_signals.h"
#include "peers/mgmt_broker/mgmt_broker.h"
#include "smf/src/embmgt/framework/smf_err.h"

namespace broker {

namespace {

// Attach signal: the broker ended while a call waited for it.
constexpr ose::SIGSELECT kBrokerEnded = 0x7D45;

// The hunt does not wait: a broker that is not there yet gives 0, which callers report at once.
ose::PROCESS find_broker() {
    ose::PROCESS pid = 0;
    return ose::hunt(kBrokerName, 0, &pid, nullptr) ? pid : 0;
}

std::uint32_t next_req_id() {
    static std::uint32_t counter = 0;
    return ++counter;
}

// Waits for `reply` with `req_id` from `broker`; other signals of that number
// (answers to calls that gave up) are dropped. The image of the answer, or
// nullopt when none came in time or the broker ended.
std::optional<Bytes> await(ose::PROCESS broker, ose::SIGSELECT reply, std::uint32_t req_id,
                           ose::OSTIME wait_ms) {
    // The attach ends the wait early if the broker dies. Its signal also comes from the broker, so
    // receive_from lets it through.
    ose::SIGNAL* watch = ose::alloc(4, kBrokerEnded);
    ose::OSATTREF ref = ose::attach(&watch, broker);
    const ose::SIGSELECT sel[] = {2, reply, kBrokerEnded};
    const ose::OSTICK tick_us = ose::system_tick() == 0 ? 1000 : ose::system_tick();
    const ose::OSTICK start = ose::get_ticks();
    std::optional<Bytes> out;
    for (;;) {
        // The time left is worked out anew in each round, so dropped answers cannot stretch the
        // wait: with 500 ms allowed and a stale answer after 120 ms, the next receive gets 380.
        // The unsigned difference survives a wrap of the tick counter.
        const std::uint64_t spent = std::uint64_t(ose::get_ticks() - start) * tick_us / 1000;
        if (spent >= wait_ms) break;
        ose::SIGNAL* sig =
            ose::receive_from(static_cast<ose::OSTIME>(wait_ms - spent), sel, broker);
        if (sig == nullptr) break;
        if (sig->sig_no == kBrokerEnded) {
            ose::free_buf(&sig);
            ref = 0;  // the attach is used up
            break;
        }
        ose::SIGNAL* s = sig;
        const auto size = ose::sigsize(&s);
        const auto v = smf_view(sig, size);
        if (v && v->head->reqId == req_id) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(sig);
            out = Bytes(p, p + size);
        }
        ose::free_buf(&sig);
        if (out) break;
    }
    // Without the detach, a later end of the broker would leave a stray signal in the caller's
    // queue.
    if (ref != 0) ose::detach(&ref);
    return out;
}

}  // namespace

std::optional<std::vector<TableOwner>> mgmt_tables(ose::OSTIME wait_ms) {
    const ose::PROCESS b = find_broker();
    if (b == 0) return std::nullopt;
    smf_Signal_t h{};
    h.version = SMF_VERSION;
    h.reqId = next_req_id();
    send_image(smf_image(BROKER_TABLES_REQUEST, h, {}), b);
    const auto image = await(b, BROKER_TABLES_REPLY, h.reqId, wait_ms);
    if (!image) return std::nullopt;
    // await returns only images that smf_view accepted, so the view can be used without another
    // check.
    const auto v = smf_view(image->data(), image->size());
    const auto fields = parse_fields(v->tlv, v->tlv_len);
    if (!fields) return std::nullopt;
    std::vector<TableOwner> out;
    for (const TlvField& f : *fields) {
        // Five words of four bytes precede the names, hence the 20. Other or shorter entries are
        // skipped without failing the list.
        if (f.key() != BROKER_TAG_OWNER || f.content.size() < 20) continue;
        TableOwner o;
        const std::uint8_t* c = f.content.data();
        o.table_id = ose::load_be32(c);
        o.owner = ose::load_be32(c + 4);
        o.sub_realm = ose::load_be32(c + 8);
        o.type1 = (ose::load_be32(c + 12) & 1) != 0;
        o.stored_rows = ose::load_be32(c + 16);
        const Bytes names(f.content.begin() + 20, f.content.end());
        const auto table = content_text(names);
        if (!table) continue;
        // The owner's name follows the table name and its NUL: with "alpha" and then "test", the
        // rest begins at position 6.
        const Bytes rest(names.begin() + static_cast<std::ptrdiff_t>(table->size() + 1),
                         names.end());
        o.table = *table;
        o.owner_name = content_text(rest).value_or("");
        out.push_back(std::move(o));
    }
    return out;
}

RowResult mgmt_row(ose::SIGSELECT op, const std::string& table, const Fields& keys,
                   const Fields& values, std::uint32_t sub_realm, ose::OSTIME wait_ms) {
    RowResult r;
    const ose::PROCESS b = find_broker();
    if (b == 0) {
        r.err = SMF_ERR_NO_BROKER;
        return r;
    }
    smf_Signal_t h{};
    h.version = SMF_VERSION;
    h.subRealm = sub_realm;
    h.reqId = next_req_id();
    // The offsets count from the start of the signal and the `broker` array begins at byte 40,
    // hence the subtraction.
    ose::store_be32(h.broker + (BROKER_OP_OFFSET - 40), op);
    // Keys and values travel in one list, so this count marks where the keys end.
    h.broker[BROKER_KEYCOUNT_OFFSET - 40] = static_cast<std::uint8_t>(keys.size());
    Bytes name(table.begin(), table.end());
    name.push_back(0);
    Fields tlv = {{SMF_TAG_TABLENAME, name}};
    tlv.insert(tlv.end(), keys.begin(), keys.end());
    tlv.insert(tlv.end(), values.begin(), values.end());
    send_image(smf_image(BROKER_ROW_REQUEST, h, encode_fields(tlv)), b);
    const auto image = await(b, BROKER_ROW_REPLY, h.reqId, wait_ms);
    if (!image) {
        r.err = SMF_ERR_TIMEOUT;
        return r;
    }
    const auto v = smf_view(image->data(), image->size());
    r.err = v->head->err;
    // An answer whose fields do not parse counts as having none; its error code is kept.
    for (TlvField& f : parse_fields(v->tlv, v->tlv_len).value_or(Fields{})) {
        if (f.key() == SMF_TAG_PUSHTEXT) {
            r.pushed.push_back(content_text(f.content).value_or(""));
        } else {
            r.fields.push_back(std::move(f));
        }
    }
    return r;
}

// Each step has its own `wait_ms`, so the longest path, with 36 from the read and 37 from the
// modification, can take three times that.
RowResult mgmt_set(const std::string& table, const Fields& keys, const Fields& values,
                   std::uint32_t sub_realm, ose::OSTIME wait_ms) {
    const RowResult found = mgmt_row(SMF_GET, table, keys, {}, sub_realm, wait_ms);
    if (found.err == 0) return mgmt_row(SMF_MODIFY, table, keys, values, sub_realm, wait_ms);
    // A table that cannot be read (only created, modified and deleted) is
    // asked to modify the row, and to create it when it has none.
    if (found.err == 36) {
        RowResult r = mgmt_row(SMF_MODIFY, table, keys, values, sub_realm, wait_ms);
        if (r.err != 37) return r;
    } else if (found.err != 37) {
        // Anything else, such as a timeout or no broker, is returned before anything is written.
        return found;
    }
    return mgmt_row(SMF_CREATE, table, keys, values, sub_realm, wait_ms);
}

}  // namespace broker
