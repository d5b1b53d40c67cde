/*
 * Connects processes to the heap of their block and answers the heap requests that reach VUDE. A
 * process looks up its client in its variable "A"; when there is none it sends a registration
 * request, and VUDE builds the client, stores it in that variable and replies. VUDE also attaches
 * a signal to a heap user, which comes back when that process ends and leads to the release of its
 * client. The main heap and its client are set up separately at start-up in static storage, which
 * a further run in the same host process uses again.
 */
#include "loadmod/src/memory/heap_service.h"

#include <charconv>
#include <cstring>
#include <new>

#include "loadmod/src/memory/attached_call.h"
#include "loadmod/src/memory/heap_signals.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "loadmod/src/memory/mms_region.h"
#include "loadmod/src/memory/nalloc.h"
#include "loadmod/src/memory/pool.h"
#include "utils/src/debuglog/dbgprintf.h"

namespace {

// While this is 0, vude_register_for_heap sends nothing, so a process without a client gets null
// from getmc.
ose::PROCESS heap_server = 0;

// 65536 bytes, used when VUDE_HEAP_SIZE is unset or does not start with a usable number.
constexpr std::size_t kDefaultMainHeap = 0x10000;

ose::PROCESS own_block() {
    return ose::get_bid(ose::current_process());
}

MemoryClient* client_of(ose::PROCESS pid) {
    ose::OSADDRESS a = 0;
    if (!ose::get_envp(pid, "A", &a)) return nullptr;
    return reinterpret_cast<MemoryClient*>(a);
}

// VUDE's own client, on the heap of its block; made on first use.
alignas(MemoryClient) unsigned char vude_client_storage[sizeof(MemoryClient)];
MemoryClient* vude_client = nullptr;

// Static storage, since these objects must exist before there is a heap to allocate them from.
alignas(VudeHeap) unsigned char main_heap_storage[sizeof(VudeHeap)];
alignas(MemoryClient) unsigned char main_client_storage[sizeof(MemoryClient)];
VudeHeap* main_heap = nullptr;
MemoryClient* main_client = nullptr;
std::uint32_t main_runs = 0;

// A load module that starts again in the same host process (a further
// board) forgets the static heap objects of the last run without touching
// their memory, which belonged to that run's regions.
void forget_last_run() {
    // The next run constructs new objects in the same storage. One that was still linked would be
    // overwritten while its neighbours on the list point at it.
    if (main_heap != nullptr) {
        main_heap->forget_free_index();
        dblrm(&main_heap->live_link.q);
    }
    if (main_client != nullptr) dblrm(&main_client->live_link);
    if (vude_client != nullptr) dblrm(&vude_client->live_link);
    main_heap = nullptr;
    main_client = nullptr;
    vude_client = nullptr;
    heap_server = 0;
}

}  // namespace

void vude_set_heap_server(ose::PROCESS vude) {
    heap_server = vude;
}
ose::PROCESS vude_heap_server() {
    return heap_server;
}

// With 8-byte pointers the buffer holds "0x", 16 digits and the terminator, 19 bytes; to_chars is
// given one byte less so that the terminator always fits.
void vude_set_block_heap(ose::PROCESS bid, VudeHeap* heap) {
    char text[2 + 2 * sizeof(void*) + 1] = "0x";
    auto res =
        std::to_chars(text + 2, text + sizeof text - 1, reinterpret_cast<std::uintptr_t>(heap), 16);
    *res.ptr = '\0';
    ose::set_env(bid, "H", heap != nullptr ? text : "0");
}

// Takes hex after "0x" and decimal otherwise. Text with trailing characters, a value out of range
// or an address that is no live heap gives null.
VudeHeap* vude_block_heap(ose::PROCESS bid) {
    char* text = ose::get_env(bid, "H");
    if (text == nullptr) return nullptr;
    const char* p = text;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        base = 16;
    }
    std::uintptr_t v = 0;
    auto res = std::from_chars(p, p + std::strlen(p), v, base);
    // Settled before free_env, because res.ptr points into the text.
    bool ok = res.ec == std::errc() && *res.ptr == '\0';
    ose::free_env(&text);
    auto* heap = reinterpret_cast<VudeHeap*>(v);
    // The variable is text anyone can set; only a live heap is used.
    return ok && VudeHeap::is_live(heap) ? heap : nullptr;
}

