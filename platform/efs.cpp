// File calls of the load module on confined volume paths, and the
// per-process standard streams.
#include "platform/efs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/internal.h"

namespace ose::detail {

// Path calls run this before they resolve anything, so a process ended here has changed nothing on
// the volume. False tells the caller to return its own failure value with errno EINTR. A null path
// reaches the hook as an empty string, and rename shows it the source path only.
bool file_hook(const char* op, const char* path) {
    Proc& me = self();
    Board::Impl& b = board_of(me);
    if (b.file_hook && b.file_hook(op, path != nullptr ? path : "")) {
        report(b,
               std::string("process \"") + me.name + "\" killed by the file fault hook at " + op);
        end_self(me);
        errno = EINTR;  // ending where it cannot unwind: the operation does not happen
        return false;
    }
    return true;
}

namespace {

// A volume file: host descriptor, the volume's write budget, and the sync
// period in which it last registered as written.
struct VolumeFile {
    int fd;
    std::shared_ptr<Volume::Budget> budget;
    std::shared_ptr<SyncSet> sync;
    // Starts at 0 for a stream opened to read, or at the value add_file returned for one opened to
    // write. note_written compares it with the set's current period, so many writes within one
    // period register the file once.
    std::uint64_t period;
};

// Registers the file for the next efs_sync, once per sync period.
void note_written(VolumeFile* f) {
    if (f->period != f->sync->period()) f->period = f->sync->add_file(f->fd);
}

ssize_t vf_read(void* c, char* buf, size_t size) {
    return ::read(static_cast<VolumeFile*>(c)->fd, buf, size);
}

// The whole request is charged before any byte reaches the host. With 10 bytes left, a write of 8
// passes and leaves 2; the next write of 8 is refused with ENOSPC and nothing of it is written.
// The charge counts bytes written, not file growth, so overwriting old data costs budget too.
ssize_t vf_write(void* c, const char* buf, size_t size) {
    auto* f = static_cast<VolumeFile*>(c);
    {
        // The budget is shared with the volume and its other open files, hence the lock. Its scope
        // ends before the host write, so slow I/O does not hold it.
        std::lock_guard<std::mutex> lk(f->budget->m);
        if (f->budget->limited) {
            if (f->budget->left < size) {
                // Dropping the remainder keeps the volume full: after one refusal even a single
                // byte no longer fits.
                f->budget->left = 0;
                errno = ENOSPC;
                return -1;
            }
            f->budget->left -= size;
        }
    }
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(f->fd, buf + done, size - done);
        if (n < 0) {
            // An interrupted write is repeated from the same position. On other errors the bytes
            // already written still have to be registered, or the next efs_sync would miss them.
            if (errno == EINTR) continue;
            if (done > 0) note_written(f);
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<std::size_t>(n);
    }
    note_written(f);
    return static_cast<ssize_t>(done);
}

// The cookie interface expects the resulting absolute position back through offset; a failed seek
// leaves it unchanged.
int vf_seek(void* c, off64_t* offset, int whence) {
    off64_t r = ::lseek64(static_cast<VolumeFile*>(c)->fd, *offset, whence);
    if (r < 0) return -1;
    *offset = r;
    return 0;
}

// Ends the cookie's life for fclose and for the failure path of fopen; f must not be used
// afterwards.
int vf_close(void* c) {
    auto* f = static_cast<VolumeFile*>(c);
    int r = ::close(f->fd);
    delete f;
    return r;
}

// The first letter picks the access and '+' may stand anywhere after it, so "rb+" gives O_RDWR
// just as "r+b" does. Other letters except 'x' are ignored. On false, flags is left untouched.
bool open_flags(const char* mode, int& flags) {
    if (mode == nullptr) return false;
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            flags = plus ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        default:
            return false;
    }
    if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
    flags |= O_CLOEXEC;
    return true;
}

// The longest matching prefix wins: with volumes "/ftl0" and "/ftl01", the path "/ftl01/x" belongs
// to the second. The result is null when no prefix matches, and callers dereference it untested,
// so pass only a path that resolve has accepted.
const Volume* volume_of(Proc& me, const std::string& lm_path) {
    const Volume* best = nullptr;
    for (const Volume& v : kernel_of(me).volumes)
        if (lm_path.compare(0, v.prefix.size(), v.prefix) == 0 &&
            (best == nullptr || v.prefix.size() > best->prefix.size()))
            best = &v;
    return best;
}

// The directory that holds host, opened inside the volume, and the last
// name in it: renames and removals then act below that directory only.
struct Parent {
    int fd = -1;
    std::string name;
    Parent() = default;
    // A copy would make two destructors close the same descriptor.
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;
    ~Parent() {
        if (fd >= 0) ::close(fd);
    }
};

// With the root "/srv/v", the host path "/srv/v/dist/a.toc" opens "/srv/v/dist" and leaves the
// name "a.toc". For "/srv/v/x" the last slash is at 6, equal to the root's length, so the root
// itself is opened. For "/srv/v" it is at 4, and the call is refused.
bool parent_beneath(const Volume& vol, const std::string& host, Parent& out) {
    std::size_t slash = host.rfind('/');
    if (slash == std::string::npos || slash < vol.real_root.size()) {
        errno = EBUSY;  // the volume root itself
        return false;
    }
    out.fd = open_beneath(vol, host.substr(0, slash), O_PATH | O_DIRECTORY, 0);
    out.name = host.substr(slash + 1);
    return out.fd >= 0;
}

int stat_beneath(const Volume& vol, const std::string& host, struct ::stat* st) {
    // O_PATH only locates the file without opening it for I/O, so a FIFO cannot block here and no
    // read permission on the file is needed.
    int fd = open_beneath(vol, host, O_PATH, 0);
    if (fd < 0) return -1;
    int rc = ::fstat(fd, st);
    // close may overwrite errno, so the value left by fstat is kept across it.
    int e = errno;
    ::close(fd);
    errno = e;
    return rc;
}

}  // namespace

}  // namespace ose::detail

