#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/status/embmgt_status_tables.h"

smf_err embmgt_regtableTable::get_imp() {
    if (processName != library()->name()) return SMF_ERR_NO_ROW;
    return library()->getRegEntry(this);
}

smf_err embmgt_regtableTable::next_imp() {
    const int order = processName.compare(library()->name());
    if (order > 0) return SMF_ERR_NO_ROW;
    if (order < 0) {
        // From before this process's rows: no registration key, so that the
        // walk starts at its first registration.
        set_processName(library()->name());
        tableIndex = 0;
        regType = 0;
        subRealm = 0;
        regKeys.clear();
        for (unsigned f : {tableIndex_field, regType_field, subRealm_field, regKeys_field})
            present().reset(f);
    }
    return library()->nextRegEntry(this);
}
