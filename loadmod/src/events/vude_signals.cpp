// VUDE's side of the two peers' announcements and ends, the filter replay
// completion and the credit grants.
#include "loadmod/src/events/vude_signals.h"

#include "loadmod/src/core/vude_state.h"
#include "loadmod/src/events/delivery.h"
#include "loadmod/src/events/filter_setup.h"
#include "loadmod/src/events/record.h"
#include "loadmod/src/events/register.h"

namespace {

// The announcement becomes the supervision signal of the peer that sent it.
ose::PROCESS supervise_sender(ose::SIGNAL** sig, ose::SIGSELECT gone) {
    const ose::PROCESS peer = ose::sender(sig);
    (*sig)->sig_no = gone;
    ose::attach(sig, peer);
    *sig = nullptr;
    return peer;
}

}  // namespace

bool vude_handle_event_signal(ose::SIGNAL** sig) {
    switch ((*sig)->sig_no) {
        case EVT_LOGMGR_HUNT:
            vude_logmgr_pid = supervise_sender(sig, EVT_LOGMGR_GONE);
            vude_register_events();
            return true;
        case EVT_LOGMGR_GONE:
            vude_logmgr_pid = 0;
            return true;
        case EVT_EVTMGR_HUNT:
            vude_evtmgr_pid = supervise_sender(sig, EVT_EVTMGR_GONE);
            vude_init_events();
            return true;
        case EVT_EVTMGR_GONE:
            vude_evtmgr_pid = 0;
            vude_reset_events();
            return true;
        case EVT_FILTERS_REPLAYED:
            vude_event_create_default_filters();
            filter_tables_replayed = true;
            send_saved_early_events();
            return true;
        case EVT_FC_GRANT:
            vude_handle_fc_ack(sig);
            return true;
        default:
            return false;
    }
}
