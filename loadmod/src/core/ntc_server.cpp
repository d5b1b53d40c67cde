// The NTC server's handlers.
#include "loadmod/src/core/ntc_server.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "loadmod/src/core/definitions.h"
#include "loadmod/src/core/ntc_client.h"
#include "loadmod/src/core/ntc_list.h"
#include "loadmod/src/core/process_control.h"
#include "loadmod/src/core/supervisor.h"
#include "loadmod/src/core/vude_events.h"
#include "loadmod/src/core/vude_requests.h"
#include "loadmod/src/core/vude_state.h"
#include "loadmod/src/memory/nalloc.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/messaging/ezns.h"

// Serves NTC signals from one table of open slots. vude_handle_ntc_signal picks the handler by
// signal number; an open fills a free slot and attaches to the opener, and read, seek and close
// pass through opened_slot, which admits only that opener. A slot is freed by a close or by the
// attach signal of an opener that ended. Apart from this, a parser's announcement sets
// ntc_parser_pid and, when the event manager is known too, builds the list that open and list
// requests use. vude_init_ntc clears all this state, so it has to come before any request.
NtcServerSlot ntc_server_slots[kNtcSlots];
ose::PROCESS ntc_parser_pid = 0;
bool ntc_advertised = false;

namespace {

// Only starts the hunt. ntc_parser_pid is set later, in handle_ntc_parser_hunt, from the sender of
// the announcement.
void on_parser_added(const char* /*fullName*/, const char* path, std::uintptr_t /*context*/) {
    if (path != nullptr) vude_hunt_ntc(path);
}

// A removed name changes no state; the parser's end is noticed through its attach signal in
// handle_ntc_parser_attach.
void on_parser_removed(const char*, const char*, std::uintptr_t) {}

// Takes bits 16 to 23 of the address: 0x00051234 gives slot 5.
std::uint32_t own_slot() {
    return (vude_address >> 16) & 0xFF;
}

// The open slot a request names, when its sender opened it; else answers
// the request with status 7 and returns null.
NtcServerSlot* opened_slot(ose::SIGNAL** sig) {
    auto* r = ose::view<NtcSlotReq>(*sig);
    // The number comes from the client, so it is bounded before it indexes the table.
    if (r == nullptr || r->slot >= kNtcSlots) {
        vude_answer_status(sig, NTC_EBADF);
        return nullptr;
    }
    NtcServerSlot& s = ntc_server_slots[r->slot];
    // Another process's slot is answered just like a free one. After a null return the request has
    // been answered, so callers must leave it alone.
    if (s.in_use == 0 || s.opener != ose::sender(sig)) {
        vude_answer_status(sig, NTC_EBADF);
        return nullptr;
    }
    return &s;
}

// Copies text into a fixed field, NUL-padded; cut to leave room for a NUL.
void put_text(char* field, std::size_t room, const char* text) {
    std::memset(field, 0, room);
    if (text != nullptr) std::strncpy(field, text, room - 1);
}

void start_list_answer(NtcListAnswer* a, const char* argv_text, std::uint32_t slot) {
    a->h.w4 = 0;
    a->h.status = 0;
    a->h.w12 = 0;
    // The count doubles as the index of the next entry to write, so it has to start at 0 in each
    // new answer.
    a->count = 0;
    a->more = 0;
    put_text(a->argv, sizeof a->argv, argv_text);
    a->pad1 = 0;
    put_text(a->vude_name, sizeof a->vude_name, vude_name);
    std::memset(a->pad2, 0, sizeof a->pad2);
    a->slot = slot;
}

}  // namespace

void vude_init_ntc(void* ezns) {
    std::memset(ntc_server_slots, 0, sizeof ntc_server_slots);
    ntc_client_reset();
    ntc_parser_pid = 0;
    ntc_advertised = false;
    // Subscribing comes last, so that a parser reported from here on finds the state already
    // cleared.
    const int rc =
        ezns_SubscribeName(ezns, "ntcParserService", on_parser_added, on_parser_removed, 0);
    if (rc != 0) {
        vude_raise_number(VudeEvent::ezns_failure, static_cast<std::uint32_t>(rc));
        LM_ASSERT(rc == 0);
    }
}

void vude_advertise_ntc(std::uintptr_t relocation, std::uint32_t slot) {
    // A call made too early does nothing and leaves the flag clear, so a later call can still do
    // the work. Once set, the flag blocks repeats until handle_ntc_parser_attach clears it.
    if (vude_evtmgr_pid == 0 || ntc_parser_pid == 0 || ntc_advertised) return;
    char* argv_text = vude_getenv("ARGV");
    build_ntc_list(argv_text, relocation, slot);
    if (argv_text != nullptr) ose::free_env(&argv_text);
    ntc_advertised = true;
}

