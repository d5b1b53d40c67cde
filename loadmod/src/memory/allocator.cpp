/*
 * Keeps each client's blocks on a list threaded through their headers, with the sum of their block
 * sizes beside it. Allocation adds to both, free takes a live block off before passing it to the
 * allocator, and release frees whatever is left. release uses the allocator, so it must come
 * before deregister_client, which may delete it.
 */
#include "loadmod/src/memory/allocator.h"

#include "loadmod/src/memory/heap.h"

namespace {

dblq& live_clients() {
    static dblq head = {&head, &head};
    return head;
}

}  // namespace

void Allocator::deregister_client(MemoryClient* client) {
    unlock(client);
    if (clients > 0) --clients;
    // Last, because the object may be gone afterwards.
    if (clients == 0 && delete_when_unused) delete this;
}

void Allocator::shutdown() {
    delete_when_unused = 1;
    if (clients == 0) delete this;
}

MemoryClient::MemoryClient(Allocator* allocator) : allocator(allocator) {
    dblinit(&blocks);
    dblins(&live_clients(), &live_link);
}

MemoryClient::~MemoryClient() {
    while (!dblempty(&blocks)) {
        BlockHeader* h = header_of_link(blocks.next);
        // Unlinking moves blocks.next on, which ends the loop.
        dblrm(&h->link);
        h->owner = nullptr;
    }
    dblrm(&live_link);
    ++ended_count;
}

bool MemoryClient::is_live(const MemoryClient* client) {
    if (client == nullptr) return false;
    dblq& head = live_clients();
    for (dblq* n = head.next; n != &head; n = n->next) {
        if (reinterpret_cast<const char*>(n) - offsetof(MemoryClient, live_link) ==
            reinterpret_cast<const char*>(client))
            return true;
    }
    return false;
}

void* MemoryClient::allocate(std::size_t size) {
    // Heaps are most clients' allocator: their first fit is called directly.
    if (allocator->magic == Allocator::kHeapMagic)
        return static_cast<VudeHeap*>(allocator)->allocate_adopted(this, size);
    void* p = allocator->allocate(this, size);
    if (p != nullptr) adopt(p);
    return p;
}

void MemoryClient::free(void* block) {
    if (block == nullptr) return;
    BlockHeader* h = header_of(block);
    // Only a live block of ours is unlinked; anything else goes straight to
    // the allocator, which reports it before touching a list.
    if (allocator->holds(block) && block_tag(h) == kTagUsed) {
        // The owner may be another live client, and then its list and count shrink, not the
        // caller's: a 100-byte heap request takes 144 off. A pointer to an ended client is never
        // followed.
        MemoryClient* owner = h->owner == this || is_live(h->owner) ? h->owner : nullptr;
        if (owner != nullptr) {
            owner->bytes_owned -= block_size(h);
            dblrm(&h->link);
        }
    }
    allocator->free(this, block);
}

void MemoryClient::release() {
    allocator->unlock(this);
    VudeHeap::unlock_all(this);
    if (!release_on_exit || allocator->clients == 0) return;
    while (!dblempty(&blocks)) free(user_of(header_of_link(blocks.next)));
}
