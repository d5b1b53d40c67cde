/*
 * Asks the memory manager to make code regions writable or read-only. changeCodeRegionAccess reads
 * each system's code regions through dumpDomList and has set_access send one request per region,
 * while updateMmsCodeRegionAccess passes a slot number to the clean-up process. Each request is
 * followed by a wait for the answer from that same process, limited by kMmsWait.
 */
#include <cstring>

#include "loadmod/src/memory/nalloc.h"
#include "utils/src/format/format.h"
#include "utils/src/oseUtil/mms_signals.h"
#include "utils/src/oseUtil/mms_util.h"
#include "utils/src/platform/platform.h"

namespace {

constexpr ose::OSTIME kMmsWait = 2000;

// Order and access bits count too, so a region that only changed its access makes the lists
// differ.
bool same(const MmsCodeRecords& a, const MmsCodeRecords& b) {
    if (a.count != b.count) return false;
    for (int i = 0; i < a.count; ++i) {
        if (a.rec[i].domain != b.rec[i].domain || a.rec[i].address != b.rec[i].address ||
            a.rec[i].access != b.rec[i].access)
            return false;
    }
    return true;
}

// Sends one record's change and waits for its answer; false when no signal
// could be had.
bool set_access(ose::PROCESS mms_pid, const MmsCodeRecord& rec, bool writable) {
    ose::SIGNAL* sig =
        nalloc(sizeof(mms::AccessRequest), writable ? mms::kSetWritable : mms::kSetReadOnly);
    if (sig == nullptr) return false;
    auto* req = reinterpret_cast<mms::AccessRequest*>(sig);
    req->domain = rec.domain;
    req->status = 0;
    req->pad = 0;
    req->address = rec.address;
    ose::send(&sig, mms_pid);
    const ose::SIGSELECT sel[] = {1, writable ? mms::kSetWritableReply : mms::kSetReadOnlyReply};
    ose::SIGNAL* answer = ose::receive_from(kMmsWait, sel, mms_pid);
    if (answer != nullptr) ose::free_buf(&answer);
    return true;
}

}  // namespace

// saved needs one entry per system; each keeps the list as it was read, before the access changes
// were requested.
void changeCodeRegionAccess(MmsCodeRecords* saved, int systems, bool writable, bool force) {
    for (int index = 0; index < systems; ++index) {
        char name[64];
        // Index 0 uses the bare name, the others a path: index 2 with system name "abc" gives
        // "abc_2/ose_mms".
        if (index == 0)
            lm::snprintf(name, sizeof name, "ose_mms");
        else
            lm::snprintf(name, sizeof name, "%s_%d/ose_mms", platGetSystemName(nullptr), index);
        ose::PROCESS mms_pid = 0;
        // A system whose manager is not found is skipped and keeps its saved entry.
        if (!ose::hunt(name, 0, &mms_pid, nullptr)) continue;
        MmsCodeRecords now{};
        dumpDomList(nullptr, 0, nullptr, nullptr, &now, mms_pid);
        // Without force, an unchanged list means no requests for this system.
        if (!force && same(now, saved[index])) continue;
        saved[index] = now;
        // Failing to get a signal ends the whole call, so later systems are not visited either.
        for (int i = 0; i < now.count; ++i)
            if (!set_access(mms_pid, now.rec[i], writable)) return;
    }
}

// Returns 0 once the clean-up process has answered, and 1 if it is not found, no signal is
// available or no answer comes in time.
int updateMmsCodeRegionAccess(std::uint8_t slot) {
    ose::PROCESS cleanup = 0;
    if (!ose::hunt("mms_cleanup", 0, &cleanup, nullptr)) return 1;
    ose::SIGNAL* sig = nalloc(sizeof(mms::UpdateCodeAccess), mms::kUpdateCodeAccess);
    if (sig == nullptr) return 1;
    auto* req = reinterpret_cast<mms::UpdateCodeAccess*>(sig);
    req->slot = slot;
    std::memset(req->pad, 0, sizeof req->pad);
    ose::send(&sig, cleanup);
    const ose::SIGSELECT sel[] = {1, mms::kUpdateCodeAccessReply};
    ose::SIGNAL* answer = ose::receive_from(kMmsWait, sel, cleanup);
    if (answer == nullptr) return 1;
    ose::free_buf(&answer);
    return 0;
}
