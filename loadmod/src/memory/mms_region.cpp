/*
 * Obtains page-rounded memory regions by exchanging signals with the "ose_mms" process and returns
 * them when their users are done. Instances live in slots on a free list, refilled by a page
 * requested directly from the manager. The constructor requests the memory and counts it against a
 * byte limit; the destructor undoes both. Regions with a pool id wait on a pending list that a
 * timed signal rescans. pre_init belongs before the first region, since it forgets the lists and
 * the total.
 */
#include "loadmod/src/memory/mms_region.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "loadmod/src/memory/attached_call.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/nalloc.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/format/format.h"
#include "utils/src/oseUtil/mms_signals.h"
#include "utils/src/strings/strutil.h"

std::size_t MMSRegion::total_allocated_ = 0;

namespace {

// Attach signal that tells a waiting caller the memory manager has ended.
constexpr ose::SIGSELECT kMmsGoneSig = 30799;
constexpr std::uint32_t kNoManager = 0xFFFFFFFF;

MMSRegion* free_instances = nullptr;
MMSRegion* pending = nullptr;
int instance_regions = 0;
// Base addresses of all live regions, ascending; exists from post_init on.
std::vector<std::uintptr_t>* active = nullptr;
constexpr std::size_t kActiveStep = 1024;

// The mask works because the page size is a power of two: 1 gives 4096, 4096 stays, 4097 gives
// 8192 and 0 stays 0.
std::size_t page_round(std::size_t size) {
    return (size + MMSRegion::kPageSize - 1) & ~(MMSRegion::kPageSize - 1);
}

void active_add(void* base) {
    if (active == nullptr) return;
    auto v = reinterpret_cast<std::uintptr_t>(base);
    active->insert(std::lower_bound(active->begin(), active->end(), v), v);
    // Growing after the insert leaves at least two free slots for the next one: with 1024
    // reserved, the 1023rd entry raises the capacity to at least 2048.
    if (active->capacity() - active->size() < 2) active->reserve(active->capacity() + kActiveStep);
}

void active_remove(void* base) {
    if (active == nullptr) return;
    auto v = reinterpret_cast<std::uintptr_t>(base);
    auto it = std::lower_bound(active->begin(), active->end(), v);
    if (it != active->end() && *it == v) active->erase(it);
}

// Null when there is no manager or it ended before answering.
ose::SIGNAL* mms_call(ose::SIGNAL* request, ose::SIGSELECT reply_no) {
    ose::PROCESS mms = 0;
    if (!ose::hunt("ose_mms", 0, &mms, nullptr)) {
        ose::free_buf(&request);
        return nullptr;
    }
    return attached_call(request, mms, reply_no, kMmsGoneSig);
}

}  // namespace

std::uint32_t mms_allocate_region(std::uint32_t domain, std::size_t size, void* address,
                                  bool write_protect, const char* name, std::uint32_t option,
                                  void** address_out) {
    *address_out = nullptr;
    // The largest size let through, 0xFFFFEFFF, rounds to 0xFFFFF000 and so still fits in 32 bits.
    if (size > 0xFFFFFFFFu - MMSRegion::kPageSize) return kNoManager;
    ose::SIGNAL* sig = nalloc(sizeof(mms::AllocateRequest), mms::kAllocate);
    if (sig == nullptr) return kNoManager;
    // Clears all but the first four bytes, which hold the signal number nalloc stored.
    std::memset(reinterpret_cast<char*>(sig) + 4, 0, sizeof(mms::AllocateRequest) - 4);
    auto* req = reinterpret_cast<mms::AllocateRequest*>(sig);
    req->domain = domain;
    req->want_address = address != nullptr ? 1 : 0;
    req->address = reinterpret_cast<std::uintptr_t>(address);
    req->size = static_cast<std::uint32_t>(page_round(size));
    req->attributes = write_protect ? 10 : 15;
    req->w28 = 1;
    req->option = option;
    lm::strlcpy(req->name, name != nullptr ? name : "", sizeof req->name);
    ose::SIGNAL* answer = mms_call(sig, mms::kAllocateReply);
    if (answer == nullptr) return kNoManager;
    auto* reply = ose::view<mms::AllocateReply>(answer);
    std::uint32_t status = kNoManager;
    if (reply != nullptr) {
        status = reply->status;
        if (status == 0)
            *address_out = reinterpret_cast<void*>(static_cast<std::uintptr_t>(reply->address));
    }
    ose::free_buf(&answer);
    return status;
}

std::uint32_t mms_free_region(void* address) {
    ose::SIGNAL* sig = nalloc(sizeof(mms::FreeRequest), mms::kFree);
    if (sig == nullptr) return kNoManager;
    auto* req = reinterpret_cast<mms::FreeRequest*>(sig);
    req->status = 0;
    req->address = reinterpret_cast<std::uintptr_t>(address);
    ose::SIGNAL* answer = mms_call(sig, mms::kFreeReply);
    if (answer == nullptr) return kNoManager;
    auto* reply = ose::view<mms::FreeRequest>(answer);
    std::uint32_t status = reply != nullptr ? std::uint32_t{reply->status} : kNoManager;
    ose::free_buf(&answer);
    return status;
}