// The order matters: the heap needs its region before anything can be allocated from it, and the
// client needs the heap. Old objects are forgotten first because the constructors reuse their
// storage.
void init_system_zep_heap() {
    malloc_env_reset();
    forget_last_run();
    ++main_runs;
    MMSRegion::pre_init();
    auto* heap = main_heap = new (main_heap_storage) VudeHeap();
    std::size_t size = kDefaultMainHeap;
    if (char* text = ose::get_env(own_block(), "VUDE_HEAP_SIZE")) {
        std::size_t v = 0;
        auto res = std::from_chars(text, text + std::strlen(text), v, 10);
        // Leading digits are enough: "131072 bytes" gives 131072, while "large" or a number too
        // big for size_t keeps the default.
        if (res.ec == std::errc() && res.ptr != text) size = v;
        ose::free_env(&text);
    }
    auto* region = new MMSRegion("vude_heap", size, false);
    if (region == nullptr || region->base == nullptr) {
        dbgprintf("RAROZE: Cannot allocate region for RAROZE heap - fatal\n");
        LM_ASSERT(region != nullptr && region->base != nullptr);
    }
    heap->add_region(region);
    vude_set_block_heap(own_block(), heap);
    auto* client = main_client = new (main_client_storage) MemoryClient(heap);
    client->release_on_exit = 0;
    heap->register_client();
    ose::set_envp(ose::current_process(), "A", reinterpret_cast<ose::OSADDRESS>(client));
    MMSRegion::post_init();
}

// VUDE stores the new client in the caller's variable rather than in its reply, so the variable is
// read again after registering. It is still unset when registration failed.
MemoryClient* getmc() {
    ose::PROCESS self = ose::current_process();
    if (MemoryClient* mc = client_of(self)) return mc;
    vude_register_for_heap();
    return client_of(self);
}

void* main_heap_alloc_ownerless(std::size_t size) {
    MemoryClient* mc = getmc();
    if (mc == nullptr || mc->allocator->magic != Allocator::kHeapMagic) return nullptr;
    // A board that ended leaves the pointer behind until the next start.
    if (!VudeHeap::is_live(main_heap)) return nullptr;
    void* p = main_heap->allocate(mc, size);
    // With no owner the block is not tied to the caller's client, and free_if_owned declines it
    // for any client.
    if (p != nullptr) header_of(p)->owner = nullptr;
    return p;
}

std::uint32_t main_heap_run() {
    return main_runs;
}

void vude_register_for_heap() {
    ose::PROCESS self = ose::current_process();
    // VUDE is the process that answers registrations, so it makes its own client in place instead
    // of waiting for itself.
    if (self == heap_server) {
        if (vude_client == nullptr) {
            VudeHeap* heap = vude_block_heap(own_block());
            if (heap == nullptr) return;
            vude_client = new (vude_client_storage) MemoryClient(heap);
            heap->register_client();
        }
        ose::set_envp(self, "A", reinterpret_cast<ose::OSADDRESS>(vude_client));
        return;
    }
    if (heap_server == 0) return;
    ose::SIGNAL* sig = nalloc(sizeof(ose::SIGNAL), kRegisterHeapUserSig);
    if (sig == nullptr) return;
    // The answer carries no result; it only tells the caller that the variable can be read now.
    // The call can also end with kVudeGoneSig in place of a reply.
    ose::SIGNAL* answer = attached_call(sig, heap_server, kRegisterHeapUserReplySig, kVudeGoneSig);
    if (answer != nullptr) ose::free_buf(&answer);
}

