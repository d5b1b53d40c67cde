// The allocator of pool-type processes: each block is a signal buffer of the
// block's pool. "Secure" blocks are overwritten with '*' when freed.
#pragma once

#include <cstddef>

#include "loadmod/src/memory/allocator.h"
#include "platform/ose.h"

inline constexpr ose::SIGSELECT kPoolBlockSig = 6152;
inline constexpr ose::SIGSELECT kSecurePoolBlockSig = 6153;

// Host layout of a pool block: the signal number and a cleared word, then the
// client's bookkeeping (which the target keeps elsewhere), then user data.
struct PoolBlockPrefix {
    ose::be_u32 sig_no;
    ose::be_u32 zero;
    BlockHeader header;
};
static_assert(offsetof(PoolBlockPrefix, header) == 8 && sizeof(PoolBlockPrefix) == 40);

class VudePool : public Allocator {
  public:
    VudePool() : Allocator(kPoolMagic) {}
    void* allocate(MemoryClient* client, std::size_t size) override;
    void free(MemoryClient* client, void* block) override;
    void sanity_check() override {}
    bool holds(const void* block) const override;
    std::size_t user_size(void* block) const override;

    // The pool the blocks came from (known after the first allocation).
    ose::OSPOOLID pool = 0;
};

// The buffer behind a pool block's user pointer.
inline ose::SIGNAL* pool_buffer_of(void* block) {
    return reinterpret_cast<ose::SIGNAL*>(static_cast<char*>(block) - sizeof(PoolBlockPrefix));
}

// `malloc` of a block that is scribbled when freed (pool-type processes).
void* vude_malloc_secure_pool(std::size_t size);
// First size of the pool's size table above `size`, or 0.
ose::OSADDRESS round_in_pool(const ose::OS_poolcb* pool, ose::OSADDRESS size);
int heap_shared_mode(int value);
