/*
 * Runs a process that ties memory regions to their owners and frees a region when its owner ends.
 * A registration attaches a signal to the owner; that signal comes back when the owner ends and
 * carries the address to free. The serve loop keeps the attachments in a map of its own and
 * mirrors address and owner into MmsCleanupState, whose mutex lets other threads read it. On
 * request the loop also asks a slot's memory manager to write-protect its code regions. Exchanges
 * with a memory manager block the loop until the reply or a time-out.
 */
#include "peers/mms_cleanup/mms_cleanup.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "utils/src/oseUtil/mms_signals.h"

namespace peers {

// Returns a copy, so the caller can walk it after the lock is released while the process goes on
// changing the map.
std::map<std::uintptr_t, ose::PROCESS> MmsCleanupState::owners() const {
    std::lock_guard lock(m_);
    return owners_;
}
unsigned MmsCleanupState::freed_on_exit() const {
    std::lock_guard lock(m_);
    return freed_;
}
unsigned MmsCleanupState::updates() const {
    std::lock_guard lock(m_);
    return updates_;
}
void MmsCleanupState::add(std::uintptr_t address, ose::PROCESS owner) {
    std::lock_guard lock(m_);
    owners_[address] = owner;
}
// False, with nothing changed, when the address is unknown or registered to another owner.
bool MmsCleanupState::remove(std::uintptr_t address, ose::PROCESS owner) {
    std::lock_guard lock(m_);
    auto it = owners_.find(address);
    if (it == owners_.end() || it->second != owner) return false;
    owners_.erase(it);
    return true;
}
void MmsCleanupState::count_freed() {
    std::lock_guard lock(m_);
    ++freed_;
}
void MmsCleanupState::count_update() {
    std::lock_guard lock(m_);
    ++updates_;
}

namespace {

// Attach signal on an owner: the region to free when it ends.
constexpr ose::SIGSELECT kOwnerEndedSig = 7180;
// Longest wait for a single reply; a list of several replies may take longer in total.
constexpr ose::OSTIME kMmsWait = 2000;

struct OwnerEnded {
    ose::be_u32 sig_no;
    ose::be_u32 owner;
    ose::be_u64 address;
};
// Two 4-byte words put the address at offset 8, with no hidden padding before or after it.
static_assert(offsetof(OwnerEnded, address) == 8 && sizeof(OwnerEnded) == 16);

// `ref` is needed to take the attachment back; `owner` tells whether a later signal still concerns
// this registration.
struct Watch {
    ose::OSATTREF ref;
    ose::PROCESS owner;
};

// Looks the name up without waiting and without a hunt signal; 0 means not found now.
ose::PROCESS find_mms(const char* name) {
    ose::PROCESS pid = 0;
    return ose::hunt(name, 0, &pid, nullptr) ? pid : 0;
}

// Waits for `number` from `from`, keeping other signals queued.
ose::SIGNAL* wait_from(ose::SIGSELECT number, ose::PROCESS from) {
    const ose::SIGSELECT sel[] = {1, number};
    return ose::receive_from(kMmsWait, sel, from);
}

// Does nothing when no memory manager is found. Otherwise it waits for the reply, so that the
// buffer is released here and does not turn up in the serve loop.
void free_region(std::uintptr_t address) {
    ose::PROCESS mms_pid = find_mms("ose_mms");
    if (mms_pid == 0) return;
    ose::SIGNAL* sig = ose::alloc(sizeof(mms::FreeRequest), mms::kFree);
    auto* req = reinterpret_cast<mms::FreeRequest*>(sig);
    req->status = 0;
    req->address = address;
    ose::send(&sig, mms_pid);
    if (ose::SIGNAL* answer = wait_from(mms::kFreeReply, mms_pid)) ose::free_buf(&answer);
}

// Write-protects every code region that the slot's memory manager lists.
void protect_code(ose::PROCESS mms_pid) {
    ose::SIGNAL* list = ose::alloc(sizeof(ose::SIGNAL), mms::kListDomains);
    ose::send(&list, mms_pid);
    struct Code {
        std::uint32_t domain;
        std::uint64_t address;
    };
    // Regions are gathered first and the requests sent after the list has ended, so the two
    // exchanges with the manager do not mix.
    std::vector<Code> code;
    for (;;) {
        // The manager may send several replies. The list ends at a reply with a nonzero status, at
        // one that cannot be viewed as a ListReply, or when kMmsWait passes in silence; what was
        // gathered until then is still protected.
        ose::SIGNAL* answer = wait_from(mms::kListReply, mms_pid);
        if (answer == nullptr) break;
        auto* rep = ose::view<mms::ListReply>(answer);
        if (rep == nullptr || rep->status != 0) {
            ose::free_buf(&answer);
            break;
        }
        // The record count is capped by what the buffer has room for, so a region_count that is
        // too large cannot lead the loop past its end.
        std::size_t room =
            (ose::sigsize(&answer) - sizeof(mms::ListReply)) / sizeof(mms::RegionRecord);
        std::size_t n = std::min<std::size_t>(rep->region_count, room);
        const auto* regs = reinterpret_cast<const mms::RegionRecord*>(rep + 1);
        for (std::size_t i = 0; i < n; ++i) {
            // A name that fills its field has no NUL, hence the bounded length.
            std::string name(regs[i].name, strnlen(regs[i].name, sizeof regs[i].name));
            if (name == "ro" || name == "dram-code" || name == "exception-area")
                code.push_back({rep->domain.id, regs[i].address});
        }
        ose::free_buf(&answer);
    }
    for (const Code& c : code) {
        ose::SIGNAL* sig = ose::alloc(sizeof(mms::AccessRequest), mms::kSetReadOnly);
        auto* req = reinterpret_cast<mms::AccessRequest*>(sig);
        req->domain = c.domain;
        req->status = 0;
        req->pad = 0;
        req->address = c.address;
        ose::send(&sig, mms_pid);
        if (ose::SIGNAL* answer = wait_from(mms::kSetReadOnlyReply, mms_pid))
            ose::free_buf(&answer);
    }
}

void serve(ose::Kernel* kernel, const std::shared_ptr<MmsCleanupState>& st) {
    static const ose::SIGSELECT any[] = {0};
    // Used by this process alone and so without a lock. Entries are added and removed together
    // with those in `st`.
    std::map<std::uintptr_t, Watch> watches;
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        switch (sig->sig_no) {
            case mms::kOwnerRegister:
                if (auto* req = ose::view<mms::OwnerRequest>(sig)) {
                    std::uintptr_t address = req->address;
                    ose::PROCESS owner = req->owner;
                    ose::SIGNAL* ended = ose::alloc(sizeof(OwnerEnded), kOwnerEndedSig);
                    auto* e = reinterpret_cast<OwnerEnded*>(ended);
                    e->owner = owner;
                    e->address = address;
                    // Registering an address again replaces its owner. The old attachment is taken
                    // back first, or the former owner's end would still raise a signal for this
                    // region.
                    if (auto it = watches.find(address); it != watches.end())
                        ose::detach(&it->second.ref);
                    // attach takes over the `ended` buffer; it returns to this loop as
                    // kOwnerEndedSig.
                    watches[address] = Watch{ose::attach(&ended, owner), owner};
                    st->add(address, owner);
                }
                break;
            case mms::kOwnerDeregister:
                if (auto* req = ose::view<mms::OwnerRequest>(sig)) {
                    auto it = watches.find(req->address);
                    // Address and owner must both match, so a request naming another process's
                    // region leaves the watch in place.
                    if (it != watches.end() && it->second.owner == req->owner) {
                        ose::detach(&it->second.ref);
                        watches.erase(it);
                    }
                    st->remove(req->address, req->owner);
                }
                break;
            case kOwnerEndedSig:
                if (auto* e = ose::view<OwnerEnded>(sig)) {
                    std::uintptr_t address = e->address;
                    auto it = watches.find(address);
                    // Ignored if the region was deregistered or passed to another owner in the
                    // meantime: freeing it then would take memory still in use.
                    if (it != watches.end() && it->second.owner == e->owner) {
                        watches.erase(it);
                        st->remove(address, e->owner);
                        free_region(address);
                        st->count_freed();
                    }
                }
                break;
            case mms::kUpdateCodeAccess:
                if (auto* req = ose::view<mms::UpdateCodeAccess>(sig)) {
                    int slot = req->slot;
                    // The manager of this slot is found by its plain name, that of another slot
                    // through a path: system "sys" and slot 3 give "sys_3/ose_mms".
                    std::string name =
                        slot == kernel->slot()
                            ? std::string("ose_mms")
                            : kernel->system_name() + "_" + std::to_string(slot) + "/ose_mms";
                    if (ose::PROCESS mms_pid = find_mms(name.c_str())) protect_code(mms_pid);
                    st->count_update();
                    // The request buffer itself goes back as the reply, even when no manager was
                    // found. send clears `sig`, which is why the free after the switch tests for
                    // null.
                    sig->sig_no = mms::kUpdateCodeAccessReply;
                    ose::send(&sig, ose::sender(&sig));
                }
                break;
            default:
                break;
        }
        if (sig != nullptr) ose::free_buf(&sig);
    }
}

}  // namespace

MmsCleanup start_mms_cleanup(ose::Kernel& kernel, ose::OSPRIORITY priority) {
    MmsCleanup c;
    c.state = std::make_shared<MmsCleanupState>();
    auto st = c.state;
    ose::Kernel* k = &kernel;
    // The process holds its own share of the state, but a plain pointer to the kernel, which must
    // therefore outlive it.
    c.pid = kernel.spawn(
        "mms_cleanup", [k, st] { serve(k, st); }, priority);
    return c;
}

}  // namespace peers
