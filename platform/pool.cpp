// Pools: buffers of fixed size classes carved from memory the caller owns.
//
// A buffer is a kernel header, the data and an end mark, laid out one after
// the other from the pool's base. A freed buffer goes back to its class's
// free list and is only reused by that class, so a pool is exhausted when its
// memory is carved and the class has nothing free. The kernel also keeps an
// index of every carved buffer outside the pool's memory, so that a damaged
// header or a wild address is recognised without trusting pool contents.
#include <cstring>

#include "platform/internal.h"

namespace ose::detail {

// Only the data and mark are rounded up to 16; the header is added as it is. For class 16 and a
// mark of 1 to 16 bytes, the part after the header comes to 32.
std::size_t Pool::footprint(std::size_t cls) {
    return sizeof(BufHdr) + (cls + kEndMarkBytes + 15) / 16 * 16;
}

// The first fit is also the tightest, because make_pool insists on strictly ascending classes.
// With classes 16 and 64, a request for 17 bytes gives index 1 and one for 65 gives -1.
int Pool::class_for(std::size_t bytes) const {
    for (std::size_t i = 0; i < classes.size(); ++i)
        if (classes[i] >= bytes) return static_cast<int>(i);
    return -1;
}

// Prefers a freed buffer of the class and carves new memory only when there is none. Null means
// both failed; a larger class is not tried.
BufHdr* Pool::take(int ci) {
    auto& fl = free_lists[static_cast<std::size_t>(ci)];
    std::size_t cls = classes[static_cast<std::size_t>(ci)];
    BufHdr* h = nullptr;
    if (!fl.empty()) {
        h = fl.back();
        fl.pop_back();
        free_buffer_bytes -= footprint(cls);
    } else {
        std::size_t fp = footprint(cls);
        // Written as a subtraction because carved never exceeds size here, whereas adding fp to
        // carved could wrap.
        if (size - carved < fp) return nullptr;
        h = reinterpret_cast<BufHdr*>(base + carved);
        carved += fp;
        // Only a fresh carve adds an index entry. A recycled buffer still has its own, under the
        // same data address and class.
        buffers[reinterpret_cast<std::uintptr_t>(h->data())] = static_cast<std::size_t>(ci);
    }
    // Recycled headers are rewritten too. State and size are not set here; pool_alloc fills them
    // in.
    h->magic = kBufMagic;
    h->self = h;
    h->pool = id;
    h->cls = static_cast<OSBUFSIZE>(cls);
    h->owner = 0;
    h->sender = 0;
    h->addressee = 0;
    return h;
}

// Expects the buffer to be off its owner's list already, which is why pool_free calls set_owner
// first.
void Pool::give_back(BufHdr* h) {
    h->state = BufState::free;
    h->owner = 0;
    h->addressee = id;
    // The class comes from the index and not from h->cls, so a damaged header cannot put the
    // buffer on the wrong free list.
    std::size_t ci = buffers.at(reinterpret_cast<std::uintptr_t>(h->data()));
    free_lists[ci].push_back(h);
    free_buffer_bytes += footprint(classes[ci]);
}

// The mark follows the requested size, not the class size: 40 bytes in a 64-byte buffer are marked
// at offset 40, so an overrun within the class shows as well. The header's size must be plausible
// before this is called.
bool end_mark_ok(BufHdr* h) {
    const std::uint8_t* m = h->data() + h->size;
    for (std::size_t i = 0; i < kEndMarkBytes; ++i)
        if (m[i] != kEndMark) return false;
    return true;
}

// Call this after h->size has been set, and again whenever it changes, or end_mark_ok looks in the
// wrong place.
void set_end_mark(BufHdr* h) {
    std::memset(h->data() + h->size, kEndMark, kEndMarkBytes);
}

// Pools do not overlap, so only the last one starting at or below the address can hold it. The
// contains check is still needed for addresses in a gap after that pool.
Pool* pool_of_address(Board::Impl& b, std::uintptr_t a) {
    auto it = b.pools_by_base.upper_bound(a);
    if (it == b.pools_by_base.begin()) return nullptr;
    --it;
    return it->second->contains(a) ? it->second : nullptr;
}

BufHdr* buffer_header(Board::Impl& b, const void* sig) {
    auto a = reinterpret_cast<std::uintptr_t>(sig);
    Pool* p = pool_of_address(b, a);
    // The index is consulted before the header is read, so a wild address is never dereferenced.
    // It matches exact data starts only; an address two bytes into a buffer gives null.
    if (p == nullptr || p->buffers.count(a) == 0) return nullptr;
    auto* h = reinterpret_cast<BufHdr*>(a - sizeof(BufHdr));
    if (h->magic != kBufMagic || h->self != h || h->pool != p->id) return nullptr;
    return h;
}

// Gives null for an unknown pool, a size above the largest class or an exhausted pool, and leaves
// reporting to the caller. With owner 0 the buffer stays held.
BufHdr* pool_alloc(Board::Impl& b, OSPOOLID pool, std::size_t size, PROCESS owner) {
    auto it = b.pools.find(pool);
    if (it == b.pools.end()) return nullptr;
    Pool& p = *it->second;
    int ci = p.class_for(size);
    if (ci < 0) return nullptr;
    BufHdr* h = p.take(ci);
    if (h == nullptr) return nullptr;
    h->state = BufState::held;  // nobody's until set_owner
    h->owner = 0;
    set_owner(b, h, owner);
    h->size = static_cast<OSBUFSIZE>(size);
    set_end_mark(h);
    return h;
}

// Keeps the header and the processes' owned sets in step. Owner 0 only detaches the buffer and
// leaves its state as it was, so the caller must set the next state.
void set_owner(Board::Impl& b, BufHdr* h, PROCESS owner) {
    if (h->state == BufState::owned && h->owner != 0)
        if (Proc* old = find_proc(b, h->owner)) old->owned.erase(h);
    h->owner = owner;
    if (owner == 0) return;
    h->state = BufState::owned;
    if (Proc* p = find_proc(b, owner)) p->owned.insert(h);
}

void free_owned(Board::Impl& b, Proc* p) {
    // Works on a copy because pool_free goes through set_owner, which erases from the owned set
    // and would upset a loop over it.
    std::vector<BufHdr*> mine(p->owned.begin(), p->owned.end());
    p->owned.clear();
    for (BufHdr* h : mine)
        if (h->state == BufState::owned && h->owner == p->pid) pool_free(b, h);
}

namespace {

// One held buffer, or one owned or queued buffer whose owner is alive, keeps the pool. Buffers
// left behind by ended processes do not.
bool in_use(Board::Impl& b, const Pool& p) {
    for (auto& [data, ci] : p.buffers) {
        auto* h = reinterpret_cast<const BufHdr*>(data - sizeof(BufHdr));
        if (h->magic != kBufMagic || h->self != h) continue;  // damaged: nobody can use it
        switch (h->state) {
            case BufState::free:
                break;
            case BufState::owned:
            case BufState::queued:
                if (live_proc(b, h->owner) != nullptr) return true;
                break;
            case BufState::held:
                return true;
        }
    }
    return false;
}

void remove_pool_if_unused(Board::Impl& b, OSPOOLID id) {
    auto it = b.pools.find(id);
    if (it == b.pools.end() || !it->second->dying || in_use(b, *it->second)) return;
    // pools_by_base holds a plain pointer to the pool that b.pools owns, so its entry goes first,
    // while the base can still be read.
    b.pools_by_base.erase(reinterpret_cast<std::uintptr_t>(it->second->base));
    b.pools.erase(it);
}

}  // namespace

void pool_free(Board::Impl& b, BufHdr* h) {
    // Must come before give_back: once the state is free, set_owner would skip the erase and the
    // old owner's set would keep a stale pointer.
    set_owner(b, h, 0);
    auto it = b.pools.find(h->pool);
    if (it == b.pools.end()) return;
    it->second->give_back(h);
    // Freeing the last used buffer of a dying pool removes the pool here, so neither h nor the
    // pool may be touched afterwards.
    if (it->second->dying) remove_pool_if_unused(b, it->first);
}

// Has no effect while a member of the block is alive, so it has to be called again as members end.
// Once it succeeds, blk->pool is 0 and further calls return at once.
void retire_block_pool(Board::Impl& b, Block* blk) {
    if (blk->pool == 0) return;
    for (auto& [pid, p] : b.procs)
        if (!p->dead && p->bid == blk->bid) return;  // not yet: a member is still ending
    // A pool that also serves as a kernel's system pool outlives the block.
    for (auto& k : b.kernels)
        if (k->impl().system_pool == blk->pool) return;
    auto it = b.pools.find(blk->pool);
    if (it != b.pools.end()) it->second->dying = true;
    OSPOOLID id = blk->pool;
    blk->pool = 0;
    remove_pool_if_unused(b, id);
}

OSPOOLID block_pool(Board::Impl& b, Proc& p) {
    Block* blk = find_block(b, p.bid);
    if (blk != nullptr && blk->pool != 0) return blk->pool;
    return kernel_of(p).system_pool;
}

// The record is an ordinary system pool buffer owned by the caller, who frees it like any signal.
// The minimum of 4 bytes leaves room for a signal number.
void* kernel_record(Proc& me, std::size_t size) {
    Board::Impl& b = board_of(me);
    BufHdr* h = pool_alloc(b, kernel_of(me).system_pool, std::max<std::size_t>(size, 4), me.pid);
    if (h == nullptr) {
        kernel_error(OSE_ENO_USER_SIGSPACE, static_cast<OSERRCODE>(size));
        return nullptr;
    }
    std::memset(h->data(), 0, h->size);
    return h->data();
}

OSPOOLID make_pool(Board::Impl& b, std::uint8_t* base, std::size_t size,
                   const std::vector<OSADDRESS>& classes, const std::vector<OSADDRESS>& stacks) {
    if (base == nullptr || classes.empty() || classes.size() > 8 || stacks.size() > 8) return 0;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        // At least 4 bytes, because get_sig_info reads a 4-byte signal number from the start of
        // any buffer.
        if (classes[i] < 4 || classes[i] > (std::size_t{1} << 30)) return 0;
        if (i > 0 && classes[i] <= classes[i - 1]) return 0;
    }
    auto a = reinterpret_cast<std::uintptr_t>(base);
    // An address ending in 8 skips 8 bytes and an aligned one skips none. The size shrinks by the
    // same amount, so the end of the memory stays put.
    std::size_t skip = (16 - a % 16) % 16;
    if (size < skip) return 0;
    size -= skip;
    base += skip;
    if (size < Pool::footprint(classes[0])) return 0;
    // Refuse memory that overlaps a pool we already know.
    a = reinterpret_cast<std::uintptr_t>(base);
    if (pool_of_address(b, a) != nullptr || pool_of_address(b, a + size - 1) != nullptr) return 0;
    // Testing both ends misses a known pool lying wholly inside the new memory; the next higher
    // base catches that.
    auto next = b.pools_by_base.upper_bound(a);
    if (next != b.pools_by_base.end() && next->first < a + size) return 0;

