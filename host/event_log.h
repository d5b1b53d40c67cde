// The file behind --event-log: the event manager's lines as they arrive, and
// a labelled note of the core's own events when none reached it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "peers/event_mgr/event_mgr.h"

namespace host {

class EventLogFile {
  public:
    EventLogFile() = default;
    ~EventLogFile();
    EventLogFile(const EventLogFile&) = delete;
    EventLogFile& operator=(const EventLogFile&) = delete;

    // Creates (truncates) `path`; false with the reason in *why.
    bool open(const std::string& path, std::string* why);
    // Streams every line `log` takes from now on into the file. A null log
    // (the event manager left out) writes nothing.
    void follow(std::shared_ptr<peers::EventLog> log);
    // Stops following. When the event manager took no event, the core's event
    // lines of `debug_lines` ("EVENT ...") follow a note that says so.
    // False when the file could not be written completely.
    bool finish(const std::vector<std::string>& debug_lines);

  private:
    std::FILE* file_ = nullptr;
    std::shared_ptr<peers::EventLog> log_;
};

}  // namespace host
