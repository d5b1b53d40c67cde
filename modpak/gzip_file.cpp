/*
 * Packs and unpacks gzip files by moving 16384-byte chunks between stdio streams and zlib's gzFile
 * streams. Both kinds of stream run on duplicates of the volume descriptors, so closing a stream
 * leaves the descriptor usable for the permission change and for closing at the end. A CompressJob
 * is opened, run and finished in that order, with its messages gathered in a Report and printed by
 * finish; discard ends it without printing. file_uncompress does the mirrored work in one
 * function. Removing the input comes last, once the result is known to be good.
 */
#include "modpak/gzip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "modpak/file_guard.h"
#include "platform/efs.h"
#include "utils/src/md5/md5.h"

namespace modpak {

namespace {

constexpr std::size_t kCopyBuffer = 16384;
constexpr const char kGzip[] = "gzip";
constexpr const char kGunzip[] = "gunzip";
// Includes the set-user-ID, set-group-ID and sticky bits but not the file type: mode 0100755
// becomes 0755.
constexpr mode_t kPermissionBits = 07777;
// Created outputs stay private until they are complete.
constexpr mode_t kNewFileMode = 0600;

// zlib's text of the stream's last error, naming the file by its volume path
// where zlib puts the descriptor it was given ("<fd:5>: ...").
std::string gz_text(gzFile f, const std::string& path) {
    int errnum = 0;
    const char* msg = gzerror(f, &errnum);
    if (msg == nullptr || *msg == '\0') return {};
    if (path.empty()) return msg;
    // With path "V1/a.gz", "<fd:5>: data error" becomes "V1/a.gz: data error"; end + 3 skips the
    // ">: ". Without that prefix the whole message follows the path.
    if (std::strncmp(msg, "<fd:", 4) == 0) {
        if (const char* end = std::strstr(msg, ">: ")) msg = end + 3;
    }
    return path + ": " + msg;
}

// Text for a gzclose result: the gzFile is gone by then, so gzerror cannot
// be asked any more.
std::string gzclose_text(int rc, const std::string& path) {
    return path + ": " + (rc == Z_ERRNO ? std::strerror(errno) : zError(rc));
}

// A stdio stream on a duplicate of `fd`; the VolumeFd keeps its own.
std::FILE* stream_of(const ose::VolumeFd& fd, const char* mode) {
    const int dup = ::dup(fd.get());
    if (dup < 0) return nullptr;
    std::FILE* f = ::fdopen(dup, mode);
    if (f == nullptr) ::close(dup);
    return f;
}

gzFile gz_of(const ose::VolumeFd& fd, const char* mode) {
    const int dup = ::dup(fd.get());
    if (dup < 0) return nullptr;
    gzFile gz = gzdopen(dup, mode);
    // gzdopen takes over the duplicate only on success; on failure it must be closed here or it
    // would leak.
    if (gz == nullptr) ::close(dup);
    return gz;
}

int compress_loop(std::FILE* in, gzFile out, const std::string& out_path, Report* report,
                  std::uint64_t* bytes_in) {
    unsigned char buf[kCopyBuffer];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, in);
        // Checked before the count, since a read error can come with n == 0 and would otherwise
        // pass for the end of the file.
        if (std::ferror(in)) {
            report->add("%s: fread - %s\n", kGzip, std::strerror(errno));
            return GZ_FILE_ERROR;
        }
        if (n == 0) return GZ_OK;
        *bytes_in += n;
        if (gzwrite(out, buf, static_cast<unsigned>(n)) != static_cast<int>(n)) {
            report->add("%s: gzwrite - %s\n", kGzip, gz_text(out, out_path).c_str());
            return GZ_ZLIB_ERROR;
        }
    }
}

int uncompress_loop(gzFile in, const std::string& in_path, std::FILE* out, Report* report) {
    unsigned char buf[kCopyBuffer];
    for (;;) {
        const int n = gzread(in, buf, sizeof buf);
        if (n < 0) {
            report->add("%s: gzread - %s\n", kGunzip, gz_text(in, in_path).c_str());
            return GZ_ZLIB_ERROR;
        }
        // A result of 0 ends the loop as success even when the compressed stream was cut short;
        // file_uncompress learns of that from the close.
        if (n == 0) return GZ_OK;
        if (std::fwrite(buf, 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) {
            report->add("%s: fwrite - %s\n", kGunzip, std::strerror(errno));
            return GZ_FILE_ERROR;
        }
    }
}

mode_t permission_bits(const ose::VolumeFd& fd) {
    struct ::stat st {};
    return ::fstat(fd.get(), &st) == 0 ? st.st_mode & kPermissionBits : kNewFileMode;
}

}  // namespace