    auto pool = std::make_unique<Pool>();
    pool->id = new_id(b);
    pool->base = base;
    pool->size = size;
    pool->classes = classes;
    pool->stacks = stacks;
    pool->free_lists.resize(classes.size());
    OSPOOLID id = pool->id;
    b.pools_by_base[a] = pool.get();
    b.pools[id] = std::move(pool);
    return id;
}

namespace {

// A count, then that many sizes; null gives an empty list.
bool read_list(const OSADDRESS* list, std::vector<OSADDRESS>& out) {
    out.clear();
    if (list == nullptr) return true;
    // The count is checked before any entry is read. The list {2, 16, 64} yields 16 and 64.
    if (list[0] > 8) return false;
    for (OSADDRESS i = 1; i <= list[0]; ++i) out.push_back(list[i]);
    return true;
}

}  // namespace

}  // namespace ose::detail

namespace ose {

using namespace detail;

// A bid of 0 means the caller's own block. Only an unknown block is a kernel error; unusable
// memory or lists just give 0 and leave the block with the pool it had.
OSPOOLID create_pool(PROCESS bid, void* base, OSADDRESS size, const OSADDRESS* sig_sizes,
                     const OSADDRESS* stack_sizes) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    Block* blk = find_block(b, bid == 0 ? me.bid : bid);
    if (blk == nullptr) {
        kernel_error(OSE_EILLEGAL_PROCESS_ID, bid);
        return 0;
    }
    std::vector<OSADDRESS> classes, stacks;
    if (sig_sizes == nullptr || !read_list(sig_sizes, classes) || !read_list(stack_sizes, stacks))
        return 0;
    OSPOOLID id = make_pool(b, static_cast<std::uint8_t*>(base), size, classes, stacks);
    if (id != 0) blk->pool = id;
    return id;
}

