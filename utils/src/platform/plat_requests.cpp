// Requests that platProc serves: one attach for each exchange, so that
// concurrent requests of different processes never see each other's replies.
#include <cstdint>
#include <cstring>

#include "platform/ose.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/format/format.h"
#include "utils/src/platform/plat_cache.h"
#include "utils/src/platform/platform.h"
#include "utils/src/strings/strutil.h"

namespace {

// "<name>:255.0" first, then the plain name.
bool find_plat(const char* name, ose::PROCESS* pid) {
    // Both hunts go without a signal, so a process that is not there is simply reported and no
    // hunt is left pending.
    char qualified[128];
    lm::snprintf(qualified, sizeof qualified, "%s:255.0", name);
    return ose::hunt(qualified, 0, pid, nullptr) || ose::hunt(name, 0, pid, nullptr);
}

// Sends `req`, waits for `reply_no` or the end of platProc. Null when
// platProc ended (after printing `died`, if any) or answered otherwise.
ose::SIGNAL* exchange(ose::PROCESS plat, ose::SIGNAL* req, ose::SIGSELECT reply_no,
                      const char* died) {
    // The attach comes before the request, so the end of platProc brings a signal and the receive,
    // which has no time limit, does not hang on a dead process.
    ose::SIGNAL* att = ose::alloc(4, PLAT_PROC_ATTACH);
    ose::OSATTREF ref = ose::attach(&att, plat);
    ose::send(&req, plat);
    const ose::SIGSELECT sel[] = {2, reply_no, PLAT_PROC_ATTACH};
    ose::SIGNAL* reply = ose::receive(sel);
    if (reply == nullptr) {  // being ended
        ose::detach(&ref);
        return nullptr;
    }
    // An attach signal that has arrived has used up the attachment, so this path does not detach.
    if (reply->sig_no == PLAT_PROC_ATTACH && ose::sender(&reply) == plat) {
        if (died != nullptr) {
            dbgprintf("[Platform Process Client] >> PlatProc died while doing %s ID = 0x%x. \r\n",
                      died, static_cast<unsigned>(plat));
        }
        ose::free_buf(&reply);
        return nullptr;
    }
    // Withdraws the attachment, so that a later end of platProc does not leave an attach signal in
    // the caller's queue.
    ose::detach(&ref);
    // The receive lets only two numbers through, so what lands here is an attach signal from some
    // other process.
    if (reply->sig_no != reply_no) {
        dbgprintf("[Platform Process Client] >> Received unknown signal %d. \r\n",
                  static_cast<int>(reply->sig_no.get()));
        ose::free_buf(&reply);
        return nullptr;
    }
    return reply;
}

// Slot check, complete record and name of a slot-addressed request.
int slot_target(unsigned slot, char* name, std::size_t size) {
    // Both refusals return PLAT_EINCOMPLETE; platformErrno tells a slot out of range from a record
    // that is not complete.
    if (slot > PLAT_LOCAL_SLOT) {
        platformErrno = PLAT_ESLOT_RANGE;
        return PLAT_EINCOMPLETE;
    }
    PlatRecord* rec = platGetInfoForSlot(slot, false);
    // infoComplete also takes null, so a failed fetch and a half-filled record end the same way.
    if (!infoComplete(rec)) {
        platformErrno = PLAT_EINCOMPLETE;
        return PLAT_EINCOMPLETE;
    }
    const PlatRecord* local = platGetInfo();
    // The own board is addressed by the bare name, whether the caller gave its number or
    // PLAT_LOCAL_SLOT.
    if (slot == PLAT_LOCAL_SLOT || (local != nullptr && slot == local->slot)) {
        lm::strlcpy(name, "platProc", size);
    } else {
        lm::snprintf(name, size, "%s_%u/platProc", platGetLocalSystemName(), slot);
    }
    return 0;
}

ose::SIGNAL* alloc_record_sig(ose::SIGSELECT no) {
    ose::SIGNAL* sig = ose::alloc(sizeof(PlatRecordSig), no);
    // The first 4 bytes hold the signal number set by alloc; the rest is cleared so that fields
    // the caller leaves out go as 0.
    std::memset(reinterpret_cast<char*>(sig) + 4, 0, sizeof(PlatRecordSig) - 4);
    return sig;
}

// The request goes to the platProc of slot 0 whichever board is meant; the target travels inside
// the record.
int reset_or_shutdown(const std::uint32_t* address, ose::SIGSELECT no) {
    char name[96];
    const PlatRecord* local = platGetInfo();
    if (local != nullptr && local->slot == 0) {
        lm::strlcpy(name, "platProc", sizeof name);
    } else {
        lm::snprintf(name, sizeof name, "%s_0/platProc", platGetLocalSystemName());
    }
    ose::PROCESS plat = 0;
    if (!find_plat(name, &plat)) {
        // One more try after a second, this time by the plain name only.
        ose::delay(1000);
        if (!ose::hunt(name, 0, &plat, nullptr)) return PLAT_ENO_PLATPROC;
    }
    ose::SIGNAL* sig = alloc_record_sig(no);
    auto* r = reinterpret_cast<PlatRecordSig*>(sig);
    // Takes the packing of platGetAddress apart again: 0x00030102 is slot 3, slice 1, index 2. A
    // null address stands for 0/0/0.
    const std::uint32_t a = address != nullptr ? *address : 0;
    r->record.slot = static_cast<std::uint8_t>(a >> 16);
    r->record.slice = static_cast<std::uint8_t>(a >> 8);
    r->record.proc_index = static_cast<std::uint8_t>(a);
    ose::send(&sig, plat);
    // No reply is awaited, so 0 means that the request was sent, not that it was carried out.
    return 0;
}

}  // namespace

