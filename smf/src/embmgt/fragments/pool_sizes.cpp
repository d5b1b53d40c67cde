// The caller's pool size list and allocation of the largest signal available.
#include <algorithm>

#include "loadmod/src/memory/lm_malloc.h"
#include "loadmod/src/memory/nalloc.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/fragments/smf_fragments.h"

namespace {

constexpr const char* kSizesVar = "SIG_CONF_SIZES";

// The pool the caller's signals come from: the kernel names a pool only by
// one of its buffers.
ose::OSPOOLID own_pool() {
    ose::SIGNAL* probe = nalloc(sizeof(ose::SIGNAL), 0);
    if (probe == nullptr) return 0;
    const ose::OSPOOLID pool = ose::get_sig_poolid(probe);
    ose::free_buf(&probe);
    return pool;
}

ose::OSBUFSIZE* build_sizes() {
    const ose::OSPOOLID pool = own_pool();
    if (pool == 0) return nullptr;
    ose::OS_poolcb* cb = ose::get_poolcb(pool);
    if (cb == nullptr) return nullptr;
    const std::uint32_t count = std::min<std::uint32_t>(cb->sig_size_count, 8);
    auto* sizes = static_cast<ose::OSBUFSIZE*>(lm::malloc((count + 1) * sizeof(ose::OSBUFSIZE)));
    if (sizes != nullptr) {
        for (std::uint32_t i = 0; i < count; ++i)
            sizes[i] = static_cast<ose::OSBUFSIZE>(cb->sig_sizes[i]);
        std::sort(sizes, sizes + count);
        sizes[count] = 0;
    }
    auto* rec = reinterpret_cast<ose::SIGNAL*>(cb);
    ose::free_buf(&rec);
    return sizes;
}

}  // namespace

const ose::OSBUFSIZE* smf_pool_sizes() {
    const ose::PROCESS self = ose::current_process();
    ose::OSADDRESS cached = 0;
    if (ose::get_envp(self, kSizesVar, &cached) && cached != 0)
        return reinterpret_cast<const ose::OSBUFSIZE*>(cached);
    ose::OSBUFSIZE* sizes = build_sizes();
    if (sizes != nullptr) ose::set_envp(self, kSizesVar, reinterpret_cast<ose::OSADDRESS>(sizes));
    return sizes;
}

ose::OSBUFSIZE alloc_avail_sz(ose::OSBUFSIZE wanted, ose::OSBUFSIZE floor, ose::SIGNAL** out,
                              ose::SIGSELECT sigNo) {
    const ose::OSBUFSIZE* sizes = smf_pool_sizes();
    if (sizes == nullptr || sizes[0] == 0) return 0;
    floor = std::min(wanted, floor);
    int i = 0;
    while (sizes[i + 1] != 0 && sizes[i] < wanted) ++i;
    // A class of exactly the floor still holds what is wanted, so it is tried
    // too: a last piece of 12 bytes fits a 32-byte class.
    for (; i >= 0 && sizes[i] >= floor; --i) {
        if (sizes[i] > SMF_MAX_POOL_SIGSIZE) continue;
        if (ose::SIGNAL* sig = nalloc(sizes[i], sigNo)) {
            *out = sig;
            return sizes[i];
        }
    }
    return 0;
}
