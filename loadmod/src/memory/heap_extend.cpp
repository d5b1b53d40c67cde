// Growing a heap by regions: in VUDE directly, elsewhere by asking VUDE.
#include <cstring>

#include "loadmod/src/memory/attached_call.h"
#include "loadmod/src/memory/heap.h"
#include "loadmod/src/memory/heap_report.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/heap_signals.h"
#include "loadmod/src/memory/mms_region.h"
#include "loadmod/src/memory/nalloc.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/format/format.h"

namespace {

// Adds a region to a heap that has run out, then tries the allocation once more. VUDE adds the
// region itself; another process sends it a request, and both ways meet in vude_extend_heap_local.
// A region is half the heap's total, rounded up to 4096 bytes and kept between 0x4000 and 0x80000,
// unless the request plus 4096 needs more. With a total of 100000 and a request of 60000, 53248
// gives way to 64096.
std::size_t extension_size(std::size_t total, std::size_t size) {
    std::size_t ext = ((total / 2) + 4095) & ~std::size_t{4095};
    if (ext < 0x4000) ext = 0x4000;
    if (ext > 0x80000) ext = 0x80000;
    if (ext < size + 4096) ext = size + 4096;
    return ext;
}

bool ask_vude_to_extend(ose::PROCESS vude, VudeHeap* heap, std::size_t ext) {
    ose::SIGNAL* sig = nalloc(sizeof(ExtendHeapRequest), kExtendHeapSig);
    if (sig == nullptr) return false;
    // Clearing starts after the first four bytes, which hold the signal number nalloc was given.
    std::memset(reinterpret_cast<char*>(sig) + 4, 0, sizeof(ExtendHeapRequest) - 4);
    auto* req = reinterpret_cast<ExtendHeapRequest*>(sig);
    req->heap = reinterpret_cast<std::uintptr_t>(heap);
    req->size = static_cast<std::uint32_t>(ext);
    ose::SIGNAL* answer = attached_call(sig, vude, kExtendHeapReplySig, kVudeGoneSig);
    if (answer == nullptr) return false;
    auto* reply = ose::view<ExtendHeapRequest>(answer);
    // A reply too short to view fails like a nonzero status; ok is settled before free_buf because
    // reply points into answer.
    bool ok = reply != nullptr && reply->status == 0;
    ose::free_buf(&answer);
    return ok;
}

}  // namespace

void* VudeHeap::allocate_further(MemoryClient* client, std::size_t size, void* p) {
    if (p == nullptr && extendable && size <= kMaxRequest) {
        ose::PROCESS vude = vude_heap_server();
        ose::PROCESS self = ose::current_process();
        std::size_t ext = extension_size(total, size);
        if (vude == 0) {
            dbgprintf("RAROZE %x: Cannot extend VUDE heap during load module startup.\n", self);
        } else if (self == vude) {
            // There is one retry only: if the grown heap still cannot serve the request, p stays
            // null.
            if (vude_extend_heap_local(self, ext, this) == 0) p = internal_allocate(client, size);
        } else if (ask_vude_to_extend(vude, this, ext)) {
            p = internal_allocate(client, size);
        }
    }
    if (vude_heap_trace) heap_trace_allocate(p, client, size);
    return p;
}

int vude_extend_heap_local(ose::PROCESS pid, std::size_t size, VudeHeap* heap) {
    char name[32];
    lm::snprintf(name, sizeof name, "heap_ext@%x", pid);
    auto* region = new MMSRegion(name, size, false);
    if (region == nullptr) return 1;
    // The object can exist without memory behind it, so it is dropped here before the heap sees
    // it.
    if (region->base == nullptr) {
        delete region;
        return 1;
    }
    heap->add_region(region);
    return 0;
}

void vude_extend_heap(ose::SIGNAL** sig) {
    auto* req = ose::view<ExtendHeapRequest>(*sig);
    if (req == nullptr) {
        dbgprintf("VUDE: heap extension request of %u bytes is too short\n", ose::sigsize(sig));
        return;
    }
    auto* heap = reinterpret_cast<VudeHeap*>(static_cast<std::uintptr_t>(req->heap));
    // The heap comes from a signal: only a live one is grown.
    req->status =
        VudeHeap::is_live(heap)
            ? static_cast<std::uint32_t>(vude_extend_heap_local(ose::sender(sig), req->size, heap))
            : 1u;
    // The request buffer itself goes back as the reply, so status must be in place before the send
    // gives it away.
    req->sig_no = kExtendHeapReplySig;
    ose::send(sig, ose::sender(sig));
}
