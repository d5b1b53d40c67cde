#include "loadmod/src/memory/attached_call.h"

#include "loadmod/src/memory/nalloc.h"

ose::SIGNAL* attached_call(ose::SIGNAL* request, ose::PROCESS to, ose::SIGSELECT reply_no,
                           ose::SIGSELECT gone_no) {
    ose::SIGNAL* gone = nalloc(sizeof(ose::SIGNAL), gone_no);
    if (gone == nullptr) {
        ose::free_buf(&request);
        return nullptr;
    }
    ose::OSATTREF ref = ose::attach(&gone, to);
    ose::send(&request, to);
    const ose::SIGSELECT sel[] = {2, reply_no, gone_no};
    for (;;) {
        ose::SIGNAL* answer = ose::receive(sel);
        if (answer == nullptr) {  // we are being ended where we cannot wait
            ose::detach(&ref);
            return nullptr;
        }
        if (answer->sig_no == gone_no) {
            bool ours = ose::sender(&answer) == to;
            ose::free_buf(&answer);
            if (ours) return nullptr;
            continue;  // left over from an earlier call
        }
        if (ose::sender(&answer) == to) {
            ose::detach(&ref);
            return answer;
        }
        ose::free_buf(&answer);  // a late answer to an earlier call
    }
}
