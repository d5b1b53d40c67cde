// Helpers shared by the memory-management tests: a board with the memory
// manager, and a full consistency walk of a heap.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "loadmod/src/memory/heap.h"
#include "loadmod/src/memory/heap_plain_fit.h"
#include "loadmod/src/memory/heap_service.h"
#include "peers/ose_mms/ose_mms.h"
#include "platform/kernel.h"

namespace heaptest {

// The shared pointer keeps the memory manager's state in reach of the test, while the kernel
// pointer is only borrowed. Both stay null until the setup step of run has filled them in.
struct Board {
    std::shared_ptr<peers::OseMmsState> mms;
    ose::Kernel* kernel = nullptr;
};

// Starts the memory manager in the harness's setup step, so a body that captures the same board
// can use `mms` and `kernel` from its first line. The board is captured by reference and has to
// outlive the call. The default capacity is 128 << 20, or 134217728 bytes.
inline ose::HarnessResult run(Board& b, std::function<void()> body,
                              std::size_t capacity = std::size_t{128} << 20) {
    ose::HarnessOptions opt;
    opt.setup = [&b, capacity](ose::Kernel& k) {
        peers::OseMmsOptions mo;
        mo.capacity = capacity;
        b.mms = peers::start_ose_mms(k, mo).state;
        b.kernel = &k;
    };
    return ose::run_process(std::move(body), opt);
}

// `why` holds the last check that failed, since later ones overwrite it. The totals are complete
// only when the walk did not return early.
struct Walk {
    std::size_t free_bytes = 0, used_bytes = 0, free_blocks = 0;
    bool ok = true;
    std::string why;
};

// Walks every region block by block and the free list, checking that tags,
// sizes, trailers and list membership agree.
inline Walk walk(const VudeHeap& heap) {
    Walk w;
    std::size_t on_list = 0, list_bytes = 0;
    std::size_t last_slot = 0;
    for (const dblq* n = heap.free_list.next; n != &heap.free_list; n = n->next) {
        const auto* h = header_of_link(const_cast<dblq*>(n));
        if (block_tag(h) != kTagFree) {
            w.ok = false;
            w.why = "allocated block on the free list";
        }
        // The index must hold every entry, in the list's order.
        const std::size_t slot = HeapFreeIndex::slot_of(h);
        // Slots must rise strictly along the list. The first entry has no predecessor, so
        // `on_list` exempts it from the comparison.
        if (!heap.free_index().holds(h) || (on_list > 0 && slot <= last_slot)) {
            w.ok = false;
            w.why = "free index out of step with the list";
        }
        last_slot = slot;
        ++on_list;
        list_bytes += block_size(h);
        // Without this limit of 16777216 entries, a list that closes on itself short of its head
        // would keep the walk going for good.
        if (on_list > (1u << 24)) {
            w.ok = false;
            w.why = "free list loops";
            return w;
        }
    }
    // Blocks fill a region from just behind its header up to the end marker in its last 16 bytes.
    // `prev_free` starts anew with each region, because blocks of different regions are never
    // neighbours.
    for (const HeapRegionHeader* r = heap.regions; r != nullptr; r = r->next) {
        const char* p = reinterpret_cast<const char*>(r + 1);
        const char* end = reinterpret_cast<const char*>(r) + r->bytes - 16;
        bool prev_free = false;
        while (p < end) {
            const auto* h = reinterpret_cast<const BlockHeader*>(p);
            std::size_t s = block_size(h);
            auto trailer = *reinterpret_cast<const std::uintptr_t*>(p + s - sizeof(std::uintptr_t));
            // The step to the next block relies on this size, so the walk gives up here instead of
            // noting the error and going on.
            if (s < 32 || s % 16 != 0 || p + s > end) {
                w.ok = false;
                w.why = "bad block size";
                return w;
            }
            if (block_tag(h) == kTagFree) {
                if (prev_free) {
                    w.ok = false;
                    w.why = "two free blocks side by side";
                }
                // The last word of a free block points back to its header; an allocated block
                // keeps 0 there.
                if (trailer != reinterpret_cast<std::uintptr_t>(h)) {
                    w.ok = false;
                    w.why = "free trailer";
                }
                w.free_bytes += s;
                ++w.free_blocks;
                prev_free = true;
            } else if (block_tag(h) == kTagUsed) {
                if (trailer != 0) {
                    w.ok = false;
                    w.why = "allocated trailer overwritten";
                }
                w.used_bytes += s;
                prev_free = false;
            } else {
                w.ok = false;
                w.why = "bad tag";
                return w;
            }
            p += s;
        }
        const auto* marker = reinterpret_cast<const BlockHeader*>(end);
        // The marker is tagged as used with size 0, so the last real block never sees a free
        // neighbour behind it.
        if (p != end || marker->head != block_head(kTagUsed, 0)) {
            w.ok = false;
            w.why = "end marker";
        }
    }
    // Each listed entry was found in the index above, so equal counts mean that the index holds
    // nothing else.
    if (on_list != heap.free_index().entries()) {
        w.ok = false;
        w.why = "free index holds entries the list does not";
    }
    if (on_list != w.free_blocks || list_bytes != w.free_bytes) {
        w.ok = false;
        w.why = "free list and regions disagree";
    }
    // Both counters are in whole blocks, bookkeeping included, but leave out the region header and
    // end marker.
    if (w.used_bytes != heap.allocated || w.used_bytes + w.free_bytes != heap.total) {
        w.ok = false;
        w.why = "byte counts";
    }
    return w;
}

using ::plain_first_fit;

}  // namespace heaptest

