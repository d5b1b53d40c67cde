// Delivery of generated events: readiness, the early-event queue and the
// credit scheme towards an event manager on another processor.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "loadmod/src/memory/dblq.h"
#include "loadmod/src/events/record.h"

// Readiness flags besides vude_evtmgr_pid and filter_tables_replayed
// (vude_state.h). Set once, never cleared.
extern bool events_registered;
extern bool default_filters_created;
// All four readiness conditions hold.
bool evt_ready();

// One queued event: a whole event signal image of `len` bytes.
struct SavedEvent {
    dblq link;  // position in pending_events
    std::uint32_t len;
    std::uint8_t* data;
};
// The early-event queue; null until the first event is queued.
extern dblq* pending_events;
// Number of queued events (0 without a queue).
unsigned evt_pending_count();

// Flow control: whether credits are used, the credits left for processes
// other than VUDE, and the held credit request (null while it travels).
extern bool enable_event_pacing;
extern ose::SEMAPHORE fc_sem;
inline constexpr ose::OSSEMVAL EVT_FC_TOP = 32;
inline constexpr ose::OSSEMVAL EVT_FC_LOW = 16;
inline constexpr int EVT_FC_GRANT_SIZE = 16;
ose::SIGNAL* evt_fc_request_held();

// Body of every generation-family member.
int internal_genevent(em_Ack ack, const EventRecord* rec, unsigned char subscriber,
                      unsigned char realm, std::va_list ap);
// Queues an event built from the arguments (internal_genevent's second
// branch): 1 if queued, 0 without heap. One that finds the load module ready
// by the time it is built is sent as a live event instead (its result).
int evt_queue_event(em_Ack ack, const EventRecord* rec, unsigned char subscriber,
                    unsigned char realm, std::va_list ap);
// Releases the queue if the load module is ready (VUDE only).
void send_saved_early_events();
// Queues a copy of a built event signal (its whole size); 1 if queued, 0 when
// the event manager is known and the filter tables are replayed, or no heap.
int vude_evt_save_early_event(ose::SIGNAL* sig);

// VUDE calls: after recording a new event manager, after clearing a gone
// one, and for a received credit grant 0x1829 (ownership taken, *sig null).
void vude_init_events();
void vude_reset_events();
void vude_handle_fc_ack(ose::SIGNAL** sig);

// 1 when the caller may send to the event manager `pid` (blocking for a
// credit when paced and not VUDE), 0 when the event manager is gone.
int fc_get_credit(ose::PROCESS pid);
// Forgets every delivery and readiness state (the load module's start):
// flags, peers' pids, queue, credits and the held request.
void evt_delivery_reset();
void fc_add_credit();
