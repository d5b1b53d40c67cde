// The early-event queue. Appending (any process), creating and releasing
// (VUDE) exclude each other through a semaphore used as a lock; the heap
// calls happen outside it.
#include <cstring>

#include "loadmod/src/events/delivery.h"
#include "loadmod/src/events/genevent.h"
#include "loadmod/src/events/filter_model.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "loadmod/src/memory/nalloc.h"
#include "loadmod/src/core/vude_state.h"
#include "utils/src/debuglog/dbgprintf.h"

dblq* pending_events = nullptr;

namespace {

ose::SEMAPHORE queue_lock{1};

struct QueueLock {
    QueueLock() { ose::wait_sem(&queue_lock); }
    ~QueueLock() { ose::signal_sem(&queue_lock); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;
};

// The run of the main heap that holds the queue.
std::uint32_t queue_run = 0;

// A queue left by an earlier run of the load module in this host process
// went with that run's main heap: it is forgotten, never touched.
void forget_stale_queue() {
    if (pending_events != nullptr && queue_run != main_heap_run()) pending_events = nullptr;
}

// The queue and its records outlive the process that queued them, and also
// its block: an instance killed without restart takes its block's heap and
// that heap's regions with it. They therefore live on the main heap, owned by
// no client, and whoever releases the queue frees them.
bool ensure_queue() {
    forget_stale_queue();
    if (pending_events != nullptr) return true;
    auto* head = static_cast<dblq*>(main_heap_alloc_ownerless(sizeof(dblq)));
    if (head == nullptr) return false;
    dblinit(head);
    bool mine = false;
    {
        QueueLock lock;
        if (pending_events == nullptr) {
            pending_events = head;
            queue_run = main_heap_run();
            mine = true;
        }
    }
    if (!mine) lm::free(head);  // another process created it meanwhile
    return true;
}

SavedEvent* new_saved(std::uint32_t len) {
    auto* ev = static_cast<SavedEvent*>(main_heap_alloc_ownerless(sizeof(SavedEvent)));
    if (ev == nullptr) return nullptr;
    ev->data = static_cast<std::uint8_t*>(main_heap_alloc_ownerless(len));
    if (ev->data == nullptr) {
        lm::free(ev);
        return nullptr;
    }
    ev->len = len;
    dblinit(&ev->link);
    return ev;
}

void free_saved(SavedEvent* ev) {
    lm::free(ev->data);
    lm::free(ev);
}

// Appends unless `closed` holds, decided under the lock: the caller looked
// before its heap calls, and a release may have run since.
bool append_unless(SavedEvent* ev, bool (*closed)()) {
    QueueLock lock;
    if (closed()) return false;
    dblins(pending_events, &ev->link);
    return true;
}

bool save_closed() {
    return vude_evtmgr_pid != 0 && filter_tables_replayed;
}

// A new event signal holding the saved image with `mask`; null when none.
ose::SIGNAL* signal_of(const SavedEvent* ev, std::uint64_t mask) {
    ose::SIGNAL* out = nalloc(ev->len, EVT_SIGNAL);
    if (out == nullptr) return nullptr;
    std::memcpy(out, ev->data, ev->len);
    auto* e = reinterpret_cast<evt_Basic*>(out);
    e->sig_no = EVT_SIGNAL;
    e->profile_mask = mask;
    return out;
}

// An event that found the load module ready when it came to be queued goes
// out as a live one would.
int send_as_live(const SavedEvent* ev) {
    const auto* h = reinterpret_cast<const evt_Basic*>(ev->data);
    std::uint64_t mask = ~std::uint64_t{0};
    if (h->loggable != 0 &&
        !filter_event(h->event_id, h->subscriber, h->realm, h->severity, mask)) {
        return 1;
    }
    if (fc_get_credit(vude_evtmgr_pid) == 0) return 0;
    ose::SIGNAL* sig = signal_of(ev, mask);
    if (sig == nullptr) return 0;
    dbgprintf("genevent: process 0x%x is sending event 0x%x\n",
              static_cast<unsigned>(ose::current_process()), static_cast<unsigned>(h->event_id));
    if (vude_evtmgr_pid == 0) {
        ose::free_buf(&sig);
        return 0;
    }
    ose::send(&sig, vude_evtmgr_pid);
    return 1;
}

SavedEvent* pop_head() {
    QueueLock lock;
    if (dblempty(pending_events)) return nullptr;
    dblq* first = pending_events->next;
    dblrm(first);
    return reinterpret_cast<SavedEvent*>(first);
}

void push_head(SavedEvent* ev) {
    QueueLock lock;
    ev->link.next = pending_events->next;
    ev->link.prev = pending_events;
    pending_events->next->prev = &ev->link;
    pending_events->next = &ev->link;
}

}  // namespace

static_assert(offsetof(SavedEvent, link) == 0, "pop_head casts the link to its record");

unsigned evt_pending_count() {
    forget_stale_queue();
    if (pending_events == nullptr) return 0;
    QueueLock lock;
    unsigned n = 0;
    for (dblq* q = pending_events->next; q != pending_events; q = q->next) ++n;
    return n;
}

int evt_queue_event(em_Ack ack, const EventRecord* rec, unsigned char subscriber,
                    unsigned char realm, std::va_list ap) {
    if (!ensure_queue()) return 0;
    SavedEvent* ev = new_saved(rec->sig_size);
    if (ev == nullptr) return 0;
    std::memset(ev->data, 0, ev->len);
    evt_util_add_fixed_data(reinterpret_cast<evt_Basic*>(ev->data), rec, ack, subscriber, realm);
    evt_util_add_variable_data(ev->data, rec, ap);
    if (append_unless(ev, evt_ready)) return 1;
    // Ready meanwhile: the release that made it so has already run.
    const int rc = send_as_live(ev);
    free_saved(ev);
    return rc;
}

int vude_evt_save_early_event(ose::SIGNAL* sig) {
    if (vude_evtmgr_pid != 0 && filter_tables_replayed) return 0;
    if (sig == nullptr || !ensure_queue()) return 0;
    ose::SIGNAL* s = sig;
    SavedEvent* ev = new_saved(ose::sigsize(&s));
    if (ev == nullptr) return 0;
    std::memcpy(ev->data, sig, ev->len);
    if (append_unless(ev, save_closed)) return 1;
    free_saved(ev);
    return 0;
}

void send_saved_early_events() {
    forget_stale_queue();
    if (!evt_ready() || pending_events == nullptr) return;
    dbgprintf("vude_evt: total queued events = %d\n", static_cast<int>(evt_pending_count()));
    while (SavedEvent* ev = pop_head()) {
        if (fc_get_credit(vude_evtmgr_pid) == 0) {
            push_head(ev);
            return;
        }
        // A saved image shorter than the header (a foreign signal handed to
        // vude_evt_save_early_event) cannot be an event: it is dropped.
        if (ev->len >= sizeof(evt_Basic)) {
            const auto* h = reinterpret_cast<const evt_Basic*>(ev->data);
            std::uint64_t mask = 0;
            if (filter_event(h->event_id, h->subscriber, h->realm, h->severity, mask)) {
                if (ose::SIGNAL* out = signal_of(ev, mask)) {
                    dbgprintf(
                        "vude_evt: sending event 0x%x, delayed by format registration or filter "
                        "replay\n",
                        static_cast<unsigned>(h->event_id));
                    ose::send(&out, vude_evtmgr_pid);
                }
            }
        }
        free_saved(ev);
    }
}
