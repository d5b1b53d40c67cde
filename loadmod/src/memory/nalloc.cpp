/*
 * Allocates signal buffers through the "zep_pool_info" BIOS service when it is present and through
 * ose::alloc otherwise. The service's handle is looked up on first use and kept.
 */
#include "loadmod/src/memory/nalloc.h"

namespace {

ose::BiosHandle zep_pool_info_bios_handle = 0;

}  // namespace

void nalloc_failed(ose::PoolInfoRequest*) {}
void zzmalloc_failed(ose::PoolInfoRequest*) {}

// True means the service answered, even when it had no buffer; *buffer is then null and on_none
// has run. False means the service is absent or its call failed.
bool pool_service_alloc(ose::OSBUFSIZE size, ose::SIGNAL** buffer,
                        void (*on_none)(ose::PoolInfoRequest*)) {
    *buffer = nullptr;
    if (zep_pool_info_bios_handle == 0) zep_pool_info_bios_handle = ose::biosList("zep_pool_info");
    if (zep_pool_info_bios_handle == 0) return false;
    ose::PoolInfoRequest req{};  // op: allocate
    req.pid = ose::current_process();
    req.size = size;
    if (ose::biosCall(zep_pool_info_bios_handle, 0, &req) < 0) return false;
    if (req.allocated == 0 || req.buffer == nullptr) {
        on_none(&req);
        return true;
    }
    *buffer = req.buffer;
    return true;
}

ose::SIGNAL* nalloc(ose::OSBUFSIZE size, ose::SIGSELECT signo) {
    ose::SIGNAL* buf = nullptr;
    // Only false leads to ose::alloc, so a refusal by the service reaches the caller as null.
    if (!pool_service_alloc(size, &buf, nalloc_failed)) return ose::alloc(size, signo);
    if (buf != nullptr) buf->sig_no = signo;
    return buf;
}

void nalloc_reserve(ose::OSBUFSIZE bytes) {
    ose::set_envp(ose::current_process(), "ZEPALLOC_RESERVE", bytes);
}