void vude_register_heap_user(ose::SIGNAL** sig) {
    ose::PROCESS who = ose::sender(sig);
    MemoryClient* client = nullptr;
    ose::OS_pcb* pcb = ose::get_pcb(who);
    // Worked out before the pcb is freed below, as it is a signal buffer. Interrupt processes get
    // a pool of their own instead of the block's heap.
    bool pool_type = pcb != nullptr && pcb->type == ose::OS_INT_PROC;
    if (pcb != nullptr) {
        auto* rec = reinterpret_cast<ose::SIGNAL*>(pcb);
        ose::free_buf(&rec);
    }
    if (pool_type) {
        auto* pool = new VudePool();
        client = new MemoryClient(pool);
        pool->register_client();
        pool->delete_when_unused = 1;
    } else if (VudeHeap* heap = vude_block_heap(ose::get_bid(who))) {
        client = new MemoryClient(heap);
        heap->register_client();
        // When the user ends, its client is released (6177).
        ose::SIGNAL* ended = nalloc(sizeof(HeapUserEnded), kHeapUserEndedSig);
        if (ended != nullptr) {
            reinterpret_cast<HeapUserEnded*>(ended)->client =
                reinterpret_cast<std::uintptr_t>(client);
            ose::attach(&ended, who);
        }
    }
    // Set before the reply goes out, so the waiting process finds its client as soon as it runs.
    // Without a client the reply is sent all the same, or the caller would keep waiting.
    if (client != nullptr) ose::set_envp(who, "A", reinterpret_cast<ose::OSADDRESS>(client));
    (*sig)->sig_no = kRegisterHeapUserReplySig;
    ose::send(sig, who);
}

void vude_handle_heap_attach(ose::SIGNAL** sig) {
    auto* ended = ose::view<HeapUserEnded>(*sig);
    if (ended == nullptr) return;
    auto* client = reinterpret_cast<MemoryClient*>(static_cast<std::uintptr_t>(ended->client));
    // The pointer comes from a signal: only a live client is released.
    if (!MemoryClient::is_live(client) || client == vude_client) return;
    client->release();
    // Read out before the delete, because the client can no longer be asked for its allocator
    // afterwards.
    Allocator* allocator = client->allocator;
    delete client;
    allocator->deregister_client(client);
}

// True means that the number is a heap signal, not that the request succeeded: a 6177 naming no
// live client also gives true.
bool vude_handle_heap_signal(ose::SIGNAL** sig) {
    switch ((*sig)->sig_no) {
        case kExtendHeapSig:
            vude_extend_heap(sig);
            return true;
        case kRegisterHeapUserSig:
            vude_register_heap_user(sig);
            return true;
        case kHeapUserEndedSig:
            vude_handle_heap_attach(sig);
            return true;
        case kRegionTickSig:
            MMSRegion::tick();
            return true;
        default:
            return false;
    }
}

void vude_get_heap_info(VudeHeap* heap, dblq** free_list, std::size_t* allocated,
                        std::size_t* total, std::size_t* reserved) {
    *free_list = &heap->free_list;
    *allocated = heap->allocated;
    *total = heap->total;
    *reserved = 0;
}

// The free figure is a sum over the whole heap, so a single allocation of that size can still
// fail.
bool vude_heap_status(std::size_t* total, std::size_t* free) {
    VudeHeap* heap = vude_block_heap(own_block());
    if (heap == nullptr) return false;
    *total = heap->total;
    *free = heap->total - heap->allocated;
    return true;
}

int vude_set_heap_extend(int on) {
    VudeHeap* heap = vude_block_heap(own_block());
    if (heap == nullptr) return -1;
    int previous = heap->extendable;
    heap->extendable = on ? 1 : 0;
    return previous;
}

// Registers the caller if it has no client yet, and does nothing when that fails.
void vude_set_heap_return(int on) {
    if (MemoryClient* mc = getmc()) mc->release_on_exit = on ? 1 : 0;
}
