// The --event-log file.
#include "host/event_log.h"

#include <cerrno>
#include <cstring>

namespace host {

namespace {

constexpr const char* kCoreLinePrefix = "EVENT ";

}  // namespace

// The log is shared and may outlive this object, so it must let go of the file before the close.
// After finish() both members are null and nothing happens here.
EventLogFile::~EventLogFile() {
    if (log_) log_->write_to(nullptr);
    if (file_ != nullptr) std::fclose(file_);
}

// On failure file_ stays null, which turns follow() and finish() into harmless calls.
bool EventLogFile::open(const std::string& path, std::string* why) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

// The log is kept so that finish() or the destructor can detach the file later.
void EventLogFile::follow(std::shared_ptr<peers::EventLog> log) {
    log_ = std::move(log);
    if (log_ && file_ != nullptr) log_->write_to(file_);
}

bool EventLogFile::finish(const std::vector<std::string>& debug_lines) {
    if (file_ == nullptr) return true;
    // Detach first: the peer's thread must not write while the file closes.
    if (log_) log_->write_to(nullptr);
    if (!log_ || log_->count() == 0) {
        // Not events the event manager logged: say where the lines come from.
        std::fputs(
            "# No event reached eventMgrService in this run (the load module keeps its events\n"
            "# queued until its event filter defaults exist, which a run with --identity appMgr\n"
            "# seeds into the --mgmt-db database; or the peer was left out).\n"
            "# The runtime core's own events, as it wrote them to the debug log:\n",
            file_);
        for (const auto& l : debug_lines) {
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test. A line that passes is not empty, which back() below relies on.
            if (l.rfind(kCoreLinePrefix, 0) != 0) continue;
            std::fputs(l.c_str(), file_);
            if (l.back() != '\n') std::fputc('\n', file_);
        }
    }
    // Buffered text may fail to reach the disk only at the close, so both results count. fclose
    // stands first in the && so that it runs even after an earlier error.
    bool ok = std::ferror(file_) == 0;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    log_.reset();
    return ok;
}

}  // namespace host
