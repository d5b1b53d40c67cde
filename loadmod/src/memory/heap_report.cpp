/*
 * Prints the heap's allocate and free trace with the calling process's name, and turns heap
 * corruption into an event followed by a stop.
 */
#include "loadmod/src/memory/heap_report.h"

#include "loadmod/src/events/vude_raise.h"
#include "platform/ose.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/oseUtil/ose_util.h"

// While this is non-zero, allocate_adopted also leaves its short path for
// allocate_adopted_further.
std::uint32_t vude_heap_trace = 0;

namespace {

unsigned long hex(const void* p) {
    return reinterpret_cast<unsigned long>(p);
}

}  // namespace

void heap_trace_allocate(const void* result, const MemoryClient* client, std::size_t size) {
    char name[64];
    get_proc_name(0, name, sizeof name);
    dbgprintf("0x%lx = VudeHeap::allocate(mc = 0x%lx, size = 0x%lx) process %s\n", hex(result),
              hex(client), static_cast<unsigned long>(size), name);
}

void heap_trace_free(const MemoryClient* client, const void* block, const char* suffix) {
    char name[64];
    get_proc_name(0, name, sizeof name);
    dbgprintf("VudeHeap::free(mc = 0x%lx, blk = 0x%lx) process %s%s\n", hex(client), hex(block),
              name, suffix);
}

// The event goes out first because the stop does not return. A block at 0x7f0012345678 is reported
// as 0x12345678.
void heap_error1(const char* text, const void* block) {
    // The event's value slot is 32 bits wide: the block's low word.
    evt_raise_heap_error1(text,
                          static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block)));
    ose::assertion_stop(text, __FILE__, __LINE__);
}
