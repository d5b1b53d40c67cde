// Targeted durability for efs_sync: fsync what changed, not the host file
// system. Descriptors are held rather than names, so a later rename or
// remove of a written file does not lose its data.
#include "platform/volume_sync.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace ose::detail {

namespace {

// Non-blocking so that a FIFO on the volume cannot stall a sync.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// fsync of a FIFO or similar has nothing to make durable.
bool sync_fd(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

void close_all(std::vector<int>& files, std::map<std::string, int>& dirs) {
    for (int fd : files) ::close(fd);
    for (auto& [dir, fd] : dirs) ::close(fd);
    files.clear();
    dirs.clear();
}

}  // namespace

SyncSet::~SyncSet() {
    close_all(files_, dirs_);
}

SyncSet::Snapshot SyncSet::take(const std::string& host_path) const {
    Snapshot s;
    s.exists = ::stat(host_path.c_str(), &s.st) == 0;
    if (s.exists) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const auto ns = [](const struct timespec& t) {
            return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
        };
        std::int64_t window = coarse_clock_ns;
        if (window > 0 && s.st.st_ctim.tv_nsec == 0)
            window = std::max<std::int64_t>(window, 2'000'000'000);
        s.recent = ns(s.st.st_ctim) + window > ns(now);
    }
    return s;
}

std::int64_t SyncSet::coarse_clock_default() {
    // Two ticks of the clock the host kernel stamps file times from, and
    // never less than 10 ms.
    struct timespec res {};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return 1'000'000'000;
    const std::int64_t tick = static_cast<std::int64_t>(res.tv_sec) * 1'000'000'000 + res.tv_nsec;
    return std::max<std::int64_t>(2 * tick, 10'000'000);
}

void SyncSet::compare(const Snapshot& then, const Snapshot& now, bool& content, bool& entry) {
    content = entry = false;
    if (then.exists != now.exists ||
        (now.exists && (then.st.st_dev != now.st.st_dev || then.st.st_ino != now.st.st_ino))) {
        content = now.exists;
        entry = true;
        return;
    }
    if (!now.exists) return;
    content = then.recent || then.st.st_size != now.st.st_size ||
              !same_time(then.st.st_mtim, now.st.st_mtim) ||
              !same_time(then.st.st_ctim, now.st.st_ctim);
}

bool SyncSet::room() {
    if (files_.size() + dirs_.size() + paths_.size() < limit) return true;
    overflow();
    return false;
}

void SyncSet::overflow() {
    close_all(files_, dirs_);
    paths_.clear();
    overflowed_ = true;
}

std::uint64_t SyncSet::add_file(int fd) {
    std::lock_guard<std::mutex> lk(m_);
    if (!overflowed_ && room()) {
        const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (dup < 0)
            overflow();
        else
            files_.push_back(dup);
    }
    return period();
}

void SyncSet::add_file_at(const std::string& host_path) {
    std::lock_guard<std::mutex> lk(m_);
    if (overflowed_ || !room()) return;
    const int fd = ::open(host_path.c_str(), kOpenFlags);
    if (fd < 0)
        overflow();
    else
        files_.push_back(fd);
}

void SyncSet::hold_dir(const std::string& dir) {
    if (overflowed_ || dirs_.count(dir) != 0 || !room()) return;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        overflow();
    else
        dirs_.emplace(dir, fd);
}

void SyncSet::add_dir_of(const std::string& host_path) {
    std::lock_guard<std::mutex> lk(m_);
    hold_dir(parent_of(host_path));
}

void SyncSet::add_path(const std::string& host_path) {
    std::lock_guard<std::mutex> lk(m_);
    if (overflowed_) return;
    auto known = paths_.find(host_path);
    if (known != paths_.end()) {
        // Handed out again: the library may rewrite it from the start.
        known->second.recent = known->second.recent || take(host_path).recent;
        return;
    }
    if (room()) paths_.emplace(host_path, take(host_path));
}

void SyncSet::settle_one(const std::string& path, const Snapshot& then) {
    bool content = false, entry = false;
    compare(then, take(path), content, entry);
    if (content && !overflowed_) {
        const int fd = ::open(path.c_str(), kOpenFlags);
        if (fd < 0)
            overflow();
        else
            files_.push_back(fd);
    }
    if (entry) hold_dir(parent_of(path));
}

void SyncSet::settle(const std::string& host_path) {
    std::lock_guard<std::mutex> lk(m_);
    // Paths below host_path sort right behind it, mixed with siblings that
    // merely share the prefix ("a-x" sorts between "a" and "a/x").
    auto it = paths_.lower_bound(host_path);
    while (it != paths_.end() && it->first.compare(0, host_path.size(), host_path) == 0) {
        const std::string& p = it->first;
        if (p.size() == host_path.size() || p[host_path.size()] == '/') {
            // The entry is dropped either way; settle_one may overflow,
            // which clears paths_, so copy first and stop then.
            const std::string path = p;
            const Snapshot then = it->second;
            it = paths_.erase(it);
            settle_one(path, then);
            if (overflowed_) return;
        } else {
            ++it;
        }
    }
}

void SyncSet::observe(const char* kind, int fd, const std::string& fallback) const {
    if (!observer) return;
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    observer(std::string(kind) + " " + (n > 0 ? std::string(link, n) : fallback));
}

int SyncSet::sync(const std::string& root) {
    std::vector<int> files;
    std::map<std::string, int> dirs;
    std::map<std::string, Snapshot> paths;
    bool whole = false;
    {
        std::lock_guard<std::mutex> lk(m_);
        files.swap(files_);
        dirs.swap(dirs_);
        paths.swap(paths_);
        whole = overflowed_;
        overflowed_ = false;
        period_.fetch_add(1, std::memory_order_relaxed);
    }
    int first_errno = 0;
    auto failed = [&first_errno] {
        if (first_errno == 0) first_errno = errno;
    };
    // A library may still be writing a path that changed: it stays watched,
    // from its state now, until a sync finds it unchanged. Its writes append,
    // which shows in the size whatever the clock, so the coarse-clock rule is
    // not applied to it again (a new hand-out applies it).
    std::map<std::string, Snapshot> still;
    if (!whole) {
        for (const auto& [path, then] : paths) {
            bool content = false, entry = false;
            Snapshot now = take(path);
            compare(then, now, content, entry);
            if (content || entry) {
                now.recent = false;
                still.emplace(path, now);
            }
            if (content) {
                const int fd = ::open(path.c_str(), kOpenFlags);
                if (fd >= 0)
                    files.push_back(fd);
                else if (errno != ENOENT)  // gone again: its directory covers it
                    whole = true;
            }
            const std::string dir = parent_of(path);
            if (entry && dirs.count(dir) == 0) {
                const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd >= 0)
                    dirs.emplace(dir, fd);
                else
                    whole = true;
            }
        }
    }
    if (!whole) {
        for (int fd : files) {
            if (!sync_fd(fd)) failed();
            observe("file", fd, "?");
        }
        for (const auto& [dir, fd] : dirs) {
            if (!sync_fd(fd)) failed();
            observe("dir", fd, dir);
        }
    }
    close_all(files, dirs);
    if (!whole && !still.empty()) {
        std::lock_guard<std::mutex> lk(m_);
        for (auto& [path, snapshot] : still)
            if (!overflowed_ && paths_.count(path) == 0 && room()) paths_.emplace(path, snapshot);
    }
    if (whole) {
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) failed();
        if (fd >= 0) ::close(fd);
        if (observer) observer("volume");
    }
    if (first_errno != 0) {
        errno = first_errno;
        return -1;
    }
    return 0;
}

}  // namespace ose::detail
