#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/status/embmgt_status_tables.h"

smf_err embmgt_replayrequestsTable::get_imp() {
    if (processName != library()->name()) return SMF_ERR_NO_ROW;
    return library()->getReplayReq(this);
}

smf_err embmgt_replayrequestsTable::next_imp() {
    const int order = processName.compare(library()->name());
    if (order > 0) return SMF_ERR_NO_ROW;
    if (order < 0) {
        // From before this process's rows: the front of the queue, as the
        // other read-only tables start at their first row.
        set_processName(library()->name());
        set_queuePosition(0);
        return library()->getReplayReq(this);
    }
    return library()->nextReplayReq(this);
}
