// The kernel service directory and the services the kernel itself offers:
// "zep_pool_info" (allocation that answers none instead of ending anyone)
// and "new_dbgprintf" (the board's debug text ring). Also the platform heap.
#include <cstring>

#include "platform/debug_ring.h"
#include "platform/internal.h"

namespace ose::detail {

namespace {

// How many bytes the pool service keeps back for `p` ("ZEPALLOC_RESERVE").
std::size_t reserve_of(Proc& p) {
    bool found = false;
    std::string v = env_lookup(p.env, "ZEPALLOC_RESERVE", &found);
    if (!found) return 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(v.c_str(), &end, 0);
    return end != v.c_str() && *end == '\0' ? static_cast<std::size_t>(n) : 0;
}

std::intptr_t pool_info_allocate(void* arg) {
    auto* req = static_cast<PoolInfoRequest*>(arg);
    if (req == nullptr) return -1;
    Proc& me = self();
    Board::Impl& b = board_of(me);
    req->allocated = 0;
    req->buffer = nullptr;
    // Allocation is the only operation; 0 is taken as it too, as callers
    // written against the first form of this header use it.
    if (req->op != POOL_INFO_ALLOCATE && req->op != 0) return -1;
    Proc* p = req->pid == 0 ? &me : live_proc(b, req->pid);
    if (p == nullptr || req->size < 4) return 0;
    OSPOOLID pid = block_pool(b, *p);
    Pool& pool = *b.pools.at(pid);
    int ci = pool.class_for(req->size);
    if (ci < 0) return 0;
    std::size_t cost = Pool::footprint(pool.classes[static_cast<std::size_t>(ci)]);
    if (pool.free_bytes() < cost || pool.free_bytes() - cost < reserve_of(*p)) return 0;
    BufHdr* h = pool_alloc(b, pid, req->size, p->pid);
    if (h == nullptr) return 0;
    h->sender = p->pid;
    req->allocated = 1;
    req->buffer = reinterpret_cast<SIGNAL*>(h->data());
    return 0;
}

void init_ring(Kernel::Impl& k) {
    std::size_t bytes = k.config.debug_ring_bytes;
    if (bytes < sizeof(DbgprintfState) + 64) return;
    k.debug_ring = std::make_unique<std::uint8_t[]>(bytes);
    auto* st = reinterpret_cast<DbgprintfState*>(k.debug_ring.get());
    std::memset(st, 0, sizeof(DbgprintfState));
    st->enabled = 1;
    char* start = st->storage_start();
    char* end = reinterpret_cast<char*>(k.debug_ring.get()) + bytes;
    std::size_t cap = static_cast<std::size_t>(end - start);
    // Room past the wrap limit so that a line seldom needs cutting.
    std::size_t slack = std::min<std::size_t>(256, cap / 4);
    st->writePos = start;
    st->readPos = start;
    st->dataEnd = start;
    st->wrapLimit = end - slack;
    st->storageEnd = end;
}

}  // namespace

void add_kernel_services(Kernel::Impl& k) {
    k.services.push_back(Service{"zep_pool_info", {pool_info_allocate}});
    init_ring(k);
    if (k.debug_ring) {
        auto* st = reinterpret_cast<DbgprintfState*>(k.debug_ring.get());
        k.services.push_back(Service{"new_dbgprintf", {[st](void* arg) -> std::intptr_t {
                                         if (arg == nullptr) return -1;
                                         *static_cast<DbgprintfState**>(arg) = st;
                                         return 0;
                                     }}});
    }
}

std::vector<std::string> ring_lines(const Kernel::Impl& k) {
    std::vector<std::string> lines;
    if (!k.debug_ring) return lines;
    const auto* st = reinterpret_cast<const DbgprintfState*>(k.debug_ring.get());
    const char* start = st->storage;
    const char* end = reinterpret_cast<const char*>(k.debug_ring.get()) + k.config.debug_ring_bytes;
    auto inside = [&](const char* p) { return p >= start && p <= end; };
    const char* r = st->readPos;
    const char* w = st->writePos;
    const char* d = st->dataEnd;
    if (!inside(r) || !inside(w) || !inside(d)) return lines;  // a writer broke the header
    std::string text;
    if (r <= w) {
        text.assign(r, w);
    } else {
        // Wrapped: the oldest part runs to dataEnd, the newest from the start.
        if (d > r) text.assign(r, d);
        text.append(start, w);
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

}  // namespace ose::detail

namespace ose {

using namespace detail;

namespace {

BiosHandle find_service(const char* name) {
    Proc& me = self();
    if (name == nullptr) return 0;
    auto& services = kernel_of(me).services;
    for (std::size_t i = 0; i < services.size(); ++i)
        if (services[i].name == name) return i + 1;
    return 0;
}

}  // namespace

BiosHandle biosOpen(const char* name) {
    return find_service(name);
}

BiosHandle biosList(const char* name) {
    return find_service(name);
}

std::intptr_t biosCall(BiosHandle handle, std::uint32_t fn, void* arg) {
    Proc& me = self();
    auto& services = kernel_of(me).services;
    if (handle == 0 || handle > services.size()) return -1;
    auto& functions = services[handle - 1].functions;
    if (fn >= functions.size() || !functions[fn]) return -1;
    return functions[fn](arg);
}

OSBOOLEAN heap_extend_heap(void* base, OSADDRESS size) {
    Proc& me = self();
    if (base == nullptr || size == 0) return false;
    board_of(me).heap_extents.emplace_back(reinterpret_cast<std::uintptr_t>(base), size);
    return true;
}

}  // namespace ose