namespace heaptest {

// The test process plays VUDE: it owns the main heap of its block and serves
// the heap requests of the processes it starts.
inline VudeHeap* become_vude(std::size_t main_heap = 0x10000) {
    // The size is passed as decimal text, 0x10000 as "65536", and has to be in the block's
    // environment before the heap is set up.
    char text[32];
    std::snprintf(text, sizeof text, "%zu", main_heap);
    ose::set_env(ose::get_bid(ose::current_process()), "VUDE_HEAP_SIZE", text);
    init_system_zep_heap();
    vude_set_heap_server(ose::current_process());
    return vude_block_heap(ose::get_bid(ose::current_process()));
}

// Starts `body` as a process of the caller's block, attached with signal 252.
inline ose::PROCESS start_worker(const std::string& name, std::function<void()> body,
                                 ose::OSPRIORITY priority = 16,
                                 ose::PROCESS_TYPE type = ose::OS_PRI_PROC) {
    ose::PROCESS pid = ose::create_process_fn(name, std::move(body), priority, 0, type);
    // Attached before it starts, so that even a worker that ends at once is reported to the
    // caller.
    ose::attach(nullptr, pid);
    ose::start(pid);
    return pid;
}

// Serves heap signals until `workers` attach signals 252 have come and no
// further signal arrives for a while.
inline void serve_heap(int workers) {
    static const ose::SIGSELECT any[] = {0};
    // Every worker counted must be attached to the caller and must end, or this loop waits
    // forever.
    while (workers > 0) {
        ose::SIGNAL* sig = ose::receive(any);
        if (sig->sig_no == ose::OS_ATTACH_SIG)
            --workers;
        else
            vude_handle_heap_signal(&sig);
        // The handler gets the address of the pointer and may leave null there; only a signal that
        // it left behind is freed here.
        if (sig != nullptr) ose::free_buf(&sig);
    }
    while (ose::SIGNAL* sig = ose::receive_w_tmo(100, any)) {
        vude_handle_heap_signal(&sig);
        if (sig != nullptr) ose::free_buf(&sig);
    }
}

inline bool log_has(ose::Kernel* k, const std::string& text) {
    for (const std::string& line : k->debug_log_lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

inline bool reports_have(const std::vector<std::string>& reports, const std::string& text) {
    for (const std::string& r : reports)
        if (r.find(text) != std::string::npos) return true;
    return false;
}

// Serves heap requests as VUDE does, until `done` and the ends that follow.
inline void serve_heap_until(const bool& done) {
    static const ose::SIGSELECT any[] = {0};
    // Only timeouts after `done` is set count, and a signal in between does not reset them: three
    // silent waits of 20 ms end the loop.
    for (int idle = 0; idle < 3;) {
        ose::SIGNAL* s = ose::receive_w_tmo(20, any);
        if (s == nullptr) {
            idle += done ? 1 : 0;
            continue;
        }
        vude_handle_heap_signal(&s);
        if (s != nullptr) ose::free_buf(&s);
    }
}

}  // namespace heaptest
