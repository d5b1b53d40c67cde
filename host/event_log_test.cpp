// The --event-log file: the event manager's lines as they come, else the
// core's lines under a note that says what they are.
#include "host/event_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

// mkstemp creates the file to reserve a unique name; only the name is needed, so the descriptor is
// closed at once.
std::string temp_path() {
    char tmpl[] = "/tmp/modpak_evlog_XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    return tmpl;
}

// A new stream on each call sees just what has reached the file by then, not what a writer still
// buffers.
std::string contents(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One event line with a newline, one line that is no event, and one event line without a newline:
// the cases finish() must tell apart.
const std::vector<std::string> kDebug = {"EVENT 0x2000a: VUDE process started\n",
                                         "vude_evt: registering event 0x20000\n",
                                         "EVENT 0x2000f: Create process(...)"};

TEST(EventLogFile, ManagerLinesAreWrittenAsTheyArriveAndNothingElse) {
    const std::string path = temp_path();
    auto log = std::make_shared<peers::EventLog>();
    // Added before follow(), this line must not show up in the file.
    log->add("before the file", false);
    {
        host::EventLogFile f;
        std::string why;
        ASSERT_TRUE(f.open(path, &why)) << why;
        f.follow(log);
        log->add("0x2000a VUDE process started", false);
        // Already in the file while the run goes on.
        EXPECT_EQ(contents(path), "0x2000a VUDE process started\n");
        // The log holds events, so the debug lines passed here must be ignored.
        EXPECT_TRUE(f.finish(kDebug));
        // The log outlives the file's use; adding now must neither reach the file nor touch the
        // closed stream.
        log->add("after the end", false);
    }
    EXPECT_EQ(contents(path), "0x2000a VUDE process started\n");
    ::unlink(path.c_str());
}

TEST(EventLogFile, WithoutManagerEventsTheCoreLinesAreLabelled) {
    const std::string path = temp_path();
    // A log that stayed empty and no log at all must give the same text. The second pass reuses
    // the path and relies on open() truncating it.
    for (const bool has_manager : {true, false}) {
        host::EventLogFile f;
        std::string why;
        ASSERT_TRUE(f.open(path, &why)) << why;
        if (has_manager) f.follow(std::make_shared<peers::EventLog>());
        EXPECT_TRUE(f.finish(kDebug));
        const std::string text = contents(path);
        EXPECT_EQ(text.rfind("# No event reached eventMgrService", 0), 0u) << text;
        // The searched text is 11 characters long with its newline, so the tail starts at the
        // first copied line.
        const std::string tail = text.substr(text.find("debug log:\n") + 11);
        // The vude_evt line is gone, and the last event has gained the newline it lacked.
        EXPECT_EQ(tail,
                  "EVENT 0x2000a: VUDE process started\nEVENT 0x2000f: Create process(...)\n");
    }
    ::unlink(path.c_str());
}

// The missing directory makes the open fail, and the reason must be filled in.
TEST(EventLogFile, UnwritablePathIsRefused) {
    host::EventLogFile f;
    std::string why;
    EXPECT_FALSE(f.open("/nonexistent-dir/events.log", &why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(f.finish(kDebug));  // nothing opened, nothing to write
}

}  // namespace