// Asks the manager directly instead of making an MMSRegion, which would need a slot from the very
// list that is empty. The page is therefore not counted in total_allocated_. On failure the free
// list stays as it was.
void MMSRegion::stoke_mms_instances() {
    char name[32];
    lm::snprintf(name, sizeof name, "VUDE:MMSRegion-%d", ++instance_regions);
    void* page = nullptr;
    if (mms_allocate_region(0xFFFFFFFF, kPageSize, nullptr, false, name, 2, &page) != 0 ||
        page == nullptr) {
        dbgprintf("VUDE_MMS: Cannot allocate memory for MMSRegions\n");
        return;
    }
    // Pushed from the top down, so the lowest address comes out first.
    constexpr std::size_t count = kPageSize / sizeof(MMSRegion);
    auto* slots = static_cast<MMSRegion*>(page);
    for (std::size_t i = count; i-- > 0;) {
        MMSRegion* slot = &slots[i];
        slot->link = free_instances;
        free_instances = slot;
    }
}

// Because this is noexcept, returning null makes the new expression skip the constructor and yield
// null, so callers must test the pointer as well as base.
void* MMSRegion::operator new(std::size_t) noexcept {
    if (free_instances == nullptr) stoke_mms_instances();
    MMSRegion* r = free_instances;
    if (r != nullptr) free_instances = r->link;
    return r;
}

void MMSRegion::operator delete(void* p) {
    if (p == nullptr) return;
    auto* r = static_cast<MMSRegion*>(p);
    r->link = free_instances;
    free_instances = r;
}

MMSRegion::MMSRegion(const char* name, std::size_t size, bool region_flag)
    : size(page_round(size)) {
    // The raw size is tested first because rounding a huge value could wrap to a small one. The
    // sum may reach exactly 64 MiB: 0x3FFF000 held plus 0x1000 gives 0x4000000, which is below
    // kLimit.
    if (size > kLimit || total_allocated_ + this->size >= kLimit) return;
    void* got = nullptr;
    if (mms_allocate_region(0xFFFFFFFF, this->size, nullptr, false, name, region_flag ? 0 : 2,
                            &got) != 0 ||
        got == nullptr)
        return;
    base = got;
    total_allocated_ += this->size;
    active_add(base);
}

MMSRegion::~MMSRegion() {
    if (base == nullptr) return;
    active_remove(base);
    total_allocated_ -= size;
    mms_free_region(base);
    base = nullptr;
}

bool MMSRegion::pool_valid() const {
    return ose::pool_exists(pool_id);
}

namespace {

// A 6176 is on its way. Without a signal for it none is, and the next
// deferral asks again rather than leaving the pending regions for good.
bool tick_requested = false;

void request_tick() {
    ose::SIGNAL* tick = nalloc(sizeof(ose::SIGNAL), kRegionTickSig);
    if (tick == nullptr) return;
    ose::PROCESS vude = vude_heap_server();
    ose::fRequestTmo(&tick, 1000, vude != 0 ? vude : ose::current_process());
    tick_requested = true;
}

}  // namespace

bool MMSRegion::schedule_free() {
    if (pool_id == 0) return false;
    // The same link field threads the free list and the pending list, so a region may be on just
    // one of them and must be deferred only once.
    link = pending;
    pending = this;
    if (!tick_requested) request_tick();
    return true;
}

void MMSRegion::free(MMSRegion* region) {
    if (region == nullptr) return;
    if (!region->schedule_free()) delete region;
}

void MMSRegion::tick() {
    // If this stayed set while the list ran empty, later deferrals would rely on a tick that had
    // not been requested.
    tick_requested = false;
    // Holding the address of the link that leads to each region lets the head and inner entries be
    // unlinked alike.
    MMSRegion** at = &pending;
    while (*at != nullptr) {
        MMSRegion* r = *at;
        if (r->pool_valid()) {
            at = &r->link;
        } else {
            *at = r->link;
            // Unlinking has to come first, because operator delete overwrites link with the free
            // list's head.
            delete r;
        }
    }
    if (pending != nullptr) request_tick();
}

void MMSRegion::pre_init() {
    // The load module's start: nothing is held or pending yet.
    if (active != nullptr) active->clear();
    pending = nullptr;
    tick_requested = false;
    free_instances = nullptr;
    total_allocated_ = 0;
    stoke_mms_instances();
}

// Regions made while the vector does not exist are not recorded, and active_remove passes over
// them later.
void MMSRegion::post_init() {
    if (active == nullptr) active = new std::vector<std::uintptr_t>();
    active->reserve(kActiveStep);
}

void vude_init_mms() {}
