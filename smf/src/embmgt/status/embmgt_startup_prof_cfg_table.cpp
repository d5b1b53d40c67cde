/*
 * Switches the library's table and row profiling as configuration rows are created, modified or
 * removed. Rows for other processes are accepted with SMF_OK and change nothing. Row profiling
 * goes on only if its field is present and true.
 */
#include "smf/src/embmgt/core/em_lib.h"
#include "smf/src/embmgt/status/embmgt_status_tables.h"

bool embmgt_startup_prof_cfgTable::forThisProcess() const {
    return processName == library()->name() || processName == EM_PROFILE_ALL;
}

smf_err embmgt_startup_prof_cfgTable::create_imp() {
    if (!forThisProcess()) return SMF_OK;
    library()->tableProfiling_ = 1;
    library()->rowProfiling_ = has_rowProfiling() && rowProfiling ? 1 : 0;
    return SMF_OK;
}

smf_err embmgt_startup_prof_cfgTable::modify_imp() {
    return create_imp();
}

smf_err embmgt_startup_prof_cfgTable::remove_imp() {
    if (!forThisProcess()) return SMF_OK;
    library()->tableProfiling_ = 0;
    library()->rowProfiling_ = 0;
    return SMF_OK;
}
