// Turning one event signal into one readable line: time, identifier,
// severity, subscriber and realm, accepting profiles and the text rendered
// from the registered format and slots with the load module's output engine.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "peers/sys_logger/sys_logger.h"

namespace peers {

struct RenderedEvent {
    std::string line;
    // What was wrong with the signal or its registration; empty when nothing.
    std::vector<std::string> problems;
};

RenderedEvent render_event(const void* sig, std::size_t size, const FormatStore& formats);

// The text of `format` with arguments taken from the slots of the event
// signal `sig` of `size` bytes; problems are appended to `problems`.
std::string render_text(const EventFormat& format, const void* sig, std::size_t size,
                        std::vector<std::string>& problems);

}  // namespace peers
