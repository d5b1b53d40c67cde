// VUDE's request table.
#include "loadmod/src/core/vude_requests.h"

#include <cstring>

#include "loadmod/src/events/record.h"
#include "loadmod/src/events/vude_signals.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/nalloc.h"
#include "loadmod/src/core/definitions.h"
#include "loadmod/src/core/ntc_server.h"
#include "loadmod/src/core/process_control.h"
#include "loadmod/src/core/supervisor.h"
#include "loadmod/src/core/vude_main.h"
#include "loadmod/src/core/vude_state.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/messaging/dispatch.h"
#include "utils/src/oseUtil/cfg_util.h"

namespace {

// Takes each buffer VUDE receives through a chain: unwrapping, the event code, the request table
// with its NTC and heap fallbacks, and at last the dispatcher. Ownership follows the caller's
// pointer: a step that sends, keeps or frees the buffer must leave *sig null, and
// vude_handle_signal() frees whatever is still there at the end. Handlers check the size of a
// request before they read its fields, and most answer in the request's own buffer.
ose::OSBUFSIZE size_of(ose::SIGNAL* sig) {
    ose::SIGNAL* s = sig;
    return ose::sigsize(&s);
}

void handle_start(ose::SIGNAL** sig) {
    auto* r = ose::view<StartRequest>(*sig);
    if (r == nullptr) {
        vude_answer_status(sig, 1);
        return;
    }
    // The arguments follow the fixed part, so only the bytes behind it count: with 10 of them an
    // arg_len of 11 is refused. The subtraction relies on view() having turned down a shorter
    // buffer.
    const std::size_t room = size_of(*sig) - sizeof(StartRequest);
    const std::uint32_t arg_len = r->arg_len;
    char poc_name[kStartNameRoom];
    // The name is used as a C string later, so its terminator must lie inside the field.
    if (std::memchr(r->u.poc_name, '\0', kStartNameRoom) == nullptr || arg_len > room) {
        dbgprintf("VUDE: malformed start request refused\n");
        vude_answer_status(sig, 1);
        return;
    }
    // Copied out because the answer is written into the same union and would overwrite the name.
    std::memcpy(poc_name, r->u.poc_name, kStartNameRoom);
    const std::uint32_t flags = r->flags;
    const char* args = reinterpret_cast<const char*>(r + 1);
    std::uint32_t cookie = 0;
    // Cleared because the whole array is copied into the answer, also when the start fails and no
    // name was made.
    char proc_name[kStartProcNameRoom] = {};
    const ose::PROCESS pid =
        vude_start_process(poc_name, proc_name, sizeof proc_name, r->h.sig_no == kStartRestartSig,
                           (flags & kStartCreateStopped) != 0, (flags & kStartRestarted) != 0,
                           (flags & kStartNewInstance) != 0, (flags & kStartEssential) != 0,
                           r->subscriber, r->realm, r->cookie, &cookie, arg_len, args);
    r->u.answer.pid = pid;
    r->u.answer.cookie = cookie;
    std::memcpy(r->u.answer.proc_name, proc_name, sizeof proc_name);
    // Pid 0 means that nothing was started, and it is answered with status 1.
    vude_answer_status(sig, pid != 0 ? 0 : 1);
}

void handle_kill(ose::SIGNAL** sig) {
    if (size_of(*sig) < sizeof(VudeRequestHeader)) {
        vude_answer_status(sig, 1);  // drops it
        return;
    }
    // The request's own pool: an instance allocates from its block's pool,
    // which is not VUDE's.
    ose::OS_sig_info info{};
    const std::uint32_t rc =
        ose::get_sig_info(&info, ose::get_sig_poolid(*sig), reinterpret_cast<ose::OSADDRESS>(*sig));
    std::uint32_t status = 1;
    if (rc >= 1 && rc <= 3) {
        // The instance to end is the process the request was addressed to, not a field of the
        // request. One that is not in vudeProcessList is left alone, and the status stays 1.
        auto it = vudeProcessList.find(info.addressee);
        if (it != vudeProcessList.end()) {
            it->second->kill_proc(true);
            status = 0;
        }
    }
    vude_answer_status(sig, status);
}

void handle_heap_status(ose::SIGNAL** sig) {
    auto* r = ose::view<HeapStatusRequest>(*sig);
    if (r == nullptr) {
        vude_answer_status(sig, 1);
        return;
    }
    // The block asked about is that of the original addressee. Its id is filled in only if the
    // block has a heap; otherwise the answer is status 1.
    const ose::PROCESS bid = ose::get_bid(ose::addressee(sig));
    if (vude_block_heap(bid) != nullptr) {
        r->bid = bid;
        vude_answer_status(sig, 0);
    } else {
        vude_answer_status(sig, 1);
    }
}

void handle_version(ose::SIGNAL** sig) {
    // The answer gets a buffer of its own, since nothing here checks that the request could hold a
    // VersionAnswer. If none is to be had, the request itself goes back with status 2.
    ose::SIGNAL* v = nalloc(sizeof(VersionAnswer), kVersionSig + 1);
    if (v == nullptr) {
        vude_answer_status(sig, 2);
        return;
    }
    auto* a = reinterpret_cast<VersionAnswer*>(v);
    a->h.w4 = 0;
    a->h.status = 0;
    a->h.w12 = kSignalVersion;
    // The sender is read from the request, so the request can be freed only after this.
    ose::send(&v, ose::sender(sig));
    ose::free_buf(sig);
}

void handle_cfg_fill(ose::SIGNAL** sig) {
    auto* r = ose::view<CfgFillRequest>(*sig);
    if (r == nullptr) {
        vude_answer_status(sig, 1);
        return;
    }
    // The request carries the address of the path, not its text, so the string must stay valid in
    // this address space until the cache is filled.
    cfgUtilFillCache(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(r->path)));
    vude_send_response(sig);
}

