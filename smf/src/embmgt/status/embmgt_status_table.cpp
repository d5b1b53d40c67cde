#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/status/embmgt_status_tables.h"

smf_err embmgt_statusTable::get_imp() {
    if (processName != library()->name()) return SMF_ERR_NO_ROW;
    return library()->getStatus(this);
}

smf_err embmgt_statusTable::next_imp() {
    // The only row here is this process's: it follows every name before it.
    if (processName >= library()->name()) return SMF_ERR_NO_ROW;
    set_processName(library()->name());
    return library()->getStatus(this);
}