// Formats twice: the first vsnprintf only measures, and since it uses up ap, the second pass needs
// the copy. The extra byte is for the NUL vsnprintf writes and is dropped again: 10 characters
// held and 5 added resize to 16, then 15.
void Report::add(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        const std::size_t at = text_.size();
        text_.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text_.data() + at, static_cast<std::size_t>(n) + 1, fmt, again);
        text_.resize(at + static_cast<std::size_t>(n));
    }
    va_end(again);
}

void Report::print(std::FILE* to) {
    if (!text_.empty()) {
        std::fwrite(text_.data(), 1, text_.size(), to);
        std::fflush(to);
    }
    text_.clear();
}

bool isGzipped(std::FILE* in) {
    const long pos = std::ftell(in);
    if (pos < 0 || std::fseek(in, 0, SEEK_SET) != 0) return false;
    unsigned char head[2];
    const bool magic =
        std::fread(head, 1, 2, in) == 2 && head[0] == gz_magic[0] && head[1] == gz_magic[1];
    // A file shorter than two bytes leaves the end-of-file flag set, and a failed read the error
    // flag; compress_loop would take the latter for its own failure.
    std::clearerr(in);
    std::fseek(in, pos, SEEK_SET);
    return magic;
}

int gz_compress(std::FILE* in, gzFile out) {
    Report report;
    std::uint64_t bytes = 0;
    const int rc = compress_loop(in, out, "", &report, &bytes);
    report.print(ose::std_err());
    return rc;
}

int gz_uncompress(gzFile in, std::FILE* out) {
    Report report;
    const int rc = uncompress_loop(in, "", out, &report);
    report.print(ose::std_err());
    return rc;
}

bool md5_of_fd(int fd, char* out) {
    md5_ctx ctx;
    md5_init(&ctx);
    unsigned char buf[kCopyBuffer];
    off_t at = 0;
    for (;;) {
        // pread works at an explicit offset, so hashing starts at byte 0 and leaves the
        // descriptor's own position alone.
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        md5_update(&ctx, buf, static_cast<std::size_t>(n));
        at += n;
    }
    std::uint8_t digest[16];
    md5_final(digest, &ctx);
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0xF];
    }
    out[32] = '\0';
    return true;
}

// Stores the pointer `in`, not a copy, so the string must live until finish, which removes the
// input by that name.
bool CompressJob::open(const char* in, const char* out) {
    in_name_ = in;
    errno = 0;
    in_ = ose::open_volume_fd(in, O_RDONLY);
    if (!in_) {
        report_.add("%s: %s - %s\n", kGzip, in, std::strerror(errno));
        result_ = GZ_FILE_ERROR;
        input_named_ = true;
        return false;
    }
    in_file_ = stream_of(in_, "rb");
    if (in_file_ == nullptr) {
        report_.add("%s: %s - %s\n", kGzip, in, std::strerror(errno));
        result_ = GZ_FILE_ERROR;
        input_named_ = true;
        return false;
    }
    if (isGzipped(in_file_)) {
        report_.add("%s: %s is already compressed\n", kGzip, in);
        result_ = GZ_ALREADY_COMPRESSED;
        input_named_ = true;
        return false;
    }
    // Reached only after the gzip check, so an already compressed input never truncates or creates
    // the output. The second, read-only descriptor is needed because run measures and hashes the
    // result, and out_ is write-only.
    out_ = ose::open_volume_fd(out, O_WRONLY | O_CREAT | O_TRUNC, kNewFileMode);
    if (out_) out_read_ = ose::open_volume_fd(out, O_RDONLY);
    if (!out_ || !out_read_) {
        report_.add("%s: %s - %s\n", kGzip, out, std::strerror(errno));
        result_ = GZ_FILE_ERROR;
        return false;
    }
    ready_ = true;
    return true;
}

CompressJob::~CompressJob() {
    if (in_file_ != nullptr) std::fclose(in_file_);
}