void handle_ntc_parser_hunt(ose::SIGNAL** sig) {
    auto* h = ose::view<NtcParserHunt>(*sig);
    // Only VUDE's own hunt carries the offset that leads to the image's
    // records; any other would aim the list at foreign memory.
    if (h == nullptr || h->relocation != vude_relocation_offset) {
        dbgprintf("VUDE: NTC parser announcement that VUDE did not ask for - dropped\n");
        ose::free_buf(sig);
        return;
    }
    // The pid must be set first, since vude_advertise_ntc returns at once while it is zero.
    ntc_parser_pid = ose::sender(sig);
    vude_advertise_ntc(h->relocation, h->slot);
    (*sig)->sig_no = kNtcParserGoneSig;
    // The announcement's buffer is reused as the attach signal. Renumbered, it comes back when the
    // parser ends and reaches handle_ntc_parser_attach; until then it no longer belongs to the
    // caller.
    ose::attach(sig, ntc_parser_pid);
    *sig = nullptr;
}

void handle_ntc_parser_attach(ose::SIGNAL** sig) {
    // An old parser's signal may arrive after a newer parser has announced itself, and must not
    // wipe the newer one's state.
    if (ose::sender(sig) == ntc_parser_pid) {
        ntc_parser_pid = 0;
        ntc_advertised = false;
    }
    ose::free_buf(sig);
}

void vude_get_ntc_list(ose::SIGNAL** sig, std::uint32_t slot) {
    const ose::PROCESS requester = ose::sender(sig);
    if (ntc_entries_per_reply == 0) ntc_size_list_replies();
    char* argv_text = vude_getenv("ARGV");
    ose::SIGNAL* answer = nullptr;
    for (std::size_t i = 0; i < ntc_list.size(); ++i) {
        // An answer is allocated only when an entry needs it: an empty list sends nothing, and a
        // list that exactly fills its answers is not followed by an empty one.
        if (answer == nullptr) {
            answer = nalloc(ntc_reply_size, kNtcListAnswer);
            if (answer == nullptr) {
                if (argv_text != nullptr) ose::free_env(&argv_text);
                vude_answer_status(sig, NTC_ENOMEM);
                return;
            }
            start_list_answer(reinterpret_cast<NtcListAnswer*>(answer), argv_text, slot);
        }
        auto* a = reinterpret_cast<NtcListAnswer*>(answer);
        NtcListEntry& e = ntc_list_entries(a)[a->count];
        e.length = ntc_list[i]->length;
        std::memset(e.name, 0, sizeof e.name);
        // A name that fills the field has no closing NUL, so readers must bound it by the field's
        // size.
        std::memcpy(e.name, ntc_list[i]->name, strnlen(ntc_list[i]->name, sizeof e.name));
        a->count = a->count + 1;
        if (a->count == ntc_entries_per_reply) {
            // With 11 entries per answer, 22 files give two full answers, and the second already
            // says no more follow.
            a->more = i + 1 < ntc_list.size() ? 1 : 0;
            ose::send(&answer, requester);
            ose::set_pri(ose::get_pri(ose::current_process()));
        }
    }
    if (answer != nullptr) {
        reinterpret_cast<NtcListAnswer*>(answer)->more = 0;
        ose::send(&answer, requester);
    }
    if (argv_text != nullptr) ose::free_env(&argv_text);
    ose::free_buf(sig);
}

void handle_ntc_open(ose::SIGNAL** sig) {
    auto* r = ose::view<NtcOpenReq>(*sig);
    if (r == nullptr) {
        vude_answer_status(sig, NTC_ENOTFOUND);
        return;
    }
    // The lowest free slot is taken, so closing slot 5 of a full table makes the next open get 5.
    NtcServerSlot* free_slot =
        std::find_if(std::begin(ntc_server_slots), std::end(ntc_server_slots),
                     [](const NtcServerSlot& s) { return s.in_use == 0; });
    if (free_slot == std::end(ntc_server_slots)) {
        vude_answer_status(sig, NTC_ENOSLOT);
        return;
    }
    const NTCFile* file = find_ntc(ntc_list, r->u.name, strnlen(r->u.name, kNtcOpenNameRoom));
    if (file == nullptr) {
        vude_answer_status(sig, NTC_ENOTFOUND);
        return;
    }
    // The attach buffer is obtained before the slot is touched, so a failure leaves the slot free.
    ose::SIGNAL* gone = nalloc(sizeof(NtcOpenerAttach), kNtcOpenerAttachSig);
    if (gone == nullptr) {
        vude_answer_status(sig, NTC_ENOMEM);
        return;
    }
    const auto index = static_cast<std::uint32_t>(free_slot - ntc_server_slots);
    // Each open has its own attach signal carrying its slot, so an opener with three files gives
    // rise to three signals when it ends.
    reinterpret_cast<NtcOpenerAttach*>(gone)->slot = index;
    const ose::PROCESS opener = ose::sender(sig);
    free_slot->attach = ose::attach(&gone, opener);
    free_slot->in_use = 1;
    free_slot->file = file;
    free_slot->position = ntc_bytes(file);
    free_slot->opener = opener;
    r->u.slot = index;
    vude_answer_status(sig, 0);
}

