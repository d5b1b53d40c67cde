// Block error handler: pool check, stop-on-error and platform heap extension.
#include "loadmod/src/core/vude_block_error.h"

#include "loadmod/src/core/vude_state.h"
#include "loadmod/src/memory/mms_region.h"
#include "utils/src/oseUtil/dumps.h"

namespace {

ose::OSADDRESS numeric(ose::PROCESS id, const char* name) {
    ose::OSADDRESS v = 0;
    return ose::get_envp(id, name, &v) ? v : 0;
}

}  // namespace

ose::OSADDRESS vude_block_error_handler(ose::OSBOOLEAN user_called, ose::OSERRCODE code,
                                        ose::OSADDRESS extra) {
    (void)user_called;
    const ose::PROCESS self = ose::current_process();
    ose::set_envp(self, "POOL_CORRUPT_TEST", 0);
    // A corrupt own pool is not for this handler to mend: say so and leave
    // the error to end the process.
    if (corruptPool(self) != 0) {
        ose::set_envp(self, "POOL_CORRUPT", 2);
        return 0;
    }
    ose::set_envp(self, "POOL_CORRUPT", 1);

    ose::OSADDRESS stop =
        numeric(self, "STOP_ON_ERROR") | numeric(ose::get_bid(self), "STOP_ON_ERROR");
    if (main_bid != 0) stop |= numeric(main_bid, "STOP_ON_ERROR");
    const ose::OSADDRESS bit = code == 32 ? 2 : 1;
    if ((stop & bit) != 0) {
        ose::OSTICK micros = 0;
        const ose::OSTICK ticks = ose::get_systime(&micros);
        ose::set_envp(self, "STOP_ON_ERROR_TICKS", ticks);
        ose::set_envp(self, "STOP_ON_ERROR_MICRO", micros);
        ose::stop(self);
    }

    if ((code & 0x7FFFFFFFu) != kHeapExhaustedError) return 0;
    ose::OSADDRESS pages = numeric(0, "OSE_HEAP_EXT_PAGES");
    if (pages == 0) pages = numeric(self, "OSE_HEAP_EXT_PAGES");
    if (pages == 0) return 0;
    // For this code `extra` points at a record whose word at byte 40 is the
    // size that was needed.
    std::uint32_t needed = 0;
    if (!ose::get_mem(self, extra + 40, &needed, sizeof needed)) {
        return 0;
    }
    const std::size_t bytes = pages * MMSRegion::kPageSize;
    if (needed > bytes) return 0;
    auto* region = new MMSRegion("mms_heap", bytes, false);
    if (region == nullptr) return 0;
    if (region->base == nullptr || !ose::heap_extend_heap(region->base, region->size)) {
        delete region;
        return 0;
    }
    ose::set_envp(self, "POOL_CORRUPT", 0);
    return 1;
}
