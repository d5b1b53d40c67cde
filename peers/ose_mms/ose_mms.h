// Host stand-in for the memory manager "ose_mms": page-aligned regions of
// host memory within a set capacity, their release, the free amount, a list
// of domains and regions (the program's own code and data ranges and every
// region handed out) and region access changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace peers {

struct OseMmsOptions {
    std::size_t capacity = std::size_t{256} << 20;
    ose::OSPRIORITY priority = 10;
    std::string name = "ose_mms";
};

class OseMmsState {
  public:
    explicit OseMmsState(std::size_t capacity) : capacity_(capacity) {}
    ~OseMmsState();
    OseMmsState(const OseMmsState&) = delete;
    OseMmsState& operator=(const OseMmsState&) = delete;

    struct Region {
        std::size_t size;
        std::string name;
        std::uint32_t access;
    };

    // Host memory of `size` bytes (a page multiple), or null beyond capacity.
    void* allocate(std::size_t size, const std::string& name, std::uint32_t access);
    bool release(void* address);
    bool set_access(std::uintptr_t address, std::uint32_t access);
    std::size_t free_bytes() const;
    std::map<std::uintptr_t, Region> regions() const;

    // Fault injection for tests: refuse every allocation; take requests
    // without ever answering them.
    void set_refuse(bool on);
    bool refuse() const;
    void set_silent(bool on);
    bool silent() const;
    unsigned requests() const;
    void count_request();

  private:
    mutable std::mutex m_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::map<std::uintptr_t, Region> regions_;
    // The program's own code and data, listed like regions; access only.
    std::map<std::uintptr_t, std::uint32_t> static_access_;
    bool refuse_ = false;
    bool silent_ = false;
    unsigned requests_ = 0;

    friend struct OseMmsLister;
};

struct OseMms {
    ose::PROCESS pid = 0;
    std::shared_ptr<OseMmsState> state;
};

OseMms start_ose_mms(ose::Kernel& kernel, const OseMmsOptions& options = {});

}  // namespace peers