void handle_ntc_read(ose::SIGNAL** sig) {
    NtcServerSlot* s = opened_slot(sig);
    if (s == nullptr) return;
    ose::SIGNAL* answer = nalloc(kNtcReadAnswerSize, kNtcReadReq + 1);
    if (answer == nullptr) {
        vude_answer_status(sig, NTC_ENOMEM);
        return;
    }
    auto* r = reinterpret_cast<NtcSlotReq*>(*sig);
    auto* a = reinterpret_cast<NtcReadAnswer*>(answer);
    const std::uint32_t wanted = r->value;
    const std::uint32_t step = std::min<std::uint32_t>(wanted, kNtcReadStep);
    const char* end = ntc_bytes(s->file) + s->file->length;
    const auto n = static_cast<std::uint32_t>(std::min<std::ptrdiff_t>(step, end - s->position));
    std::memcpy(a->data, s->position, n);
    s->position += n;
    a->h.w4 = 0;
    a->h.status = 0;
    a->h.w12 = 0;
    a->count = n;
    a->more = wanted - step > 0 ? 1 : 0;
    // The count drops by the step, not by the bytes found. Asking 500 of a 10-byte file gives 10
    // bytes with more set and 16 left over, then an answer of 0 bytes that ends the read. The step
    // never exceeds the count, so this cannot wrap.
    r->value = wanted - step;
    const ose::PROCESS requester = ose::sender(sig);
    if (wanted - step > 0) {
        // The rest goes on after the signals queued meanwhile.
        ose::send_w_s(sig, requester, ose::current_process());
    } else {
        ose::free_buf(sig);
    }
    ose::send(&answer, requester);
}

void handle_ntc_seek(ose::SIGNAL** sig) {
    NtcServerSlot* s = opened_slot(sig);
    if (s == nullptr) return;
    const std::uint32_t position = reinterpret_cast<NtcSlotReq*>(*sig)->value;
    // Stopping at the length keeps the position within the file, so the bytes left in
    // handle_ntc_read never go negative. In a 600-byte file, 601 becomes 600.
    s->position = ntc_bytes(s->file) + std::min(position, s->file->length);
    vude_answer_status(sig, 0);
}

void handle_ntc_close(ose::SIGNAL** sig) {
    NtcServerSlot* s = opened_slot(sig);
    if (s == nullptr) return;
    // Detaching needs the stored reference, so it precedes the reset. Without it, a signal would
    // still come for a slot already closed.
    ose::detach(&s->attach);
    *s = NtcServerSlot{};
    vude_answer_status(sig, 0);
}

void vude_handle_ntc_attach(ose::SIGNAL** sig) {
    // The kernel sends it as from the opener; a copy from anyone else
    // would close another process's file.
    auto* a = ose::view<NtcOpenerAttach>(*sig);
    if (a != nullptr && a->slot < kNtcSlots) {
        NtcServerSlot& s = ntc_server_slots[a->slot];
        // No detach is needed, as the attach has fired and this buffer is its signal.
        if (s.in_use != 0 && s.opener == ose::sender(sig)) s = NtcServerSlot{};
    }
    ose::free_buf(sig);
}

bool vude_handle_ntc_signal(ose::SIGNAL** sig) {
    switch ((*sig)->sig_no) {
        case kNtcOpenerAttachSig:
            vude_handle_ntc_attach(sig);
            return true;
        case kNtcListReq:
            vude_get_ntc_list(sig, own_slot());
            return true;
        case kNtcOpenReq:
            handle_ntc_open(sig);
            return true;
        case kNtcSeekReq:
            handle_ntc_seek(sig);
            return true;
        case kNtcReadReq:
            handle_ntc_read(sig);
            return true;
        case kNtcCloseReq:
            handle_ntc_close(sig);
            return true;
        case kNtcParserFoundSig:
            handle_ntc_parser_hunt(sig);
            return true;
        case kNtcParserGoneSig:
            handle_ntc_parser_attach(sig);
            return true;
        default:
            return false;
    }
}
