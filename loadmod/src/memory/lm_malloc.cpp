#include "loadmod/src/memory/lm_malloc.h"

#include <cstring>

#include "loadmod/src/memory/allocator.h"
#include "loadmod/src/memory/heap.h"
#include "loadmod/src/memory/heap_service.h"
#include "utils/src/debuglog/dbgprintf.h"
#include "utils/src/oseUtil/dumps.h"

namespace {

constexpr ose::PROCESS kDebugDefaultsId = 0x10001;
constexpr int kSpinWords = 50;

bool env_on(ose::PROCESS id, const char* name) {
    ose::OSADDRESS v = 0;
    return ose::get_envp(id, name, &v) && v != 0;
}

bool debug_on(ose::PROCESS self) {
    return env_on(self, "VUDE_MALLOC_DEBUG") || env_on(ose::get_bid(self), "VUDE_MALLOC_DEBUG") ||
           env_on(kDebugDefaultsId, "VUDE_MALLOC_DEBUG");
}

// The caller's client and debug setting, remembered per process, so that a
// steady stream of allocations neither asks the kernel who is calling nor
// reads four variables each. Every process runs on a host thread of its own
// for its whole life, so a thread's record is its process's. A record is read
// again once any variable of the board has changed or any client has ended
// since (it may have been ours), and after malloc_env_reset.
struct HeapEnv {
    MemoryClient* mc;
    VudeHeap* heap;                    // the client's allocator when it is a heap
    VudeHeap* fast;                    // the same while no debug prefix is asked for
    const std::uint64_t* env_changes;  // the board's count, set with mc
    std::uint64_t env_seen;            // its value when the record was read
    std::uint32_t generation;
    bool debug;
};
constinit thread_local HeapEnv heap_env{};

// True while the record holds what reading it again would give; only for a
// record that has been read (mc set).
inline bool still_true(const HeapEnv& e) {
    return e.generation == MemoryClient::generation() && *e.env_changes == e.env_seen;
}

__attribute__((noinline)) MemoryClient* reread_client(HeapEnv& e) {
    const ose::PROCESS self = ose::current_process();
    // The counts first: whatever changes while the record is read makes the
    // next call read it again (a first registration does, once).
    e.env_changes = ose::env_change_count();
    e.env_seen = *e.env_changes;
    e.generation = MemoryClient::generation();
    e.mc = getmc();
    e.debug = debug_on(self);
    e.heap = e.mc != nullptr && e.mc->allocator->magic == Allocator::kHeapMagic
                 ? static_cast<VudeHeap*>(e.mc->allocator)
                 : nullptr;
    e.fast = e.debug ? nullptr : e.heap;
    return e.mc;
}

// Allocations need the whole record to hold. A free needs only a live
// client: which blocks it may take back is decided by their owner words.
inline MemoryClient* caller_client(bool* debug) {
    HeapEnv& e = heap_env;
    if (e.mc == nullptr || e.generation != MemoryClient::generation() ||
        (debug != nullptr && *e.env_changes != e.env_seen))
        reread_client(e);
    if (debug != nullptr) *debug = e.debug;
    return e.mc;
}

// Return addresses of the allocating call stack, innermost first (from
// within malloc out to the process's entry); words the stack does not fill
// stay 0.
void record_callers(std::uintptr_t* words, std::size_t count) {
    std::memset(words, 0, count * sizeof *words);
    rawDumpStack(words, count);
}

void* fill_debug_prefix(void* block) {
    auto* w = static_cast<std::uintptr_t*>(block);
    std::memset(w, 0, kDebugPrefix);
    std::memcpy(w, "STCK", 5);  // its NUL spills into word 1, which is set next
    w[1] = kDebugMagic;
    record_callers(w + 2, 48);
    w[kDebugWords - 1] = kDebugPrefix + 1;
    return static_cast<char*>(block) + kDebugPrefix;
}

// Own stack words above the caller's frame, for the out-of-memory report.
__attribute__((no_sanitize_address, noinline)) void print_stack(ose::PROCESS self) {
    const auto* sp = static_cast<const std::uintptr_t*>(__builtin_frame_address(0));
    dbgprintf("Stack start, pid = 0x%x", self);
    for (int i = 0; i < kSpinWords; ++i)
        dbgprintf("%s0x%lx, ", i % 16 == 0 ? "\n" : "", static_cast<unsigned long>(sp[i]));
    dbgprintf("\nStack end, pid = 0x%x\n", self);
    // The same stack as calls with their function names, for the person who
    // reads the report.
    PpcWord callers[20] = {};
    const std::size_t n = rawDumpStack(callers, 20);
    char text[20 * 300];
    dumpCallers(text, sizeof text, callers, n);
    dbgprintf("Callers, pid = 0x%x:\n%s", self, text);
}

// The block a user pointer belongs to: the caller's allocator, or another
// live heap (a block handed over from a process of another block), holds it.
// Steps back over a debug prefix; `start` is what the allocator handed out.
struct Resolved {
    void* start;
    MemoryClient* owner;  // live owner, or null
    Allocator* holder;    // null: nobody's memory, the header is not read
};

Resolved resolve(MemoryClient* mc, void* p) {
    Allocator* a = mc->allocator;
    if (!a->holds(p)) a = VudeHeap::holder_of(p);
    Resolved r{p, nullptr, a};
    if (a == nullptr) return r;
    std::uintptr_t w = *reinterpret_cast<std::uintptr_t*>(static_cast<char*>(p) - sizeof w);
    if ((w & 1) != 0 && w - 1 <= kDebugPrefix) {
        void* start = static_cast<char*>(p) - (w - 1);
        if (a->holds(start)) r.start = start;
    }
    BlockHeader* h = header_of(r.start);
    if (block_tag(h) == kTagUsed && (h->owner == mc || MemoryClient::is_live(h->owner)))
        r.owner = h->owner;
    return r;
}

// MemoryClient::allocate, with a heap's first fit called in place.
inline void* client_allocate(MemoryClient* mc, std::size_t size) {
    if (mc->allocator->magic != Allocator::kHeapMagic) return mc->allocate(size);
    return static_cast<VudeHeap*>(mc->allocator)->allocate_adopted(mc, size);
}

// The rest of malloc when the allocator had nothing. Called from malloc
// itself, so that the stack it shows has malloc's frame in it.
__attribute__((noinline)) void out_of_memory() {
    const ose::PROCESS self = ose::current_process();
    if (env_on(self, "VUDE_MALLOC_SPIN")) {
        dbgprintf("Process 0x%x is out of memory.  Process stopped.\n", self);
        print_stack(self);
        ose::stop(self);
    }
}

// malloc with the record read when due, a debug prefix, any allocator; sets
// *no_memory when the allocator had nothing.
__attribute__((noinline)) void* malloc_in_full(std::size_t size, bool* no_memory) {
    bool debug = false;
    MemoryClient* mc = caller_client(&debug);
    if (mc == nullptr) return nullptr;
    if (debug && size > SIZE_MAX - kDebugPrefix) return nullptr;
    void* p = client_allocate(mc, size + (debug ? kDebugPrefix : 0));
    if (p == nullptr) {
        *no_memory = true;
        return nullptr;
    }
    return debug ? fill_debug_prefix(p) : p;
}

// The rest of free for a block that is not the caller's own in its heap.
__attribute__((noinline)) void free_not_own(MemoryClient* mc, void* block) {
    Resolved r = resolve(mc, block);
    if (r.owner != nullptr && r.owner->allocator == r.holder) {
        r.owner->free_owned(header_of(r.start));  // resolve has checked it
    } else if (r.owner != nullptr) {
        r.owner->free(r.start);
    } else if (r.holder != nullptr && r.holder != mc->allocator) {
        r.holder->free(mc, r.start);  // ownerless, in another heap
    } else {
        // Ownerless, or a bad pointer: the caller's allocator reports
        // anything that is not a live block.
        mc->free(r.start);
    }
}

}  // namespace

