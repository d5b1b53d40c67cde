// How VUDE answers a request: the same buffer, numbered one higher, back to
// its sender.
#include "loadmod/src/core/supervisor.h"
#include "loadmod/src/core/vude_requests.h"
#include "utils/src/debuglog/dbgprintf.h"

void vude_send_response(ose::SIGNAL** sig) {
    (*sig)->sig_no = (*sig)->sig_no + 1;
    ose::send(sig, ose::sender(sig));
}

void vude_answer_status(ose::SIGNAL** sig, std::uint32_t status) {
    ose::SIGNAL* s = *sig;
    const ose::OSBUFSIZE size = ose::sigsize(&s);
    if (size < sizeof(VudeRequestHeader)) {
        dbgprintf("VUDE: request 0x%x of %u bytes is too short - dropped\n",
                  static_cast<unsigned>((*sig)->sig_no.get()), static_cast<unsigned>(size));
        ose::free_buf(sig);
        return;
    }
    reinterpret_cast<VudeRequestHeader*>(*sig)->status = status;
    vude_send_response(sig);
}
