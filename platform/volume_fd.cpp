#include "platform/volume_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/internal.h"

namespace ose {

using namespace detail;

VolumeFd::~VolumeFd() {
    close();
}

VolumeFd::VolumeFd(VolumeFd&& other) noexcept
    : fd_(other.fd_),
      period_(other.period_),
      path_(std::move(other.path_)),
      sync_(std::move(other.sync_)) {
    other.fd_ = -1;
}

VolumeFd& VolumeFd::operator=(VolumeFd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        period_ = other.period_;
        path_ = std::move(other.path_);
        sync_ = std::move(other.sync_);
        other.fd_ = -1;
    }
    return *this;
}

void VolumeFd::written() {
    // Once per sync period, as the volume's streams do.
    if (fd_ >= 0 && sync_ && period_ != sync_->period()) period_ = sync_->add_file(fd_);
}

int VolumeFd::close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
}

VolumeFd open_volume_fd(const char* path, int flags, mode_t mode) {
    Proc& me = self();
    VolumeFd f;
    std::string host, lm;
    if (!resolve(me, path, host, &lm)) return f;
    const auto& volumes = kernel_of(me).volumes;
    std::size_t index = 0;
    std::string rel;
    if (!lexical_path(volumes, "/", lm.c_str(), index, rel)) return f;
    const Volume& vol = volumes[index];
    // Between the path check and the open, where a swapped link would strike.
    if (!file_hook("open_fd", path)) return f;

    struct ::stat st {};
    const bool creates = (flags & O_CREAT) != 0 && ::lstat(host.c_str(), &st) != 0;
    // Non-blocking, so that a FIFO or a device cannot hold the run token in
    // open(2); its kind is checked before anything is read or written.
    const int fd = open_beneath(vol, host, flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return f;
    int e = 0;
    if (::fstat(fd, &st) != 0) {
        e = errno;
    } else if (S_ISDIR(st.st_mode)) {
        e = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        e = EINVAL;
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        e = errno;
    }
    if (e != 0) {
        ::close(fd);
        errno = e;
        return f;
    }
    f.fd_ = fd;
    f.path_ = lm;
    f.sync_ = vol.sync;
    // Truncation and creation are changes even when nothing gets written.
    if ((flags & O_ACCMODE) != O_RDONLY) f.period_ = vol.sync->add_file(fd);
    if (creates) vol.sync->add_dir_of(host);
    return f;
}

}  // namespace ose