void handle_attach_sig(ose::SIGNAL** sig) {
    auto* a = ose::view<VudeAttachSig>(*sig);
    if (a == nullptr) return;
    // Only an instance of ours is taken from the signal, and only from the
    // kernel on its process's end: a 252 that another process sent (or
    // wrapped in 6146) would otherwise tear down a live instance.
    auto* p = reinterpret_cast<VUDE_Process*>(static_cast<std::uintptr_t>(a->process));
    const ose::PROCESS from = ose::sender(sig);
    auto it = vudeProcessList.find(from);
    // The pointer from the signal is only compared until it matches the entry listed for the
    // sender; it is not followed before that.
    if (it != vudeProcessList.end() && it->second == p) vude_handle_attach(p);
}

// True means that the number was recognised, even if the handler refused the request; false lets
// the caller try the dispatcher.
bool handle_request(ose::SIGNAL** sig, ose::SIGSELECT no) {
    switch (no) {
        case ose::OS_ATTACH_SIG:
            handle_attach_sig(sig);
            return true;
        case kPresenceSig:
            vude_send_response(sig);
            return true;
        case kStartSig:
        case kStartRestartSig:
            handle_start(sig);
            return true;
        case kCfgFillReq:
            handle_cfg_fill(sig);
            return true;
        case kKillSig:
            handle_kill(sig);
            return true;
        case kHeapStatusSig:
            handle_heap_status(sig);
            return true;
        case kVersionSig:
            handle_version(sig);
            return true;
        default:
            // The heap code is asked only when the NTC code has declined the signal.
            return vude_handle_ntc_signal(sig) || vude_handle_heap_signal(sig);
    }
}

}  // namespace

void vude_handle_signal(ose::SIGNAL** sig) {
    ose::SIGSELECT no = (*sig)->sig_no;
    if (no == kWrappedSig) {
        if (size_of(*sig) < sizeof(VudeRequestHeader)) {
            ose::free_buf(sig);
            return;
        }
        // The real number is in w12 and replaces the wrapper's, so the handlers see an ordinary
        // request: 6144 wrapped in 6146 is answered with 6145.
        no = reinterpret_cast<VudeRequestHeader*>(*sig)->w12;
        (*sig)->sig_no = no;
        if (no == kWrappedSig) {
            ose::free_buf(sig);  // a wrap of a wrap would loop
            return;
        }
    }
    // Announcements of the log and event managers, filter replay and credits.
    // After 1291 the NTC files are advertised.
    if (vude_handle_event_signal(sig)) {
        if (*sig != nullptr) ose::free_buf(sig);
        // Uses the saved number, because the buffer may be gone by now.
        if (no == EVT_EVTMGR_HUNT) {
            vude_advertise_ntc(vude_relocation_offset, (vude_address >> 16) & 0xFF);
        }
        return;
    }
    // The dispatcher is for numbers the table does not know, and it is null until the first run
    // has created it. When it takes the signal it owns the buffer, so the pointer is cleared to
    // keep the last line from freeing it.
    if (!handle_request(sig, no) && *sig != nullptr && vude_dispatcher != nullptr) {
        unsigned char taken = 0;
        if (dispatch_DispatchSignal(vude_dispatcher, *sig, &taken) == DISPATCH_OK && taken) {
            *sig = nullptr;
        }
    }
    if (*sig != nullptr) ose::free_buf(sig);
}
