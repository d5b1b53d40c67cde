// Host stand-in for the log manager "sysLogger": keeps every event format the
// load module registers (0x305) and answers each paced registration with
// 0x306. The event manager renders events from the formats kept here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace peers {

struct EventSlot {
    std::uint32_t offset;  // from 80 of the event signal
    std::uint32_t length;
};

struct EventFormat {
    std::uint32_t id = 0;
    std::uint32_t severity = 0;
    std::string format;
    std::vector<EventSlot> slots;  // registered parameters, in format order
};

// The registered formats, shared with the event manager (its own thread).
class FormatStore {
  public:
    void add(EventFormat f);
    std::optional<EventFormat> find(std::uint32_t id) const;
    std::size_t size() const;
    // Registrations taken (a format registered again counts again).
    unsigned registrations() const;
    // Registrations refused as malformed, with what was wrong.
    std::vector<std::string> refused() const;
    void refuse(std::string why);

  private:
    mutable std::mutex m_;
    std::map<std::uint32_t, EventFormat> formats_;
    unsigned registrations_ = 0;
    std::vector<std::string> refused_;
};

// Parses a registration signal of `size` bytes; nullopt and `why` set when it
// is malformed.
std::optional<EventFormat> parse_format_register(const void* sig, std::size_t size,
                                                 std::string* why);

struct SysLogger {
    ose::PROCESS pid = 0;
    std::shared_ptr<FormatStore> formats;
};

// Spawns "sysLogger" on `kernel` and announces it to "ose_ns" under
// "sysLogger-<system>" (system: the kernel's system name unless given).
SysLogger start_sys_logger(ose::Kernel& kernel, ose::OSPRIORITY priority = 10,
                           std::shared_ptr<FormatStore> formats = nullptr,
                           const std::string& system = "");

}  // namespace peers
