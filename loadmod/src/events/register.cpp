// Subscriptions to the two peers and the format registration pass.
#include "loadmod/src/events/register.h"

#include <cstring>

#include "loadmod/src/core/definitions.h"
#include "loadmod/src/events/delivery.h"
#include "loadmod/src/events/units.h"
#include "loadmod/src/core/vude_state.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/messaging/ezns.h"

// Word 0 of each table links to the next one, so walks over this list read records from index 1.
EventTableWord* EventRecordList = nullptr;

// Referenced here so that both units (and their static initialisers) are
// linked into every program that registers events; external linkage keeps
// the reference from being dropped.
extern EventTableWord* const evt_linked_units[];
EventTableWord* const evt_linked_units[] = {vude_evt::events, embmgt_evt::events};

namespace {

constexpr int kSubscribeAttempts = 5;
constexpr ose::OSTIME kRetryMs = 1000;
constexpr ose::OSTIME kSettleMs = 1000;

// The context carries the signal number given to vude_subscribe. The hunt is handed a signal of
// that number, which comes back to the hunting process once the peer is found.
void on_added(const char* /*fullName*/, const char* path, std::uintptr_t context) {
    if (path == nullptr) return;
    ose::SIGNAL* sig = ose::alloc(sizeof(evt_NumberOnly), static_cast<ose::SIGSELECT>(context));
    ose::PROCESS found = 0;
    ose::hunt(path, 0, &found, &sig);
}

// A removed name changes nothing here; vude_register_event handles the log manager's loss through
// EVT_LOGMGR_GONE.
void on_removed(const char*, const char*, std::uintptr_t) {}

}  // namespace

// Blocks the caller while it retries: five failures, each followed by a one-second delay, take
// about five seconds before the assertion stops it.
void vude_subscribe(void* ezns, const char* name, unsigned long signo) {
    for (int attempt = 0; attempt < kSubscribeAttempts; ++attempt) {
        if (ezns_SubscribeName(ezns, name, on_added, on_removed, signo) == 0) return;
        ose::delay(kRetryMs);
    }
    ose::assertion_stop("0", __FILE__, __LINE__);
}

void vude_subscribe_evtmgr(void* ezns) {
    // Zero means no known peer, so an old pid is not used while the subscription is being made.
    vude_evtmgr_pid = 0;
    vude_subscribe(ezns, "eventMgrService", EVT_EVTMGR_HUNT);
}

void vude_subscribe_logmgr(void* ezns) {
    vude_logmgr_pid = 0;
    vude_subscribe(ezns, "sysLogger", EVT_LOGMGR_HUNT);
}

void vude_register_event(ose::PROCESS logmgr, const EventRecord* rec) {
    if (rec->format == nullptr) {
        dbgprintf("vude_evt: not registering event 0x%x (not loggable)\n",
                  static_cast<unsigned>(rec->id));
        return;
    }
    dbgprintf("vude_evt: registering event 0x%x\n", static_cast<unsigned>(rec->id));
    const std::size_t len = std::strlen(rec->format);
    // The size is the 188-byte head, the text, its NUL and 4 spare bytes, hence len + 193.
    ose::SIGNAL* sig = ose::alloc(evt_format_register_size(len), EVT_FORMAT_REGISTER);
    auto* r = reinterpret_cast<evt_FormatRegister*>(sig);
    // Decides both what the peer is told in wait_ack and whether this function waits below; the
    // two must agree.
    const bool paced = !vude_disable_format_pacing;
    r->zero = 0;
    r->wait_ack = paced ? 1 : 0;
    r->event_id = rec->id;
    r->zero16 = 0;
    r->severity = rec->severity;
    std::uint32_t i = 0;
    for (; i < rec->nparams && i < EVT_MAX_REGISTERED; ++i) {
        const EventParam& p = rec->params[i];
        // The first descriptor without the registered bit ends the list, even if later ones have
        // it.
        if ((p.desc & EVT_PARAM_REGISTERED) == 0) break;
        // Relative to the end of the header: a slot at 84 is sent as 4.
        r->offsets[i] = (p.desc & EVT_PARAM_OFFSET_MASK) - EVT_HEADER_SIZE;
        r->lengths[i] = p.length;
    }
    for (; i < EVT_MAX_REGISTERED; ++i) {
        r->offsets[i] = 0;
        r->lengths[i] = 0;
    }
    r->format_len = static_cast<std::uint32_t>(len + 1);
    std::memcpy(reinterpret_cast<char*>(r + 1), rec->format, len + 1);
    ose::send(&sig, logmgr);
    if (!paced) return;
    // The first element is the count of signal numbers. Waiting for the loss signal too keeps the
    // pass from hanging when the log manager goes away before it answers.
    static const ose::SIGSELECT answer[] = {2, EVT_FORMAT_ACK, EVT_LOGMGR_GONE};
    ose::SIGNAL* ack = ose::receive(answer);
    if (ack == nullptr) return;  // this process is being ended
    if (ack->sig_no == EVT_LOGMGR_GONE) vude_logmgr_pid = 0;
    ose::free_buf(&ack);
}

void vude_register_events() {
    for (EventTableWord* t = EventRecordList; t != nullptr; t = t[0].next) {
        for (std::size_t i = 1; t[i].record != nullptr; ++i) {
            // Looked at again before each record, since vude_register_event may have cleared it.
            // Returning here leaves events_registered unset and the saved events queued.
            if (vude_logmgr_pid == 0) return;
            vude_register_event(vude_logmgr_pid, t[i].record);
        }
    }
    ose::delay(kSettleMs);
    // Set before the release below, which returns at once unless evt_ready() holds.
    events_registered = true;
    send_saved_early_events();
}

// Linear search, null when no unit has the id. If two records shared an id, the one in the most
// recently initialised unit would be found.
const EventRecord* evt_find_record(std::uint32_t id) {
    for (EventTableWord* t = EventRecordList; t != nullptr; t = t[0].next) {
        for (std::size_t i = 1; t[i].record != nullptr; ++i) {
            if (t[i].record->id == id) return t[i].record;
        }
    }
    return nullptr;
}
