/*
 * Obtains and returns page-sized memory by exchanging signals with the memory manager, and reports
 * its free memory. allocateMmsMemory and freeMmsMemory send a request, let wait_reply pick out the
 * matching answer, and then tell the clean-up process about the owner through send_owner. An
 * answer that arrives after its caller gave up can still be queued at the next call, so answers
 * are matched by their content and not just by signal number. get_mms_free uses attached_call
 * instead and remembers the manager's identity between calls.
 */
#include <cstring>

#include "loadmod/src/memory/attached_call.h"
#include "loadmod/src/memory/nalloc.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/format/format.h"
#include "utils/src/oseUtil/mms_signals.h"
#include "utils/src/oseUtil/mms_util.h"
#include "utils/src/strings/strutil.h"

namespace {

constexpr ose::OSTIME kMmsWait = 2000;
// get_mms_free hands this number to attached_call and takes a null answer to mean that the manager
// has ended.
constexpr ose::SIGSELECT kMmsGoneSig = 30798;

// Waits for `reply_no` from `from` for at most kMmsWait; answers that do not
// satisfy `mine` are late answers to earlier calls and are dropped.
template <typename Mine>
ose::SIGNAL* wait_reply(ose::SIGSELECT reply_no, ose::PROCESS from, Mine mine) {
    const ose::SIGSELECT sel[] = {1, reply_no};
    const ose::OSTICK start = ose::get_ticks();
    for (;;) {
        // Ticks times microseconds per tick, in 64 bits so that the product does not overflow:
        // 4000 ticks of 250 make 1000 ms. Only the rest of kMmsWait is then waited for, so dropped
        // answers do not prolong the total.
        std::uint64_t elapsed = std::uint64_t{ose::get_ticks() - start} * ose::system_tick() / 1000;
        if (elapsed >= kMmsWait) return nullptr;
        ose::SIGNAL* answer =
            ose::receive_from(kMmsWait - static_cast<ose::OSTIME>(elapsed), sel, from);
        // A matching answer passes to the caller, who must free it; null means that the time ran
        // out.
        if (answer == nullptr || mine(answer)) return answer;
        ose::free_buf(&answer);
    }
}

// No answer is awaited, and a failure is not reported to the caller; a missing clean-up process
// only logs the given text.
void send_owner(std::uint32_t number, void* address, ose::PROCESS owner, const char* missing) {
    ose::PROCESS cleanup = 0;
    if (!ose::hunt("mms_cleanup", 0, &cleanup, nullptr)) {
        dbgprintf("%s", missing);
        return;
    }
    ose::SIGNAL* sig = nalloc(sizeof(mms::OwnerRequest), number);
    if (sig == nullptr) return;
    auto* req = reinterpret_cast<mms::OwnerRequest*>(sig);
    req->owner = owner;
    req->address = reinterpret_cast<std::uintptr_t>(address);
    ose::send(&sig, cleanup);
}

}  // namespace

void* allocateMmsMemory(std::size_t size, void* address, const char* name, ose::PROCESS owner,
                        std::uint32_t flags) {
    ose::PROCESS mms_pid = 0;
    if (!ose::hunt("ose_mms", 0, &mms_pid, nullptr)) {
        dbgprintf("allocateMmsMemory: Couldn't find MMS.\n");
        return nullptr;
    }
    // Rounds up to whole pages: 5000 + 4095 = 9095, which masks down to 8192.
    const std::size_t rounded = (size + mms::kPageSize - 1) & ~std::size_t{mms::kPageSize - 1};
    // The request carries the size in 32 bits, hence the upper limit. The last test catches a size
    // so large that the rounding wrapped round to a small number.
    if (size == 0 || rounded > 0xFFFFFFFFu || rounded < size) {
        dbgprintf("allocateMmsMemory: couldn't allocate %d bytes.\n", static_cast<int>(size));
        return nullptr;
    }
    ose::SIGNAL* sig = nalloc(sizeof(mms::AllocateRequest), mms::kAllocate);
    if (sig == nullptr) return nullptr;
    // Clears everything behind the signal number, which nalloc has already set.
    std::memset(reinterpret_cast<char*>(sig) + 4, 0, sizeof(mms::AllocateRequest) - 4);
    auto* req = reinterpret_cast<mms::AllocateRequest*>(sig);
    // 0xFFFFFFFF leaves the choice of domain to the manager.
    req->domain = (flags & kMmsDomainZero) != 0 ? 0u : 0xFFFFFFFFu;
    req->want_address = address != nullptr ? 1 : 0;
    req->address = reinterpret_cast<std::uintptr_t>(address);
    req->size = static_cast<std::uint32_t>(rounded);
    req->attributes = 15;
    req->w28 = 1;
    req->option = (flags & kMmsOption2) != 0 ? 2 : 0;
    if (name != nullptr)
        lm::strlcpy(req->name, name, sizeof req->name);
    else
        lm::snprintf(req->name, sizeof req->name, "unnamed region@%x", owner);
    // The signal is gone once it is sent, so the name is kept here to recognise the answer by.
    char sent_name[mms::kRegionNameSize];
    std::memcpy(sent_name, req->name, sizeof sent_name);
    ose::send(&sig, mms_pid);

    ose::SIGNAL* answer = wait_reply(mms::kAllocateReply, mms_pid, [&](ose::SIGNAL* s) {
        // The answer comes back in the request's buffer, where size and name lie in the part that
        // AllocateReply calls rest, so they can be read through the request's layout.
        auto* r = ose::view<mms::AllocateRequest>(s);
        return r != nullptr && r->size == rounded &&
               std::memcmp(r->name, sent_name, sizeof sent_name) == 0;
    });
    if (answer == nullptr) {
        dbgprintf("allocateMmsMemory: timeout while waiting for MMS.\n");
        return nullptr;
    }
    auto* reply = reinterpret_cast<mms::AllocateReply*>(answer);
    void* got = reinterpret_cast<void*>(static_cast<std::uintptr_t>(reply->address));
    bool ok = reply->status == 0 && reply->attributes == 15 && got != nullptr;
    // For example, a region that came back with attributes 10 instead of 15.
    if (reply->status == 0 && got != nullptr && !ok) {
        // Allocated, but not as asked: give it back rather than lose it.
        reply->sig_no = mms::kFree;
        // The answer's buffer is turned into the free request. The address field at offset 8
        // covers the reply's address32 and attributes, so the values needed from them were read
        // beforehand.
        auto* fr = reinterpret_cast<mms::FreeRequest*>(answer);
        fr->status = 0;
        fr->address = reinterpret_cast<std::uintptr_t>(got);
        ose::set_sigsize(&answer, sizeof(mms::FreeRequest));
        // Sending takes the buffer and clears answer, so the free below applies only to a buffer
        // that was not sent. The manager's answer is not awaited; wait_reply in freeMmsMemory
        // drops it if it is for another address.
        ose::send(&answer, mms_pid);
    }
    if (answer != nullptr) ose::free_buf(&answer);
    if (!ok) {
        dbgprintf("allocateMmsMemory: couldn't allocate %d bytes.\n", static_cast<int>(size));
        return nullptr;
    }
    // Owner 0 means no registration. If the clean-up process is missing, the caller still gets the
    // memory.
    if (owner != 0)
        send_owner(mms::kOwnerRegister, got, owner,
                   "allocateMmsMemory: Couldn't find MMS Cleanup Process.\n");
    // Clears the whole pages, not just the bytes asked for.
    if ((flags & kMmsZeroFill) != 0) std::memset(got, 0, rounded);
    return got;
}

