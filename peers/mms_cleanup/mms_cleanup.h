// Host stand-in for "mms_cleanup": it keeps the owner of each memory-manager
// region registered with it and frees the region when the owner ends, and it
// write-protects the code regions of a slot's memory manager on request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel.h"

namespace peers {

class MmsCleanupState {
  public:
    // Registered regions: address to owner.
    std::map<std::uintptr_t, ose::PROCESS> owners() const;
    unsigned freed_on_exit() const;
    unsigned updates() const;

    void add(std::uintptr_t address, ose::PROCESS owner);
    bool remove(std::uintptr_t address, ose::PROCESS owner);
    void count_freed();
    void count_update();

  private:
    mutable std::mutex m_;
    std::map<std::uintptr_t, ose::PROCESS> owners_;
    unsigned freed_ = 0;
    unsigned updates_ = 0;
};

struct MmsCleanup {
    ose::PROCESS pid = 0;
    std::shared_ptr<MmsCleanupState> state;
};

MmsCleanup start_mms_cleanup(ose::Kernel& kernel, ose::OSPRIORITY priority = 10);

}  // namespace peers