int platGetHwConfigInfo(unsigned slot, std::uint8_t* hw_out) {
    char name[96];
    if (int rc = slot_target(slot, name, sizeof name)) return rc;
    ose::PROCESS plat = 0;
    if (!find_plat(name, &plat)) return PLAT_ENO_PLATPROC;
    ose::SIGNAL* reply =
        exchange(plat, ose::alloc(4, PLAT_PROC_GETHWCONFIGINFO_REQUEST),
                 PLAT_PROC_GETHWCONFIGINFO_REPLY, "PLAT_PROC_GETHWCONFIGINFO_REQUEST");
    if (reply == nullptr) return PLAT_ENO_PLATPROC;
    auto* r = ose::view<PlatRecordSig>(reply);
    const int rc = r != nullptr ? 0 : static_cast<int>(PLAT_ENO_PLATPROC);
    // The copy has to come before free_buf, as r points into the reply. A null hw_out is allowed
    // and leaves just the result code.
    if (r != nullptr && hw_out != nullptr) std::memcpy(hw_out, r->record.hw_config, kHwConfigSize);
    ose::free_buf(&reply);
    return rc;
}

int platPutHwConfigInfo(unsigned slot, const std::uint8_t* hw) {
    char name[96];
    if (int rc = slot_target(slot, name, sizeof name)) return rc;
    ose::PROCESS plat = 0;
    if (!find_plat(name, &plat)) return PLAT_ENO_PLATPROC;
    ose::SIGNAL* req = alloc_record_sig(PLAT_PROC_PUTHWCONFIGINFO_REQUEST);
    if (hw != nullptr) {
        std::memcpy(reinterpret_cast<PlatRecordSig*>(req)->record.hw_config, hw, kHwConfigSize);
    }
    ose::SIGNAL* reply =
        exchange(plat, req, PLAT_PROC_PUTHWCONFIGINFO_REPLY, "PLAT_PROC_PUTHWCONFIGINFO_REQUEST");
    if (reply == nullptr) return PLAT_ENO_PLATPROC;
    ose::free_buf(&reply);
    return 0;
}

PlatRecord* platGetStats(unsigned slot) {
    char name[96];
    if (slot_target(slot, name, sizeof name) != 0) return nullptr;
    // slot_target has just seen this record complete, so it comes from the cache without another
    // fetch.
    PlatRecord* rec = platGetInfoForSlot(slot, false);
    ose::PROCESS plat = 0;
    if (!find_plat(name, &plat)) {
        platformErrno = PLAT_ENO_PLATPROC;
        return nullptr;
    }
    ose::SIGNAL* reply =
        exchange(plat, ose::alloc(4, PLAT_PROC_STATS_REQUEST), PLAT_PROC_STATS_REPLY, nullptr);
    auto* r = ose::view<PlatStatsReply>(reply);
    if (r == nullptr) {
        if (reply != nullptr) ose::free_buf(&reply);
        platformErrno = PLAT_ENO_PLATPROC;
        // The record comes back with its earlier statistics, so callers must look at
        // platformErrno, not just test for null, to know whether the figures are new.
        return rec;
    }
    // Written into the cached record, so pointers handed out before for this slot see the new
    // figures too.
    std::memcpy(&rec->stats, &r->stats, sizeof(PlatStats));
    ose::free_buf(&reply);
    platformErrno = PLAT_OK;
    return rec;
}

