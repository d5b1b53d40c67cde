// The table descriptions "mgmt" knows, from the tables' own description files.
#include <mutex>

#include "peers/mgmt_broker/mgmt_command.h"

// The include below reads the macro set here and yields one of the description objects that the
// catalogue starts with. Each define therefore belongs directly above its include, and a new table
// needs both lines and an entry in the catalogue's list.
#define EM_TABLE_DEF "smf/src/embmgt/core/embmgt_status.tbl"
#include "peers/mgmt_broker/table_description.inc"
#define EM_TABLE_DEF "smf/src/embmgt/status/embmgt_regtable.tbl"
#include "peers/mgmt_broker/table_description.inc"
#define EM_TABLE_DEF "smf/src/embmgt/status/embmgt_replayrequests.tbl"
#include "peers/mgmt_broker/table_description.inc"
#define EM_TABLE_DEF "smf/src/embmgt/status/embmgt_startup_prof_cfg.tbl"
#include "peers/mgmt_broker/table_description.inc"
#define EM_TABLE_DEF "loadmod/src/events/filter_table_profile.tbl"
#include "peers/mgmt_broker/table_description.inc"
#define EM_TABLE_DEF "loadmod/src/events/filter_table_rule.tbl"
#include "peers/mgmt_broker/table_description.inc"
#define EM_TABLE_DEF "loadmod/src/events/filter_table_config.tbl"
#include "peers/mgmt_broker/table_description.inc"

namespace broker {

namespace {

// The mutex guards the list; both functions below hold it while they search or change it.
struct Catalogue {
    std::mutex m;
    std::vector<TableDescription> tables = {
        embmgt_status__description,         embmgt_regtable__description,
        embmgt_replayrequests__description, embmgt_startup_prof_cfg__description,
        filterProfile__description,         filterProfileRule__description,
        eventFilterConfig__description};
};
Catalogue& catalogue() {
    // Built at the first call, so a caller running during static initialisation still finds it
    // ready.
    static Catalogue c;
    return c;
}

}  // namespace

void mgmt_describe(const TableDescription& table) {
    Catalogue& c = catalogue();
    std::lock_guard lock(c.m);
    for (TableDescription& t : c.tables) {
        // A known name is overwritten in place, so describing a table twice adds no second entry.
        if (t.name == table.name) {
            t = table;
            return;
        }
    }
    c.tables.push_back(table);
}

// The name must match exactly; an unknown table gives null.
const TableDescription* mgmt_description(const std::string& table) {
    Catalogue& c = catalogue();
    std::lock_guard lock(c.m);
    for (const TableDescription& t : c.tables) {
        if (t.name == table) return &t;  // entries are never removed
    }
    return nullptr;
}

}  // namespace broker