OSPOOLID get_sig_poolid(SIGNAL* sig) {
    Proc& me = self();
    BufHdr* h = buffer_header(board_of(me), sig);
    if (h == nullptr) {
        kernel_error(sig == nullptr ? OSE_EUSED_NIL_POINTER : OSE_EBAD_BUFFER);
        return 0;
    }
    return h->pool;
}

// Returns 1 for an intact buffer, 2 for a broken end mark, 3 for a damaged header, 4 for an
// address inside the pool that starts no buffer, and 5 otherwise. To walk a pool, pass its id or
// base, which gives 5 but sets next, then follow next until it is 0.
std::uint32_t get_sig_info(OS_sig_info* info, OSPOOLID pool, OSADDRESS signal) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    OS_sig_info out{};
    std::uint32_t result = 5;
    auto it = b.pools.find(pool);
    if (it != b.pools.end()) {
        Pool& p = *it->second;
        if (signal == pool || signal == reinterpret_cast<OSADDRESS>(p.base)) {
            out.next = p.buffers.empty() ? 0 : p.buffers.begin()->first;
        } else if (p.contains(signal)) {
            auto bi = p.buffers.find(signal);
            if (bi == p.buffers.end()) {
                result = 4;
            } else {
                auto nx = std::next(bi);
                // Taken from the index before the header is examined, so a damaged buffer does not
                // cut the walk short.
                out.next = nx == p.buffers.end() ? 0 : nx->first;
                auto* h = reinterpret_cast<BufHdr*>(signal - sizeof(BufHdr));
                if (h->magic != kBufMagic || h->self != h || h->pool != p.id ||
                    h->size > p.classes[bi->second]) {
                    result = 3;
                } else {
                    out.sig_no = load_be32(h->data());
                    out.owner =
                        h->state == BufState::free || h->state == BufState::held ? 0 : h->owner;
                    out.sender = h->sender;
                    out.addressee = h->addressee;
                    out.sig_size = h->size;
                    out.size_in_pool = h->cls;
                    result = end_mark_ok(h) ? 1 : 2;
                }
            }
        }
    }
    if (info != nullptr) *info = out;
    return result;
}

