// A generic error-handler message and stop-on-error.
#include "platform/ose.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/oseUtil/ose_util.h"

ose::OSADDRESS genericErrHnd(ose::OSBOOLEAN user_called, ose::OSERRCODE ecode,
                             ose::OSADDRESS extra) {
    char name[100];
    get_proc_name(0, name, sizeof(name));
    dbgprintf("%s: genericErrHnd: user_called %d, ecode 0x%x, extra 0x%lx.\n", name,
              user_called ? 1 : 0, ecode, static_cast<unsigned long>(extra));
    return 0;
}

void util_errstop() {
    // The flag lives with a fixed system process; on a board without it
    // there is nothing to honour (and no identity to misuse).
    constexpr ose::PROCESS kFlagHolder = 0x10008;
    const ose::PROCESS_TYPE type = ose::get_ptype(kFlagHolder);
    if (type == ose::OS_ILLEGAL || type == ose::OS_ZOOMBIE) return;
    ose::OSADDRESS value = 0;
    if (ose::get_envp(kFlagHolder, "STOP_ON_ERROR", &value) && (value & 1) != 0)
        ose::stop(ose::current_process());
}
