#include "peers/mgmt_broker/mgmt_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "peers/mgmt_broker/mgmt_broker.h"
#include "peers/mgmt_broker/mgmt_client.h"
#include "platform/efs.h"
#include "platform/shell.h"
#include "smf/tlvlib/smf_signal.h"

namespace broker {

namespace {

constexpr ose::OSPRIORITY kCommandPriority = 20;
constexpr ose::OSADDRESS kCommandStack = 65536;
// A walk stops after this many rows, so that a table that never says "no
// further row" cannot keep the prompt for ever.
constexpr int kMaxRows = 100000;

// Libraries register their tables while the board runs; a table asked for
// before its library got that far is waited for this long.
constexpr ose::OSTIME kSettleMs = 5000;
constexpr ose::OSTIME kSettleStepMs = 50;

const char* const kUsage =
    "mgmt tables | mgmt restart | mgmt get|next TABLE [FIELD=VALUE ...] | mgmt set|delete TABLE "
    "FIELD=VALUE ...";

int usage(std::FILE* err) {
    std::fprintf(err, "usage: %s\n", kUsage);
    return 2;
}

int failed(std::FILE* err, const char* op, const std::string& table, std::uint32_t code) {
    std::fprintf(err, "mgmt: %s %s: %s\n", op, table.c_str(), err_text(code).c_str());
    return 1;
}

// The fields of a response a person wants to see: the table's fields and
// the failed-field entries.
Fields shown(const Fields& response) {
    Fields out;
    for (const TlvField& f : response) {
        if (f.key() >= SMF_TAG_FIELD0 || f.key() == SMF_TAG_FAILEDFIELD) out.push_back(f);
    }
    return out;
}

// Pushed lines, then the row (for a read).
void print_result(std::FILE* out, const TableDescription& desc, const RowResult& r, bool row) {
    for (const std::string& line : r.pushed) std::fprintf(out, "%s\n", line.c_str());
    const Fields f = shown(r.fields);
    if (row && !f.empty()) std::fprintf(out, "%s\n", format_row(desc, f).c_str());
}

// The keys a walk starts from: every key field with its empty value (the
// library's tables need their keys present in every request).
Fields empty_keys(const TableDescription& desc) {
    Fields out;
    for (const FieldDescription& f : desc.fields) {
        if (!f.key) continue;
        Bytes v;
        switch (f.kind) {
            case ValueKind::boolean:
                v = {0};
                break;
            case ValueKind::int32:
            case ValueKind::uint32:
            case ValueKind::uint_list:
            case ValueKind::int_list:
            case ValueKind::text_list:
            case ValueKind::named_index_list:
                v = {0, 0, 0, 0};
                break;
            case ValueKind::uint64:
            case ValueKind::real:
                v = Bytes(8, 0);
                break;
            case ValueKind::text:
                v = {0};
                break;
            case ValueKind::named_index:
                v = {0xFF, 0xFF, 0xFF, 0xFF, 0};
                break;
            case ValueKind::mac:
                v = Bytes(6, 0);
                break;
            case ValueKind::bytes:
            case ValueKind::words:
                break;
        }
        out.push_back({f.tag, std::move(v)});
    }
    return out;
}

// The broker's tables, once `table` is among them ("": once there is any),
// or as they are after the wait.
std::optional<std::vector<TableOwner>> settled_tables(const std::string& table) {
    auto owners = mgmt_tables();
    for (ose::OSTIME waited = 0; owners && waited < kSettleMs; waited += kSettleStepMs) {
        const bool there = table.empty()
                               ? !owners->empty()
                               : std::any_of(owners->begin(), owners->end(),
                                             [&](const TableOwner& o) { return o.table == table; });
        if (there) break;
        ose::delay(kSettleStepMs);
        owners = mgmt_tables();
    }
    return owners;
}

int tables(std::FILE* out, std::FILE* err) {
    const auto owners = settled_tables("");
    if (!owners) {
        std::fprintf(err, "mgmt: the management broker %s does not answer\n", kBrokerName);
        return 1;
    }
    if (owners->empty()) std::fprintf(out, "no tables are registered\n");
    for (const TableOwner& o : *owners) {
        std::fprintf(out, "%s id %u owner %s (0x%x) sub-realm 0x%x%s stored rows %u\n",
                     o.table.c_str(), o.table_id, o.owner_name.c_str(),
                     static_cast<unsigned>(o.owner), o.sub_realm, o.type1 ? " type 1" : "",
                     o.stored_rows);
    }
    return 0;
}

// Ends the running broker and starts a new one on the same database; the
// libraries register with the new one.
int restart(std::FILE* out, std::FILE* err) {
    ose::PROCESS old = 0;
    ose::hunt(kBrokerName, 0, &old, nullptr);
    const auto context = old != 0 ? running_broker_context(old) : nullptr;
    if (context == nullptr) {
        std::fprintf(err, "mgmt: no management broker runs\n");
        return 1;
    }
    const ose::PROCESS fresh = restart_mgmt_broker(old, context);
    std::fprintf(out, "management broker 0x%x ended, 0x%x started\n", static_cast<unsigned>(old),
                 static_cast<unsigned>(fresh));
    return 0;
}

}  // namespace

int mgmt_command(int argc, char** argv) {
    std::FILE* out = ose::std_out();
    std::FILE* err = ose::std_err();
    if (argc < 2) return usage(err);
    const std::string op = argv[1];
    if (op == "tables") return argc == 2 ? tables(out, err) : usage(err);
    if (op == "restart") return argc == 2 ? restart(out, err) : usage(err);
    const struct {
        const char* name;
        ose::SIGSELECT no;
    } ops[] = {{"get", SMF_GET}, {"next", SMF_NEXT}, {"set", SMF_CREATE}, {"delete", SMF_DELETE}};
    const auto* which =
        std::find_if(std::begin(ops), std::end(ops), [&](const auto& o) { return op == o.name; });
    if (which == std::end(ops) || argc < 3) return usage(err);
    const std::string table = argv[2];
    const std::vector<std::string> words(argv + 3, argv + argc);

    // Without a description the fields cannot be named or typed; such a
    // table can still be read and walked, its fields shown by tag.
    const TableDescription* known = mgmt_description(table);
    const TableDescription bare{table, {}};
    const TableDescription& desc = known != nullptr ? *known : bare;
    Fields keys, values;
    std::string why;
    if (!words.empty() && known == nullptr) {
        std::fprintf(err, "mgmt: no description of table %s, so no fields can be given\n",
                     table.c_str());
        return 2;
    }
    if (!parse_assignments(desc, words, keys, values, why)) {
        std::fprintf(err, "mgmt: %s\n", why.c_str());
        return 2;
    }
    if (which->no == SMF_CREATE || which->no == SMF_DELETE) {
        if (known == nullptr) {
            std::fprintf(err, "mgmt: no description of table %s, so no row can be changed\n",
                         table.c_str());
            return 2;
        }
        for (const FieldDescription& f : desc.fields) {
            const bool given = std::any_of(keys.begin(), keys.end(),
                                           [&](const TlvField& k) { return k.tag == f.tag; });
            if (f.key && !given) {
                std::fprintf(err, "mgmt: %s %s: key field %s is missing\n", op.c_str(),
                             table.c_str(), f.name.c_str());
                return 2;
            }
        }
    }

    settled_tables(table);
    if (which->no == SMF_CREATE) {
        const RowResult r = mgmt_set(table, keys, values);
        if (r.err != 0) return failed(err, "set", table, r.err);
        print_result(out, desc, r, false);
        return 0;
    }
    if (which->no != SMF_NEXT || !keys.empty() || !values.empty()) {
        const RowResult r = mgmt_row(which->no, table, keys, values);
        if (r.err != 0) return failed(err, op.c_str(), table, r.err);
        print_result(out, desc, r, which->no != SMF_DELETE);
        return 0;
    }
    // The whole table, row by row: each step asks for the row after the
    // keys of the row before.
    Fields after = empty_keys(desc);
    for (int n = 0; n < kMaxRows; ++n) {
        const RowResult r = mgmt_row(SMF_NEXT, table, after, {});
        if (r.err == 37) return 0;
        if (r.err != 0) return failed(err, "next", table, r.err);
        print_result(out, desc, r, true);
        Fields next;
        for (const TlvField& f : shown(r.fields)) {
            const bool key = known == nullptr || std::any_of(desc.fields.begin(), desc.fields.end(),
                                                             [&](const FieldDescription& s) {
                                                                 return s.tag == f.key() && s.key;
                                                             });
            if (key && f.key() >= SMF_TAG_FIELD0) next.push_back(f);
        }
        if (next.empty() || next == after) {
            std::fprintf(err, "mgmt: next %s: the table gave no further key\n", table.c_str());
            return 1;
        }
        after = std::move(next);
    }
    return 0;
}

void mgmt_register_command() {
    ose::shell_add_cmd_attrs(
        "mgmt", kUsage,
        "List the management tables, get, walk, set or delete a row, or restart the broker",
        mgmt_command, ose::OS_PRI_PROC, kCommandPriority, kCommandStack);
}

}  // namespace broker