namespace lm {

void* malloc(std::size_t size) {
    // Mostly: a remembered client on a heap, not yet due for reading, and no
    // debug prefix.
    HeapEnv& e = heap_env;
    void* p = nullptr;
    bool no_memory = false;
    if (e.fast != nullptr && still_true(e)) [[likely]] {
        p = e.fast->allocate_adopted(e.mc, size);
        no_memory = p == nullptr;
    } else {
        p = malloc_in_full(size, &no_memory);
    }
    if (no_memory) [[unlikely]]
        out_of_memory();
    return p;
}

void* calloc(std::size_t count, std::size_t size) {
    std::uint32_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
    void* p = malloc(bytes);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

void* realloc(void* block, std::size_t size) {
    if (block == nullptr) return size == 0 ? nullptr : malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    MemoryClient* mc = getmc();
    if (mc == nullptr) return nullptr;
    Resolved r = resolve(mc, block);
    if (r.holder == nullptr || block_tag(header_of(r.start)) != kTagUsed) {
        free(block);  // reports the bad pointer
        return nullptr;
    }
    std::size_t old =
        r.holder->user_size(r.start) -
        static_cast<std::size_t>(static_cast<char*>(block) - static_cast<char*>(r.start));
    void* p = malloc(size);
    if (p == nullptr) return nullptr;
    std::memcpy(p, block, old < size ? old : size);
    free(block);
    return p;
}

void free(void* block) {
    if (block == nullptr) return;
    MemoryClient* mc = caller_client(nullptr);
    if (mc == nullptr) return;
    // Most frees are of the caller's own blocks in its own heap. The owner
    // word sits just before the user data, so a match also says that no
    // debug prefix is in the way.
    VudeHeap* heap = heap_env.heap;
    if (heap != nullptr && heap->free_if_owned(mc, block)) [[likely]]
        return;
    free_not_own(mc, block);
}

}  // namespace lm

void malloc_env_reset() {
    MemoryClient::forget_remembered();
}

void* zzmalloc(std::size_t size) {
    return lm::malloc(size);
}
void* zzcalloc(std::size_t count, std::size_t size) {
    return lm::calloc(count, size);
}
void* zzrealloc(void* block, std::size_t size) {
    return lm::realloc(block, size);
}

void* malloc_block_start(void* user) {
    MemoryClient* mc = getmc();
    return mc != nullptr && user != nullptr ? resolve(mc, user).start : user;
}

void* malloc_secure(std::size_t size) {
    MemoryClient* mc = getmc();
    return mc != nullptr ? mc->allocate(size) : nullptr;
}