OS_poolcb* get_poolcb(OSPOOLID pool) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    auto it = b.pools.find(pool);
    if (it == b.pools.end()) return nullptr;
    Pool& p = *it->second;
    // Allocated before the figures are read, so a query about the system pool reflects this record
    // too.
    auto* rec = static_cast<OS_poolcb*>(kernel_record(me, sizeof(OS_poolcb)));
    if (rec == nullptr) return nullptr;
    rec->pool = p.id;
    rec->base = reinterpret_cast<OSADDRESS>(p.base);
    rec->size = p.size;
    rec->free = p.free_bytes();
    rec->sig_size_count = static_cast<std::uint32_t>(p.classes.size());
    for (std::size_t i = 0; i < p.classes.size(); ++i) rec->sig_sizes[i] = p.classes[i];
    rec->stack_size_count = static_cast<std::uint32_t>(p.stacks.size());
    for (std::size_t i = 0; i < p.stacks.size(); ++i) rec->stack_sizes[i] = p.stacks[i];
    return rec;
}

OSBOOLEAN pool_exists(OSPOOLID pool) {
    Proc& me = self();
    return board_of(me).pools.count(pool) != 0;
}

// Copies only from ranges lying wholly within one pool, one heap extent or one debug ring. The pid
// is checked for existence but does not affect which memory is read.
OSBOOLEAN get_mem(PROCESS pid, OSADDRESS address, void* dest, OSADDRESS size) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (dest == nullptr || (pid != 0 && find_proc(b, pid) == nullptr)) return false;
    if (size == 0) return true;
    // Refuses a range that wraps round the address space, which would defeat the end comparisons
    // below.
    if (address + size < address) return false;
    bool ok = false;
    if (Pool* p = pool_of_address(b, address)) ok = p->contains(address + size - 1);
    for (auto& [base, len] : b.heap_extents)
        if (address >= base && address + size <= base + len) ok = true;
    for (auto& k : b.kernels) {
        auto& ki = k->impl();
        auto ring = reinterpret_cast<OSADDRESS>(ki.debug_ring.get());
        if (ring != 0 && address >= ring && address + size <= ring + ki.config.debug_ring_bytes)
            ok = true;
    }
    if (!ok) return false;
    std::memcpy(dest, reinterpret_cast<const void*>(address), size);
    return true;
}

}  // namespace ose
