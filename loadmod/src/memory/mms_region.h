// Memory regions from the memory manager "ose_mms": heaps grow by them and
// every process block gets one for its pool. A region that backs a pool is
// only returned once the kernel has dropped the pool, retried once a second
// on the 6176 tick.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ose.h"

inline constexpr ose::SIGSELECT kRegionTickSig = 6176;

class MMSRegion {
  public:
    // Instances come from a private free list refilled a page at a time,
    // never from the heap (which itself grows by regions).
    static void* operator new(std::size_t size) noexcept;  // null when no page is left
    static void operator delete(void* p);

    // Asks the memory manager for `size` bytes raised to a page multiple;
    // `base` stays null without memory (the 64 MiB limit, a refusal).
    MMSRegion(const char* name, std::size_t size, bool region_flag);
    // Returns the memory at once (see `free` for deferral).
    ~MMSRegion();
    MMSRegion(const MMSRegion&) = delete;
    MMSRegion& operator=(const MMSRegion&) = delete;

    // A region backing a pool goes on the pending list; true when deferred.
    bool schedule_free();
    // Defers or deletes.
    static void free(MMSRegion* region);

    static void pre_init();
    static void post_init();
    bool pool_valid() const;
    // On 6176: deletes pending regions whose pool has gone.
    static void tick();
    static void stoke_mms_instances();

    // Host figures: an instance is 32 bytes (16 on the target), so one page
    // holds 128 of them.
    MMSRegion* link = nullptr;
    ose::OSPOOLID pool_id = 0;
    void* base = nullptr;
    std::size_t size = 0;

    static std::size_t total_allocated_;
    // Bytes held in regions from which a further region is refused.
    static constexpr std::size_t kLimit = 0x4000001;
    static constexpr std::size_t kPageSize = 4096;
};

// Does nothing; kept as VUDE's start-up step.
void vude_init_mms();
// Sends 30702 to "ose_mms" and waits for 30703; returns its status (0: the
// region is at *address), or non-zero when the manager is missing or ends.
std::uint32_t mms_allocate_region(std::uint32_t domain, std::size_t size, void* address,
                                  bool write_protect, const char* name, std::uint32_t option,
                                  void** address_out);
std::uint32_t mms_free_region(void* address);
