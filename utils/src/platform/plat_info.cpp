// Fetching and caching the platform record of a slot.
#include <cstring>

#include "loadmod/src/memory/heap_service.h"
#include "platform/ose.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/format/format.h"
#include "utils/src/platform/plat_cache.h"
#include "utils/src/platform/platform.h"
#include "utils/src/strings/strutil.h"

// Gets the platform record of a slot from that board's platProc and caches it. A request turns the
// slot into a process name, hunts for it, attaches, asks for the record and copies the reply over
// the cached one. The record is asked for again on each call until its completeness flags are all
// set; after that the cached copy is returned without any signal.
void plat_proc_name(unsigned slot, char* out, std::size_t size) {
    if (slot == platGetLocalSlot()) {
        lm::strlcpy(out, "platProc", size);
    } else {
        lm::snprintf(out, size, "%s_%u/platProc", platGetLocalSystemName(), slot);
    }
}

ose::PROCESS plat_hunt_wait(const char* name, long timeout_ms) {
    ose::SIGNAL* hunt_sig = ose::alloc(4, PLAT_PROC_HUNT);
    ose::PROCESS pid = 0;
    ose::hunt(name, 0, &pid, &hunt_sig);
    static const ose::SIGSELECT sel[] = {1, PLAT_PROC_HUNT};
    const ose::OSTICK start = ose::get_ticks();
    ose::PROCESS plat = 0;
    while (plat == 0) {
        long left = -1;
        if (timeout_ms >= 0) {
            // The unsigned difference stays right when the tick counter wraps, and 64 bits keep
            // the product from overflowing: 250 ticks of 4000 microseconds are 1000 ms.
            const auto elapsed = static_cast<long>(std::uint64_t{ose::get_ticks() - start} *
                                                   ose::system_tick() / 1000);
            if (elapsed >= timeout_ms) break;
            left = timeout_ms - elapsed;
        }
        ose::SIGNAL* found =
            left < 0 ? ose::receive(sel) : ose::receive_w_tmo(static_cast<ose::OSTIME>(left), sel);
        if (found == nullptr) break;
        // The sender must be read while the signal is still held.
        const ose::PROCESS from = ose::sender(&found);
        ose::free_buf(&found);
        // Ours comes from the process that now bears the name; an earlier
        // hunt's (of this or another name) may come first.
        ose::PROCESS now = 0;
        if (ose::hunt(name, 0, &now, nullptr) && now == from) plat = from;
    }
    if (plat != 0) {
        // Every held hunt for it answered when it came up.
        while (ose::SIGNAL* stale = ose::receive_w_tmo(0, sel)) ose::free_buf(&stale);
    }
    return plat;
}

int infoComplete(const PlatRecord* rec) {
    return rec != nullptr && rec->filled != 0 && rec->complete1 != 0 && rec->complete2 != 0 &&
                   rec->complete3 != 0
               ? 1
               : 0;
}

namespace {

bool fetch(PlatRecord* rec, const char* name, bool wait) {
    const ose::PROCESS plat = plat_hunt_wait(name, wait ? -1 : 1000);
    if (plat == 0) return false;

    // Attached before the request goes out, so that the end of platProc ends the wait below, which
    // has no time limit even when `wait` is false.
    ose::SIGNAL* att = ose::alloc(4, PLAT_PROC_ATTACH);
    ose::OSATTREF ref = ose::attach(&att, plat);
    ose::SIGNAL* req = ose::alloc(4, PLAT_PROC_SIG_REQUEST);
    ose::send(&req, plat);
    static const ose::SIGSELECT sel[] = {2, PLAT_PROC_SIG_REPLY, PLAT_PROC_ATTACH};
    ose::SIGNAL* reply = ose::receive(sel);
    if (reply == nullptr) {  // being ended
        ose::detach(&ref);
        return false;
    }
    bool ok = false;
    if (reply->sig_no == PLAT_PROC_ATTACH) {
        // The attach signal has been delivered, so unlike the other branches there is nothing to
        // detach.
        dbgprintf(
            "[Platform Process Client] >> PlatProc died while doing PLAT_PROC_SIG_REQUEST ID = "
            "0x%x. \r\n",
            static_cast<unsigned>(plat));
    } else if (auto* r = ose::view<PlatRecordSig>(reply)) {
        ose::detach(&ref);
        std::memcpy(rec, &r->record, sizeof(PlatRecord));
        ok = true;
    } else {
        ose::detach(&ref);
        dbgprintf("[Platform Process Client] >> Received unknown signal %d. \r\n",
                  static_cast<int>(reply->sig_no.get()));
    }
    ose::free_buf(&reply);
    return ok;
}

}  // namespace

PlatRecord* platGetInfoForSlot(unsigned slot, bool wait) {
    if (slot > PLAT_LOCAL_SLOT) {
        platformErrno = PLAT_ESLOT_RANGE;
        return nullptr;
    }
    // PLAT_LOCAL_SLOT passes the first check because it stands for the own slot. That slot is
    // parsed from a name and may itself be out of range, hence the second check before it indexes
    // the table.
    if (slot == PLAT_LOCAL_SLOT) slot = platGetLocalSlot();
    if (slot >= PLAT_LOCAL_SLOT) {
        platformErrno = PLAT_ESLOT_RANGE;
        return nullptr;
    }
    char name[96];
    plat_proc_name(slot, name, sizeof name);
    PlatRecord*& rec = platform_info[slot];
    if (rec == nullptr) {
        // Kept for every process, past the end of the one that asked first.
        rec = static_cast<PlatRecord*>(main_heap_alloc_ownerless(sizeof(PlatRecord)));
        if (rec == nullptr) return nullptr;
        // Cleared flags keep infoComplete from accepting the new block before a reply has been
        // copied into it.
        rec->filled = 0;
        rec->complete1 = 0;
        rec->complete2 = 0;
        rec->complete3 = 0;
    }
    if (infoComplete(rec)) return rec;
    // A reply that is still incomplete is returned all the same, so callers that need a full
    // record must test infoComplete.
    return fetch(rec, name, wait) ? rec : nullptr;
}

PlatRecord* platGetInfo() {
    return platGetInfoForSlot(PLAT_LOCAL_SLOT, false);
}
PlatRecord* platGetInfoWait() {
    return platGetInfoForSlot(PLAT_LOCAL_SLOT, true);
}