void freeMmsMemory(void* address, ose::PROCESS owner) {
    ose::PROCESS mms_pid = 0;
    if (!ose::hunt("ose_mms", 0, &mms_pid, nullptr)) {
        dbgprintf("freeMmsMemory: Couldn't find MMS.\n");
        return;
    }
    ose::SIGNAL* sig = nalloc(sizeof(mms::FreeRequest), mms::kFree);
    if (sig == nullptr) return;
    auto* req = reinterpret_cast<mms::FreeRequest*>(sig);
    req->status = 0;
    req->address = reinterpret_cast<std::uintptr_t>(address);
    ose::send(&sig, mms_pid);
    const auto want = reinterpret_cast<std::uintptr_t>(address);
    // The address tells this answer from a late one to an earlier free.
    ose::SIGNAL* answer = wait_reply(mms::kFreeReply, mms_pid, [want](ose::SIGNAL* s) {
        auto* r = ose::view<mms::FreeRequest>(s);
        return r != nullptr && r->address == want;
    });
    if (answer == nullptr) {
        dbgprintf("freeMmsMemory: timeout while waiting for MMS.\n");
    } else {
        if (reinterpret_cast<mms::FreeRequest*>(answer)->status != 0)
            dbgprintf("freeMmsMemory: couldn't free address 0x%lx.\n",
                      static_cast<unsigned long>(want));
        ose::free_buf(&answer);
    }
    // Sent whatever the outcome of the free above, including a timeout.
    if (owner != 0)
        send_owner(mms::kOwnerDeregister, address, owner,
                   "freeMmsMemory: Couldn't find MMS Cleanup Process.\n");
}

std::uint32_t get_mms_free() {
    // Kept across calls so that the manager is hunted only once. While it cannot be found, the
    // loop retries every 1000 ms without limit, so the caller may block here.
    static ose::PROCESS mms_pid = 0;
    while (mms_pid == 0) {
        if (!ose::hunt("ose_mms", 0, &mms_pid, nullptr)) ose::delay(1000);
    }
    ose::SIGNAL* sig = nalloc(sizeof(mms::FreeMemory), mms::kFreeMemory);
    if (sig == nullptr) return 0;
    std::memset(reinterpret_cast<char*>(sig) + 4, 0, sizeof(mms::FreeMemory) - 4);
    ose::SIGNAL* answer = attached_call(sig, mms_pid, mms::kFreeMemoryReply, kMmsGoneSig);
    if (answer == nullptr) {
        mms_pid = 0;  // it ended: hunt again next time
        return 0;
    }
    auto* reply = ose::view<mms::FreeMemory>(answer);
    std::uint32_t result = 0;
    // A failed status or an unusable answer gives 0, the same as no free memory.
    if (reply != nullptr && reply->status == 0) {
        result = reply->free_bytes;
        // A count of 0x80000000 bytes or more has the top bit set and is treated as fatal: the
        // buffer is freed first, then the calling process stops itself.
        if (static_cast<std::int32_t>(result) < 0) {
            ose::free_buf(&answer);
            ose::stop(ose::current_process());
            return 0;
        }
    }
    ose::free_buf(&answer);
    return result;
}

std::uint32_t mmsPageSize() {
    return mms::kPageSize;
}
