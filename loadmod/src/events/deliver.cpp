// Live delivery of an event and the credit scheme.
#include <cstring>

#include "loadmod/src/events/delivery.h"
#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/filter_model.h"
#include "loadmod/src/memory/nalloc.h"
#include "loadmod/src/core/vude_state.h"
#include "utils/src/debuglog/dbgprintf.h"

bool events_registered = false;
bool default_filters_created = false;
bool enable_event_pacing = false;
ose::SEMAPHORE fc_sem{EVT_FC_TOP};

namespace {
// Held credit request; owned by VUDE while held.
ose::SIGNAL* fc_request = nullptr;
}  // namespace

ose::SIGNAL* evt_fc_request_held() {
    return fc_request;
}

bool evt_ready() {
    return filter_tables_replayed && events_registered && default_filters_created &&
           vude_evtmgr_pid != 0;
}

int internal_genevent(em_Ack ack, const EventRecord* rec, unsigned char subscriber,
                      unsigned char realm, std::va_list ap) {
    // A record too small for the header cannot be packed without overrunning.
    if (rec == nullptr || rec->sig_size < EVT_HEADER_SIZE) return 0;
    if (!evt_ready()) return evt_queue_event(ack, rec, subscriber, realm, ap);

    // Events without text skip the filters and go to every profile.
    std::uint64_t mask = ~std::uint64_t{0};
    if (rec->format != nullptr && !filter_event(rec->id, subscriber, realm, rec->severity, mask)) {
        return 1;
    }
    const ose::PROCESS to = vude_evtmgr_pid;
    if (fc_get_credit(to) == 0) return 0;
    ose::SIGNAL* sig = nalloc(rec->sig_size, EVT_SIGNAL);
    if (sig == nullptr) return 0;
    auto* e = reinterpret_cast<evt_Basic*>(sig);
    evt_util_add_fixed_data(e, rec, ack, subscriber, realm);
    e->profile_mask = mask;
    evt_util_add_variable_data(sig, rec, ap);
    dbgprintf("genevent: process 0x%x is sending event 0x%x\n",
              static_cast<unsigned>(ose::current_process()), static_cast<unsigned>(rec->id));
    // The allocation is a kernel call: the event manager may have gone
    // meanwhile, and pid 0 is no process.
    if (vude_evtmgr_pid == 0) {
        ose::free_buf(&sig);
        return 0;
    }
    ose::send(&sig, vude_evtmgr_pid);
    return 1;
}

void fc_add_credit() {
    for (int i = 0; i < EVT_FC_GRANT_SIZE; ++i) ose::signal_sem(&fc_sem);
}

int fc_get_credit(ose::PROCESS pid) {
    if (!enable_event_pacing) return 1;
    if (vude_evtmgr_pid != 0 && ose::current_process() != vude_pid) {
        ose::wait_sem(&fc_sem);
        // Taking the held request and clearing the holder happen between two
        // kernel calls, so no other process can take the same buffer.
        if (ose::get_sem(&fc_sem) < EVT_FC_LOW && fc_request != nullptr) {
            ose::SIGNAL* req = fc_request;
            fc_request = nullptr;
            ose::restore(req);
            req->sig_no = EVT_FC_REQUEST;
            ose::send_w_s(&req, vude_pid, pid);
        }
    }
    return vude_evtmgr_pid != 0 ? 1 : 0;
}

void vude_init_events() {
    enable_event_pacing = false;
    if (ose::OS_pcb* pcb = ose::get_pcb(vude_evtmgr_pid)) {
        enable_event_pacing = pcb->type == ose::OS_PHANTOM;
        auto* p = reinterpret_cast<ose::SIGNAL*>(pcb);
        ose::free_buf(&p);
    }
    if (enable_event_pacing && vude_pid == 0) enable_event_pacing = false;
    if (!enable_event_pacing) return;
    while (ose::get_sem(&fc_sem) < EVT_FC_TOP) ose::signal_sem(&fc_sem);
    if (fc_request == nullptr) fc_request = ose::alloc(sizeof(evt_NumberOnly), EVT_FC_REQUEST);
}

void vude_reset_events() {
    fc_add_credit();
}

void vude_handle_fc_ack(ose::SIGNAL** sig) {
    if (fc_request == nullptr) {
        fc_request = *sig;
        *sig = nullptr;
    } else {
        ose::free_buf(sig);  // a late grant from an event manager that went away
    }
    fc_add_credit();
}

void evt_delivery_reset() {
    events_registered = false;
    default_filters_created = false;
    filter_tables_replayed = false;
    vude_evtmgr_pid = 0;
    vude_logmgr_pid = 0;
    enable_event_pacing = false;
    fc_sem.value = EVT_FC_TOP;
    fc_request = nullptr;
    pending_events = nullptr;
}
