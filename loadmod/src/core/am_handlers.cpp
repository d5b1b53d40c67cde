// Dispatch rows of the runtime core.
#include "loadmod/src/core/am_handlers.h"

#include "loadmod/src/core/supervisor.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/messaging/dispatch.h"

namespace {

// Answers the ping signal, either called directly or through a dispatcher row. The row's handler
// gets the signal by value, so it passes the address of a local copy on to am_handle_signal and
// turns the bool into 1 or 0.
int am_handle_signal_d(ose::SIGNAL* sig, std::uintptr_t) {
    ose::SIGNAL* s = sig;
    return am_handle_signal(&s) ? 1 : 0;
}

const dispatch_map_s am_default_map[] = {{kAmPingSig, am_handle_signal_d}};

}  // namespace

bool am_handle_signal(ose::SIGNAL** sig) {
    // On false the signal is left untouched and still belongs to the caller.
    if (sig == nullptr || *sig == nullptr || (*sig)->sig_no != kAmPingSig) return false;
    vude_send_response(sig);
    return true;
}

void am_registerDefaultHandlers(void* dispatcher) {
    std::uint32_t reg = 0;
    const int status = dispatch_Register(dispatcher, am_default_map, 1, &reg, 0);
    if (status != DISPATCH_OK) {
        dbgprintf("Cannot register signals with dispatcher, status = 0x%x\n",
                  static_cast<unsigned>(status));
        LM_ASSERT(status == DISPATCH_OK);
    }
}
