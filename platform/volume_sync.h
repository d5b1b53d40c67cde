// What efs_sync of one volume has to make durable: the files written and the
// directories whose entries changed since its last sync, and the host paths
// handed out to libraries that open files themselves. Syncing just these is
// far cheaper than a sync of the whole host file system.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ose::detail {

class SyncSet {
  public:
    SyncSet() = default;
    SyncSet(const SyncSet&) = delete;
    SyncSet& operator=(const SyncSet&) = delete;
    ~SyncSet();

    // Changes at every sync; a written file registers once per period.
    std::uint64_t period() const { return period_.load(std::memory_order_relaxed); }

    // Holds a duplicate of `fd` (a file written or truncated) until the next
    // sync; returns the period it was registered for.
    std::uint64_t add_file(int fd);
    // Holds the file at `host_path` (its metadata changed, e.g. chmod).
    void add_file_at(const std::string& host_path);
    // The directory holding `host_path` gained, lost or renamed an entry.
    void add_dir_of(const std::string& host_path);
    // `host_path` went to a library that may write it without telling us;
    // its state now is compared with its state at the next sync.
    void add_path(const std::string& host_path);
    // Called before `host_path` is renamed or removed: handed-out paths at or
    // below it that have changed are held by descriptor while the names
    // still lead to them.
    void settle(const std::string& host_path);

    // Makes everything registered durable (fsync) and starts a new period.
    // When tracking overflowed (too many entries, a descriptor that could not
    // be had), syncs the host file system holding `root` instead. 0, or -1
    // with errno of the first failure.
    int sync(const std::string& root);

    // Entries held at most before falling back to a whole sync.
    std::size_t limit = 256;
    // A handed-out path whose status changed less than this long before it
    // was handed out counts as written: file times come from a coarse clock,
    // so a write in the same tick may leave size and times as they were.
    // Times in whole seconds (a coarse file system) widen it to 2 s; 0 turns
    // the rule off (tests).
    std::int64_t coarse_clock_ns = coarse_clock_default();
    // Tests: told "file PATH", "dir PATH" or "volume" for every sync done.
    std::function<void(const std::string&)> observer;

  private:
    static std::int64_t coarse_clock_default();
    struct Snapshot {
        bool exists = false;
        bool recent = false;  // changed within the timestamp resolution
        struct ::stat st {};
    };
    Snapshot take(const std::string& host_path) const;
    // Whether the path's content changed, and whether its entry did.
    static void compare(const Snapshot& then, const Snapshot& now, bool& content, bool& entry);

    // Under m_.
    bool room();
    void overflow();
    void hold_dir(const std::string& dir);
    void settle_one(const std::string& path, const Snapshot& then);

    void observe(const char* kind, int fd, const std::string& path) const;

    std::mutex m_;
    std::atomic<std::uint64_t> period_{1};
    bool overflowed_ = false;
    std::vector<int> files_;
    std::map<std::string, int> dirs_;
    std::map<std::string, Snapshot> paths_;
};

}  // namespace ose::detail
