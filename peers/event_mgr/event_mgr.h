// Host stand-in for the event manager "eventMgrService": takes the load
// module's events (0x505) and writes each as one readable line, and grants
// credits (0x1828 -> 0x1829) to a paced sender.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/sys_logger/sys_logger.h"
#include "platform/kernel.h"

namespace peers {

class EventLog {
  public:
    // The lines kept, oldest first, and how many were logged in all.
    std::vector<std::string> lines() const;
    std::size_t count() const;
    // Keeps only the newest `n` lines from now on (0: all).
    void keep_last(std::size_t n);
    // Events that were logged with a problem noted.
    unsigned problems() const;
    unsigned grants() const;
    // Each line also goes to `out` (not owned; null: nowhere), flushed.
    void write_to(std::FILE* out);
    // Called on the peer's thread for each line.
    void on_line(std::function<void(const std::string&)> callback);

    void add(const std::string& line, bool problem);
    void grant();

  private:
    mutable std::mutex m_;
    std::deque<std::string> lines_;
    std::size_t keep_ = 0;
    std::size_t count_ = 0;
    unsigned problems_ = 0;
    unsigned grants_ = 0;
    std::FILE* out_ = nullptr;
    std::function<void(const std::string&)> callback_;
};

struct EventMgr {
    ose::PROCESS pid = 0;
    std::shared_ptr<EventLog> log;
};

// Spawns "eventMgrService" on `kernel`, rendering with `formats` (those of a
// sysLogger of the board), and announces it to "ose_ns" under
// "eventMgrService-<system>" (system: the kernel's system name unless given).
EventMgr start_event_mgr(ose::Kernel& kernel, std::shared_ptr<const FormatStore> formats,
                         ose::OSPRIORITY priority = 10, const std::string& system = "");

}  // namespace peers
