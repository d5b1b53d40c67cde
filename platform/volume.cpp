// Load-module paths to host paths, confined to their volume: ".." never
// climbs above the volume root and no symbolic link may lead outside it.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/internal.h"

namespace ose::detail {

namespace {

bool inside(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

bool fail(int e) {
    errno = e;
    return false;
}

// Opens rel below the directory root_fd; the kernel refuses any step,
// link or "..", that would leave it (EXDEV).
int openat_beneath(int root_fd, const std::string& rel, int flags, mode_t mode) {
    std::string r = rel;
    while (!r.empty() && r[0] == '/') r.erase(0, 1);
    if (r.empty()) r = ".";
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    const bool makes = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    how.mode = makes ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, root_fd, r.c_str(), &how, sizeof how));
    // A host kernel without openat2 leaves the confinement to the path check
    // alone, as far as it goes.
    if (fd < 0 && errno == ENOSYS) fd = ::openat(root_fd, r.c_str(), flags | O_CLOEXEC, mode);
    return fd;
}

// The link-free form of host below root, for a path whose links were
// absolute (RESOLVE_BENEATH takes only relative ones); empty if outside.
std::string real_rel(const std::string& host, const std::string& root) {
    std::string dir = host, last;
    char* real = ::realpath(host.c_str(), nullptr);
    if (real == nullptr) {  // not there yet: its directory must be
        std::size_t slash = host.rfind('/');
        if (slash == std::string::npos) return {};
        dir = host.substr(0, slash);
        last = host.substr(slash);
        real = ::realpath(dir.c_str(), nullptr);
        if (real == nullptr) return {};
    }
    std::string r = std::string(real) + last;
    std::free(real);
    if (!inside(r, root)) return {};
    return r == root ? "/" : r.substr(root.size());
}

}  // namespace

int open_beneath(const Volume& vol, const std::string& host, int flags, mode_t mode) {
    if (!inside(host, vol.real_root)) {
        errno = EACCES;
        return -1;
    }
    int root_fd = ::open(vol.real_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) return -1;
    int fd = openat_beneath(root_fd, host.substr(vol.real_root.size()), flags, mode);
    if (fd < 0 && errno == EXDEV) {
        // Absolute links that stay inside are allowed; the link-free form
        // is opened under the same rule, so a link swapped in since still
        // cannot lead out.
        std::string rel = real_rel(host, vol.real_root);
        fd = rel.empty() ? -1 : openat_beneath(root_fd, rel, flags, mode);
        if (fd < 0 && (rel.empty() || errno == EXDEV)) errno = EACCES;
    }
    int e = errno;
    ::close(root_fd);
    errno = e;
    return fd;
}

bool lexical_path(const std::vector<Volume>& volumes, const std::string& cwd, const char* path,
                  std::size_t& volume, std::string& rel) {
    if (path == nullptr) return fail(EFAULT);
    std::string p = path;
    if (p.empty()) return fail(ENOENT);
    if (p.size() >= PATH_MAX) return fail(ENAMETOOLONG);
    std::string abs = p[0] == '/' ? p : cwd + "/" + p;
    const Volume* vol = nullptr;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const Volume& v = volumes[i];
        bool match = abs.compare(0, v.prefix.size(), v.prefix) == 0 &&
                     (abs.size() == v.prefix.size() || abs[v.prefix.size()] == '/');
        if (match && (vol == nullptr || v.prefix.size() > vol->prefix.size())) {
            vol = &v;
            volume = i;
        }
    }
    if (vol == nullptr) return fail(ENOENT);
    rel.clear();
    std::vector<std::size_t> ends;  // where each kept component starts in rel
    std::size_t pos = vol->prefix.size();
    while (pos < abs.size()) {
        std::size_t next = abs.find('/', pos);
        if (next == std::string::npos) next = abs.size();
        std::string c = abs.substr(pos, next - pos);
        pos = next + 1;
        if (c.empty() || c == ".") continue;
        if (c.size() > NAME_MAX) return fail(ENAMETOOLONG);
        if (c == "..") {
            if (ends.empty()) return fail(EACCES);  // above the volume root
            rel.resize(ends.back());
            ends.pop_back();
            continue;
        }
        ends.push_back(rel.size());
        rel += "/" + c;
    }
    return true;
}

bool resolve(Proc& me, const char* path, std::string& host, std::string* lm_path) {
    const auto& volumes = kernel_of(me).volumes;
    std::size_t index = 0;
    std::string rel;
    if (!lexical_path(volumes, me.cwd, path, index, rel)) return false;
    const Volume* vol = &volumes[index];
    // Every existing component that is a link must resolve inside the root.
    for (std::size_t end = 1; end <= rel.size(); ++end) {
        if (end < rel.size() && rel[end] != '/') continue;
        std::string cur = vol->real_root + rel.substr(0, end);
        struct ::stat st;
        if (::lstat(cur.c_str(), &st) != 0) break;
        if (S_ISLNK(st.st_mode)) {
            char* real = ::realpath(cur.c_str(), nullptr);
            if (real == nullptr) return fail(EACCES);
            bool ok = inside(real, vol->real_root);
            std::free(real);
            if (!ok) return fail(EACCES);
        }
    }
    host = vol->real_root + rel;
    if (lm_path != nullptr) *lm_path = vol->prefix + rel;
    return true;
}

}  // namespace ose::detail
