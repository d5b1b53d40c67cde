// Host descriptors of volume files, for libraries that work on descriptors
// (zlib's gzdopen) and for work done on host threads outside the run token.
// The file is opened below its volume's root by the host kernel, so no link
// or ".." swapped in after the path check can lead out of the volume.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace ose {

namespace detail {
class SyncSet;
}

// An open volume file. Closing it (destructor or close) is plain host I/O.
class VolumeFd {
  public:
    VolumeFd() = default;
    ~VolumeFd();
    VolumeFd(VolumeFd&& other) noexcept;
    VolumeFd& operator=(VolumeFd&& other) noexcept;
    VolumeFd(const VolumeFd&) = delete;
    VolumeFd& operator=(const VolumeFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // The normalised load-module path ("/ftl0/a/b"), for messages.
    const std::string& path() const { return path_; }
    // Tells the volume that the file was written through the descriptor (or
    // a duplicate of it), so that the next efs_sync makes it durable. Call it
    // from a process of the board, once the writing is done.
    void written();
    // close(2)'s result; 0 when nothing was open.
    int close();

  private:
    friend VolumeFd open_volume_fd(const char* path, int flags, mode_t mode);
    int fd_ = -1;
    std::uint64_t period_ = ~std::uint64_t{0};  // sync period it was last registered for
    std::string path_;
    std::shared_ptr<detail::SyncSet> sync_;
};

// Opens a load-module path for the calling process with open(2) `flags`
// (O_RDONLY, or O_WRONLY with O_CREAT and O_TRUNC, ...) and, when it creates
// the file, `mode`. Only regular files are opened: a directory gives EISDIR,
// any other kind (FIFO, device, socket) EINVAL, and neither open blocks.
// The descriptor is blocking once open. An invalid VolumeFd with errno set on
// failure. The board's file fault hook sees it as operation "open_fd".
VolumeFd open_volume_fd(const char* path, int flags, mode_t mode = 0666);

}  // namespace ose
