/*
 * Hands out heap blocks that are each a whole signal buffer, with a 40-byte prefix in front of the
 * user's data. allocate writes the prefix that user_size and free later read back, and the pool id
 * it records on the first success is what holds checks addresses against. A block's signal number
 * decides whether free overwrites it, so marking a block secure is just a change of that number.
 */
#include "loadmod/src/memory/pool.h"

#include <cstring>

#include "loadmod/src/memory/heap_report.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "loadmod/src/memory/nalloc.h"

void* VudePool::allocate(MemoryClient*, std::size_t size) {
    if (size > 0x7FFFFFFF - sizeof(PoolBlockPrefix)) return nullptr;
    // The stored size counts the prefix: a request for 100 bytes asks for a 140-byte buffer, and
    // user_size subtracts the 40 again.
    auto bytes = static_cast<ose::OSBUFSIZE>(size + sizeof(PoolBlockPrefix));
    ose::SIGNAL* buf = nullptr;
    // A null from a service that answered is final; ose::alloc is tried only when the call returns
    // false.
    if (!pool_service_alloc(bytes, &buf, zzmalloc_failed)) buf = ose::alloc(bytes, kPoolBlockSig);
    if (buf == nullptr) return nullptr;
    if (pool == 0) pool = ose::get_sig_poolid(buf);
    auto* prefix = reinterpret_cast<PoolBlockPrefix*>(buf);
    prefix->sig_no = kPoolBlockSig;
    prefix->zero = 0;
    prefix->header.head = block_head(kTagUsed, bytes);
    dblinit(&prefix->header.link);
    prefix->header.owner = nullptr;
    return user_of(&prefix->header);
}

bool VudePool::holds(const void* block) const {
    if (pool == 0) return false;
    ose::OS_sig_info info{};
    auto addr = reinterpret_cast<ose::OSADDRESS>(block) - sizeof(PoolBlockPrefix);
    return ose::get_sig_info(&info, pool, addr) == 1;
}

std::size_t VudePool::user_size(void* block) const {
    return block_size(header_of(block)) - sizeof(PoolBlockPrefix);
}

void VudePool::free(MemoryClient*, void* block) {
    if (block == nullptr) return;
    if (!holds(block)) heap_error1("free: Address is not a valid memory block", block);
    BlockHeader* h = header_of(block);
    if (block_tag(h) == kTagFree) heap_error1("free: Attempting to free memory twice", block);
    if (block_tag(h) != kTagUsed) heap_error1("free: Address is not a valid memory block", block);
    ose::SIGNAL* buf = pool_buffer_of(block);
    h->head = block_head(kTagFree, block_size(h));
    if (buf->sig_no == kSecurePoolBlockSig) {
        ose::SIGNAL* s = buf;
        // The first 8 bytes stay, but the block header is overwritten too, so h must not be read
        // after this.
        std::memset(reinterpret_cast<char*>(buf) + 8, '*', ose::sigsize(&s) - 8);
    }
    ose::restore(buf);
    ose::free_buf(&buf);
}

void* vude_malloc_secure_pool(std::size_t size) {
    void* p = lm::malloc(size);
    MemoryClient* mc = getmc();
    // Only a pool block has a signal number to mark.
    if (p != nullptr && mc != nullptr && mc->allocator->magic == Allocator::kPoolMagic)
        pool_buffer_of(malloc_block_start(p))->sig_no = kSecurePoolBlockSig;
    return p;
}

ose::OSADDRESS round_in_pool(const ose::OS_poolcb* pool, ose::OSADDRESS size) {
    std::uint32_t n = pool->sig_size_count;
    // The table is read no further than eight entries, whatever count the pool gives.
    if (n > 8) n = 8;
    for (std::uint32_t i = 0; i < n; ++i)
        if (pool->sig_sizes[i] > size) return pool->sig_sizes[i];
    return 0;
}

int heap_shared_mode(int value) {
    return value;
}
