// Allocators and the per-process clients through which processes allocate.
//
// Every block handed out by an allocator is preceded by a BlockHeader: the
// heap keeps its own bookkeeping there, and a client links the blocks it owns
// through it, so that everything a process owned can be freed when it ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loadmod/src/memory/dblq.h"

class MemoryClient;

// Host layout of a block's bookkeeping (32 bytes; the target's is 16 with
// 32-bit links and owner). User data follows it, 16-byte aligned.
struct BlockHeader {
    std::uint64_t head;  // tag in the top 8 bits, block size in bytes below
    dblq link;           // free list while free, owner's list while allocated
    MemoryClient* owner;
#if UINTPTR_MAX == 0xFFFFFFFFu
    std::uint32_t pad[3];  // 4-byte pointers: the same 32 bytes, user data 16-byte aligned
#endif
};
static_assert(sizeof(BlockHeader) == 32);
static_assert(offsetof(BlockHeader, link) == 8 &&
              offsetof(BlockHeader, owner) == 8 + 2 * sizeof(void*));

inline constexpr unsigned kTagShift = 56;
inline constexpr std::uint8_t kTagFree = 0xFE;
inline constexpr std::uint8_t kTagUsed = 0xB2;
inline constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << kTagShift) - 1;

inline std::uint64_t block_head(std::uint8_t tag, std::uint64_t size) {
    return (std::uint64_t{tag} << kTagShift) | (size & kSizeMask);
}
inline std::uint8_t block_tag(const BlockHeader* h) {
    return static_cast<std::uint8_t>(h->head >> kTagShift);
}
inline std::size_t block_size(const BlockHeader* h) {
    return static_cast<std::size_t>(h->head & kSizeMask);
}
inline BlockHeader* header_of(void* user) {
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(user) - sizeof(BlockHeader));
}
inline void* user_of(BlockHeader* h) {
    return reinterpret_cast<char*>(h) + sizeof(BlockHeader);
}
inline BlockHeader* header_of_link(dblq* link) {
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(link) -
                                          offsetof(BlockHeader, link));
}

class Allocator {
  public:
    static constexpr std::uint32_t kHeapMagic = 0x48454150;  // "HEAP"
    static constexpr std::uint32_t kPoolMagic = 0x504f4f4c;  // "POOL"

    explicit Allocator(std::uint32_t magic) : magic(magic) {}
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;
    virtual ~Allocator() = default;

    // A user pointer behind a BlockHeader, or null.
    virtual void* allocate(MemoryClient* client, std::size_t size) = 0;
    virtual void free(MemoryClient* client, void* block) = 0;
    virtual void sanity_check() = 0;
    virtual void lock(MemoryClient*) {}
    virtual void unlock(MemoryClient*) {}
    // True when the header before `block` lies in memory of this allocator,
    // so that it may be read; a foreign pointer never gets that far.
    virtual bool holds(const void* block) const = 0;
    // User bytes of a live block.
    virtual std::size_t user_size(void* block) const = 0;

    void register_client() { ++clients; }
    // Unlocks for the client, counts it off; deletes this allocator when it
    // was the last one and shutdown was asked for.
    void deregister_client(MemoryClient* client);
    // Deletes the allocator now, or when its last client goes.
    void shutdown();

    std::uint32_t magic;
    std::uint32_t clients = 0;
    std::uint8_t delete_when_unused = 0;
};

class MemoryClient {
  public:
    explicit MemoryClient(Allocator* allocator);
    // Blocks still on the list (release-on-exit cleared) stay allocated and
    // become ownerless, so that whoever frees them later frees them cleanly.
    ~MemoryClient();
    MemoryClient(const MemoryClient&) = delete;
    MemoryClient& operator=(const MemoryClient&) = delete;

    void* allocate(std::size_t size);
    // Records a block that the allocator has just handed out for this client.
    void adopt(void* block) { adopt_taken(header_of(block)); }
    // The same for the header of that block.
    void adopt_taken(BlockHeader* h) {
        h->owner = this;
        bytes_owned += block_size(h);
        dblins(&blocks, &h->link);
    }
    void free(void* block);
    // Frees a block already known to be a live one on this client's list in
    // memory of its allocator (the caller has checked), without checking
    // again.
    void free_owned(BlockHeader* h) {
        bytes_owned -= block_size(h);
        dblrm(&h->link);
        allocator->free(this, user_of(h));
    }
    // Drops a heap lock the client holds and, with release-on-exit, frees
    // every block it owns.
    void release();

    // True when `client` is a live client (checked before a pointer taken
    // from memory or a signal is used as one).
    static bool is_live(const MemoryClient* client);
    // Changes whenever a client ends, so that a remembered client can be
    // trusted without walking the list of live ones, and when every
    // remembered client is to be forgotten.
    static std::uint32_t generation() { return ended_count; }
    static void forget_remembered() { ++ended_count; }

    Allocator* allocator;
    dblq blocks;
    std::size_t bytes_owned = 0;
    std::uint8_t release_on_exit = 1;
    dblq live_link;  // on the list of all live clients

  private:
    static inline std::uint32_t ended_count = 0;
};
