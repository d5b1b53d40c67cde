/*
 * Decides whether a volume path can be read as a regular file and computes a file's MD5;
 * isFileReadable is just unreadable_why without the reason.
 */
#include "modpak/file_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "modpak/gzip_file.h"
#include "platform/efs.h"
#include "platform/volume_fd.h"

namespace modpak {

const char* unreadable_why(const char* path) {
    struct ::stat st {};
    if (ose::stat(path, &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    // The type is checked before the open, because opening a FIFO for reading would wait for a
    // writer.
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // Opening asks for more than the mode bits say (a link leading out).
    if (!ose::open_volume_fd(path, O_RDONLY)) return std::strerror(errno);
    return nullptr;
}

bool isFileReadable(const char* path) {
    return unreadable_why(path) == nullptr;
}

bool generateMd5(const char* path, char* out) {
    const ose::VolumeFd f = ose::open_volume_fd(path, O_RDONLY);
    return f && md5_of_fd(f.get(), out);
}

}  // namespace modpak