namespace ose {

using namespace detail;

std::FILE* fopen(const char* path, const char* mode) {
    Proc& me = self();
    if (!file_hook("fopen", path)) return nullptr;
    int flags = 0;
    if (!open_flags(mode, flags)) {
        errno = EINVAL;
        return nullptr;
    }
    std::string host, lm;
    if (!resolve(me, path, host, &lm)) return nullptr;
    struct ::stat st;
    // This has to be asked before the open: afterwards the name exists in either case, and a new
    // directory entry could not be told from an old one.
    const bool creates = (flags & O_CREAT) != 0 && ::lstat(host.c_str(), &st) != 0;
    const Volume* vol = volume_of(me, lm);
    // Without blocking: a FIFO's open waits for its other end, a device's may
    // wait for anything, and the host thread holds the board's only CPU.
    int fd = open_beneath(*vol, host, flags | O_NONBLOCK, 0666);
    if (fd < 0) return nullptr;
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    // The checks look at the open descriptor and not at the name, which may lead to another file
    // by now. A directory passes for reading only, and an accepted file gets its blocking mode
    // back.
    int refuse = 0;
    if (::fstat(fd, &st) != 0)
        refuse = errno;
    else if (S_ISDIR(st.st_mode) && writes)
        refuse = EISDIR;
    else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        refuse = EINVAL;  // FIFOs, devices and sockets are no files of a volume
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        refuse = errno;
    if (refuse != 0) {
        ::close(fd);
        errno = refuse;
        return nullptr;
    }
    // The cookie owns the descriptor from here on, so a later failure must go through vf_close,
    // which releases both.
    auto* cookie = new VolumeFile{fd, vol->budget, vol->sync, 0};
    // Truncation and creation are changes even when nothing gets written.
    if (writes) cookie->period = vol->sync->add_file(fd);
    if (creates) vol->sync->add_dir_of(host);
    cookie_io_functions_t io{vf_read, vf_write, vf_seek, vf_close};
    std::FILE* f = ::fopencookie(cookie, mode, io);
    if (f == nullptr) {
        int e = errno;
        vf_close(cookie);
        errno = e;
    }
    return f;
}

int stat(const char* path, struct ::stat* st) {
    Proc& me = self();
    if (!file_hook("stat", path)) return -1;
    std::string host, lm;
    if (!resolve(me, path, host, &lm)) return -1;
    return stat_beneath(*volume_of(me, lm), host, st);
}

int rename(const char* from, const char* to) {
    Proc& me = self();
    if (!file_hook("rename", from)) return -1;
    std::string hf, ht, lf, lt;
    if (!resolve(me, from, hf, &lf) || !resolve(me, to, ht, &lt)) return -1;
    const Volume* vol = volume_of(me, lf);
    // Both lookups point into the same volume list, so comparing addresses is enough to tell
    // volumes apart.
    if (vol != volume_of(me, lt)) {
        errno = EXDEV;
        return -1;
    }
    // Both names are settled while they still refer to the files they had before the rename.
    vol->sync->settle(hf);
    vol->sync->settle(ht);
    Parent pf, pt;
    if (!parent_beneath(*vol, hf, pf) || !parent_beneath(*vol, ht, pt)) return -1;
    if (::renameat(pf.fd, pf.name.c_str(), pt.fd, pt.name.c_str()) != 0) return -1;
    // The directory that lost the name and the one that gained it have both changed.
    vol->sync->add_dir_of(hf);
    vol->sync->add_dir_of(ht);
    return 0;
}

int remove(const char* path) {
    Proc& me = self();
    if (!file_hook("remove", path)) return -1;
    std::string host, lm;
    if (!resolve(me, path, host, &lm)) return -1;
    const Volume* vol = volume_of(me, lm);
    if (lm == vol->prefix) {  // never the volume itself
        errno = EBUSY;
        return -1;
    }
    vol->sync->settle(host);
    Parent dir;
    if (!parent_beneath(*vol, host, dir)) return -1;
    // Linux answers EISDIR when a directory is unlinked as a file; only then is it tried as a
    // directory, which succeeds only if it is empty.
    if (::unlinkat(dir.fd, dir.name.c_str(), 0) != 0 &&
        (errno != EISDIR || ::unlinkat(dir.fd, dir.name.c_str(), AT_REMOVEDIR) != 0))
        return -1;
    vol->sync->add_dir_of(host);
    return 0;
}

int chmod(const char* path, mode_t mode) {
    Proc& me = self();
    if (!file_hook("chmod", path)) return -1;
    std::string host, lm;
    if (!resolve(me, path, host, &lm)) return -1;
    // Through the descriptor's own entry, so the file changed is the one
    // opened inside the volume.
    int fd = open_beneath(*volume_of(me, lm), host, O_PATH, 0);
    if (fd < 0) return -1;
    // fchmod refuses an O_PATH descriptor, whereas chmod on its /proc entry follows through to the
    // opened file.
    const std::string via = "/proc/self/fd/" + std::to_string(fd);
    int rc = ::chmod(via.c_str(), mode);
    int e = errno;
    ::close(fd);
    errno = e;
    if (rc != 0) return -1;
    volume_of(me, lm)->sync->add_file_at(host);
    return 0;
}

int chdir(const char* path) {
    Proc& me = self();
    if (!file_hook("chdir", path)) return -1;
    std::string host, lm;
    if (!resolve(me, path, host, &lm)) return -1;
    struct ::stat st;
    if (stat_beneath(*volume_of(me, lm), host, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    // The load-module path is stored, not the host path. The host's own current directory stays as
    // it is, since it is shared by the threads of the whole host process.
    me.cwd = lm;
    return 0;
}

char* getcwd(char* buf, std::size_t size) {
    Proc& me = self();
    // The terminating zero counts: "/ftl0/dist" has 10 characters and needs a buffer of 11.
    if (buf == nullptr || size < me.cwd.size() + 1) {
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(buf, me.cwd.c_str(), me.cwd.size() + 1);
    return buf;
}

DIR* opendir(const char* path) {
    Proc& me = self();
    if (!file_hook("opendir", path)) return nullptr;
    std::string host, lm;
    if (!resolve(me, path, host, &lm)) return nullptr;
    int fd = open_beneath(*volume_of(me, lm), host, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor and closedir closes it; only a failure leaves it
    // to be closed here.
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    return d;
}

struct dirent* readdir(DIR* dir) {
    if (dir == nullptr) {
        errno = EBADF;
        return nullptr;
    }
    return ::readdir(dir);
}

int closedir(DIR* dir) {
    if (dir == nullptr) {
        errno = EBADF;
        return -1;
    }
    return ::closedir(dir);
}

// The flush must come before the sync: it drives vf_write, which registers the files it writes. It
// covers the output streams of the whole host process, not just those of this volume or caller.
int efs_sync(const char* path) {
    Proc& me = self();
    if (!file_hook("efs_sync", path)) return -1;
    std::string host, lm;
    if (!resolve(me, path, host, &lm)) return -1;
    // Buffered data of open streams reaches the descriptors first.
    std::fflush(nullptr);
    const Volume* vol = volume_of(me, lm);
    return vol->sync->sync(vol->real_root);
}

int efs_clone(unsigned pid) {
    Proc& me = self();
    Proc* p = live_proc(board_of(me), pid);
    if (p == nullptr || p->type == OS_PHANTOM) {
        errno = ESRCH;
        return -1;
    }
    // The streams are shared, so output of both processes lands in the same place. The directory
    // is copied, and a later chdir in one does not move the other.
    p->in = me.in;
    p->out = me.out;
    p->err = me.err;
    p->cwd = me.cwd;
    return 0;
}

bool resolve_path(const char* path, std::string& host_path) {
    Proc& me = self();
    if (!file_hook("resolve_path", path)) return false;
    std::string lm;
    if (!resolve(me, path, host_path, &lm)) return false;
    // A library's writes bypass vf_write, so neither note_written nor the budget sees them. The
    // path is therefore registered up front, even if the library only reads it.
    volume_of(me, lm)->sync->add_path(host_path);
    return true;
}

std::FILE* std_in() {
    return self().in;
}
std::FILE* std_out() {
    return self().out;
}
std::FILE* std_err() {
    return self().err;
}

int printf(const char* fmt, ...) {
    std::FILE* out = self().out;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfprintf(out, fmt, ap);
    va_end(ap);
    return n;
}

int eprintf(const char* fmt, ...) {
    std::FILE* err = self().err;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfprintf(err, fmt, ap);
    va_end(ap);
    return n;
}

// Like fputs it adds no newline; null prints nothing.
int puts_out(const char* text) {
    return std::fputs(text != nullptr ? text : "", self().out);
}

}  // namespace ose