void CompressJob::run(bool digest) {
    if (!ready_) return;
    // Cleared first, so a job runs at most once per open: finish calls run unconditionally, which
    // compresses here for file_compress and returns at once after an earlier run or a failed open.
    ready_ = false;
    std::FILE* in = in_file_;
    // The stream is owned locally from here; each path below closes it, and the null member keeps
    // finish and the destructor from closing it twice.
    in_file_ = nullptr;
    gzFile gz = gz_of(out_, "wb");
    if (gz == nullptr) {
        report_.add("%s: %s - %s\n", kGzip, out_.path().c_str(),
                    std::strerror(errno != 0 ? errno : ENOMEM));
        result_ = GZ_FILE_ERROR;
        std::fclose(in);
        return;
    }
    result_ = compress_loop(in, gz, out_.path(), &report_, &bytes_in_);
    // gzclose writes the last compressed data and the gzip trailer, so size and MD5 can only be
    // taken after it. It closes just the duplicate; out_ stays open for fchmod.
    const int rc = gzclose(gz);
    if (rc != Z_OK) {
        report_.add("%s: gzclose failed - %s\n", kGzip, gzclose_text(rc, out_.path()).c_str());
        result_ = GZ_ZLIB_ERROR;
    }
    if (std::fclose(in) != 0) {
        report_.add("%s: fclose failed - %s\n", kGzip, std::strerror(errno));
        result_ = GZ_FILE_ERROR;
    }
    if (result_ != GZ_OK) return;
    // As gzip leaves it: the original's permission bits on the output.
    ::fchmod(out_.get(), permission_bits(in_));
    struct ::stat st {};
    if (::fstat(out_read_.get(), &st) == 0) bytes_out_ = static_cast<std::uint64_t>(st.st_size);
    if (digest && !md5_of_fd(out_read_.get(), digest_)) digest_[0] = '\0';
}

int CompressJob::finish(bool remove_input) {
    run(false);
    if (in_file_ != nullptr) std::fclose(in_file_);
    in_file_ = nullptr;
    if (out_) out_.written();
    in_.close();
    out_.close();
    out_read_.close();
    report_.print(ose::std_err());
    if (remove_input && result_ == GZ_OK && ose::remove(in_name_) != 0) {
        std::fprintf(ose::std_err(), "%s: remove failed - %s\n", kGzip, std::strerror(errno));
        result_ = GZ_FILE_ERROR;
    }
    return result_;
}

bool CompressJob::discard() {
    const bool created = static_cast<bool>(out_);
    ready_ = false;
    if (in_file_ != nullptr) std::fclose(in_file_);
    in_file_ = nullptr;
    in_.close();
    out_.close();
    out_read_.close();
    return created;
}

int file_compress(const char* in, const char* out, bool remove_input) {
    CompressJob job;
    // The result of open is ignored: after a failure, finish skips the compression and still
    // prints the message and returns the code.
    job.open(in, out);
    return job.finish(remove_input);
}

int file_uncompress(const char* in, const char* out, bool remove_input) {
    std::FILE* err = ose::std_err();
    errno = 0;
    ose::VolumeFd in_fd = ose::open_volume_fd(in, O_RDONLY);
    GzGuard gz(in_fd ? gz_of(in_fd, "rb") : nullptr);
    if (!gz) {
        std::fprintf(err, "%s: %s - %s\n", kGunzip, in, std::strerror(errno));
        return GZ_FILE_ERROR;
    }
    ose::VolumeFd out_fd = ose::open_volume_fd(out, O_WRONLY | O_CREAT | O_TRUNC, kNewFileMode);
    FileGuard fout(out_fd ? stream_of(out_fd, "wb") : nullptr);
    if (!fout) {
        std::fprintf(err, "%s: %s - %s\n", kGunzip, out, std::strerror(errno));
        return GZ_FILE_ERROR;
    }
    Report report;
    int result = uncompress_loop(gz.get(), in_fd.path(), fout.get(), &report);
    report.print(err);
    // A truncated input shows only when the input is closed; zlib's words for
    // it must be taken while the stream still exists.
    const std::string read_error = gz_text(gz.get(), in_fd.path());
    // Output first, then input: the reverse of file_compress.
    if (fout.close() != 0) {
        std::fprintf(err, "%s: %s - %s\n", kGunzip, out, std::strerror(errno));
        result = GZ_FILE_ERROR;
    }
    if (result == GZ_OK) ::fchmod(out_fd.get(), permission_bits(in_fd));
    out_fd.written();
    const int rc = gz.close();
    // A truncated input turns GZ_OK into GZ_FILE_ERROR here, which also keeps the input from being
    // removed.
    if (rc != Z_OK) {
        std::fprintf(
            err, "%s: %s - %s\n", kGunzip, in,
            !read_error.empty() ? read_error.c_str() : gzclose_text(rc, in_fd.path()).c_str());
        result = GZ_FILE_ERROR;
    }
    if (remove_input && result == GZ_OK && ose::remove(in) != 0) {
        std::fprintf(err, "%s: %s - %s\n", kGunzip, in, std::strerror(errno));
        result = GZ_FILE_ERROR;
    }
    return result;
}

}  // namespace modpak