int platSetHwClock(unsigned slot, const std::uint8_t* clock36) {
    char name[96];
    if (int rc = slot_target(slot, name, sizeof name)) return rc;
    ose::PROCESS plat = 0;
    if (!find_plat(name, &plat)) return PLAT_ENO_PLATPROC;
    ose::SIGNAL* req = alloc_record_sig(PLAT_PROC_CLOCK_REQUEST);
    if (clock36 != nullptr) {
        std::memcpy(reinterpret_cast<PlatRecordSig*>(req)->record.clock, clock36, 36);
    }
    ose::SIGNAL* reply = exchange(plat, req, PLAT_PROC_CLOCK_REPLY, nullptr);
    auto* r = ose::view<PlatRecordSig>(reply);
    int rc = PLAT_ENO_PLATPROC;
    // Three outcomes: 0 for status 0, PLAT_RESULT_CLOCK_REFUSED for any other status, and
    // PLAT_ENO_PLATPROC without a usable reply.
    if (r != nullptr) rc = r->record.clock_status != 0 ? PLAT_RESULT_CLOCK_REFUSED : 0;
    if (reply != nullptr) ose::free_buf(&reply);
    return rc;
}

int platNvram(std::uint8_t* data, std::uint32_t* length, std::uint32_t* area, std::uint32_t* offset,
              std::uint32_t* read) {
    if (data == nullptr || length == nullptr || area == nullptr || offset == nullptr ||
        read == nullptr) {
        return 1;
    }
    char name[96];
    // Slot 0's platProc serves this request, so other boards reach it through the system name.
    if (platGetLocalSlot() == 0) {
        lm::strlcpy(name, "platProc", sizeof name);
    } else {
        lm::snprintf(name, sizeof name, "%s_0/platProc", platGetLocalSystemName());
    }
    ose::PROCESS plat = 0;
    if (!find_plat(name, &plat)) return PLAT_ENO_PLATPROC;
    const std::uint32_t len = *length;
    // The request's size must not wrap round to a short buffer.
    if (len > UINT32_MAX - sizeof(PlatNvramHeader) - 4) return 1;
    ose::SIGNAL* req = ose::alloc(static_cast<ose::OSBUFSIZE>(len + 28), PLAT_PROC_NVRAM_REQUEST);
    auto* h = reinterpret_cast<PlatNvramHeader*>(req);
    h->read = *read;
    h->status = 0;
    h->length = len;
    h->area = *area;
    h->offset = *offset;
    std::uint8_t* body = reinterpret_cast<std::uint8_t*>(req) + sizeof(PlatNvramHeader);
    // Clears 4 bytes beyond the data as well, so the buffer must be allocated larger than header
    // plus len.
    std::memset(body, 0, len + 4);
    // Data goes out only for a write; a read sends zeros of the same length.
    if (*read == 0) std::memcpy(body, data, len);
    ose::SIGNAL* reply = exchange(plat, req, PLAT_PROC_NVRAM_REPLY, "PLAT_PROC_NVRAM_REQUEST");
    if (reply == nullptr) return PLAT_ENO_PLATPROC;
    auto* r = ose::view<PlatNvramHeader>(reply);
    int rc = 1;
    if (r != nullptr && r->status == 0) {
        rc = 0;
        if (*read != 0) {
            // Never more than the caller's buffer or the reply holds.
            ose::SIGNAL* s = reply;
            const std::uint32_t room = ose::sigsize(&s) - sizeof(PlatNvramHeader);
            // With len 64, a reported length of 48 and 40 bytes in the reply, 40 are copied and
            // *length becomes 40.
            std::uint32_t n = r->length;
            if (n > len) n = len;
            if (n > room) n = room;
            std::memcpy(data, reinterpret_cast<std::uint8_t*>(reply) + sizeof(PlatNvramHeader), n);
            *length = n;
        }
    }
    ose::free_buf(&reply);
    return rc;
}

int platReadUserSalt(std::uint8_t* buf, std::uint32_t* length) {
    // A non-zero `read` selects reading; *length goes in as the size of buf and comes back as the
    // number of bytes copied.
    std::uint32_t area = 1, offset = 0, read = 1;
    return platNvram(buf, length, &area, &offset, &read);
}

int platStoreUserSalt(std::uint8_t* buf, std::uint32_t* length) {
    // The same area and offset as in platReadUserSalt, so that it finds what is stored here;
    // *length stays as it was.
    std::uint32_t area = 1, offset = 0, read = 0;
    return platNvram(buf, length, &area, &offset, &read);
}

int platSoftwareWatchdog(unsigned slot, std::uint32_t* value1, std::uint32_t* value2) {
    char name[96];
    if (slot == platGetLocalSlot()) {
        lm::strlcpy(name, "platProc", sizeof name);
    } else {
        lm::snprintf(name, sizeof name, "%s_0/platProc", platGetLocalSystemName());
    }
    ose::PROCESS plat = 0;
    if (!find_plat(name, &plat)) return PLAT_ENO_PLATPROC;
    ose::SIGNAL* req = ose::alloc(sizeof(PlatWatchdog), PLAT_PROC_SOFTWARE_WATCHDOG_REQUEST);
    std::memset(reinterpret_cast<char*>(req) + 4, 0, sizeof(PlatWatchdog) - 4);
    ose::SIGNAL* reply = exchange(plat, req, PLAT_PROC_SOFTWARE_WATCHDOG_REPLY,
                                  "PLAT_PROC_SOFTWARE_WATCHDOG_REQUEST");
    if (reply == nullptr) return PLAT_ENO_PLATPROC;
    auto* r = ose::view<PlatWatchdog>(reply);
    int rc = 1;
    // The outputs are written only on success, and either may be null; an unusable reply or a
    // non-zero status gives 1.
    if (r != nullptr && r->status == 0) {
        rc = 0;
        if (value1 != nullptr) *value1 = r->value1;
        if (value2 != nullptr) *value2 = r->value2;
    }
    ose::free_buf(&reply);
    return rc;
}

int platToggleSwtchBnA(unsigned position) {
    // Position 0 goes to slot 1, any other to slot 2, while the request carries the caller's value
    // unchanged.
    const unsigned slot = position == 0 ? 1 : 2;
    char name[96];
    if (int rc = slot_target(slot, name, sizeof name)) return rc;
    ose::PROCESS plat = 0;
    if (!find_plat(name, &plat)) return PLAT_ENO_PLATPROC;
    ose::SIGNAL* req = ose::alloc(sizeof(PlatSwtReq), PLAT_PROC_SWT_BNA_REQUEST);
    reinterpret_cast<PlatSwtReq*>(req)->position = position;
    ose::SIGNAL* reply = exchange(plat, req, PLAT_PROC_SWT_BNA_REPLY, "PLAT_PROC_SWT_BNA_REQUEST");
    if (reply == nullptr) return PLAT_ENO_PLATPROC;
    auto* r = ose::view<PlatSwtReq>(reply);
    // The reply uses the position field as a result, where 0 is success.
    const int rc = r != nullptr && r->position == 0 ? 0 : 2;
    ose::free_buf(&reply);
    return rc;
}

namespace {
ose::PROCESS hunt_platProc(unsigned slot, int timeout_ms) {
    char name[96];
    // Slot 3 becomes 0x00030000, that is slice 0 and index 0; the mask keeps higher bits of the
    // slot out of the address.
    const std::uint32_t target = (std::uint32_t{slot & 0xFFu} << 16);
    platMakeHuntName(nullptr, "platProc", &target, name, sizeof name);
    return plat_hunt_wait(name, timeout_ms);
}
}  // namespace

int platGetCPULoad(unsigned slot, std::uint32_t* load) {
    if (load == nullptr) return 3;
    // Hunts with a limit of 2 seconds instead of going through slot_target, so a slot whose record
    // is incomplete can still be asked.
    const ose::PROCESS plat =
        hunt_platProc(slot == PLAT_LOCAL_SLOT ? platGetLocalSlot() : slot, 2000);
    if (plat == 0) return PLAT_ENO_PLATPROC;
    ose::SIGNAL* req = ose::alloc(sizeof(PlatCpuLoad), PLAT_PROC_CPU_LOAD);
    std::memset(reinterpret_cast<char*>(req) + 4, 0, sizeof(PlatCpuLoad) - 4);
    ose::SIGNAL* reply = exchange(plat, req, PLAT_PROC_CPU_LOAD, nullptr);
    if (reply == nullptr) return PLAT_ENO_PLATPROC;
    auto* r = ose::view<PlatCpuLoad>(reply);
    const int rc =
        r != nullptr ? static_cast<int>(r->status.get()) : static_cast<int>(PLAT_ENO_PLATPROC);
    // *load is left alone unless the status is 0.
    if (rc == 0) *load = r->load;
    ose::free_buf(&reply);
    return rc;
}

int platReset(const std::uint32_t* address) {
    return reset_or_shutdown(address, PLAT_PROC_RESET_REQUEST);
}
int platShutdown(const std::uint32_t* address) {
    return reset_or_shutdown(address, PLAT_PROC_SHUTDOWN_REQUEST);
}

void platMakeHuntName(const PlatRecord* rec, const char* name, const std::uint32_t* target,
                      char* buf, std::size_t size) {
    // Without a record the local one is tried, and that may still be null, which the test below
    // allows for.
    if (rec == nullptr) rec = platGetInfo();
    const std::uint32_t t = target != nullptr ? *target : 0;
    const unsigned slot = (t >> 16) & 0xFF, slice = (t >> 8) & 0xFF, proc = t & 0xFF;
    // All three parts must match for the bare name. Otherwise only the slot goes into the text:
    // with system "rack", 0x00030102 and "platProc" give "rack_3/platProc".
    if (rec != nullptr && slot == rec->slot && slice == rec->slice && proc == rec->proc_index) {
        lm::strlcpy(buf, name, size);
        return;
    }
    lm::snprintf(buf, size, "%s_%u/%s", platGetSystemName(rec), slot, name);
}
