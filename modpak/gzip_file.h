// Single-file gzip and gunzip on the volume, through zlib's gzip file
// interface on host descriptors opened below the volume. Every failure is
// reported on the caller's standard error.
#pragma once

#include <sys/types.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "platform/volume_fd.h"

namespace modpak {

inline constexpr unsigned char gz_magic[2] = {0x1F, 0x8B};

// Result codes of file_compress and file_uncompress.
enum GzResult : int {
    GZ_OK = 0,
    GZ_ALREADY_COMPRESSED = 2,  // file_compress only
    GZ_FILE_ERROR = 3,          // operating-system or file error
    GZ_ZLIB_ERROR = 4,
};

// Messages of one file operation, kept until the caller prints them, so that
// work done elsewhere reports in the order of the operations.
class Report {
  public:
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void print(std::FILE* to);
    bool empty() const { return text_.empty(); }

  private:
    std::string text_;
};

// True when the file starts with the gzip magic; its position is kept.
bool isGzipped(std::FILE* in);
// Copy loops: a result code, the failure already reported on standard error.
int gz_compress(std::FILE* in, gzFile out);
int gz_uncompress(gzFile in, std::FILE* out);
// Load-module paths. The input is deleted only when `remove_input` is set and
// everything else succeeded; a half-written output is left in place. The
// output gets the input's permission bits.
int file_compress(const char* in, const char* out, bool remove_input);
int file_uncompress(const char* in, const char* out, bool remove_input);

// file_compress in three steps: `open` and `finish` make the volume calls and
// run in a process of the board; `run` is zlib and MD5 on host descriptors
// only and may run on any host thread in between.
class CompressJob {
  public:
    CompressJob() = default;
    ~CompressJob();
    CompressJob(const CompressJob&) = delete;
    CompressJob& operator=(const CompressJob&) = delete;

    // Opens `in` and creates `out`; false when there is nothing to run (the
    // result and its messages are kept for finish).
    bool open(const char* in, const char* out);
    // Compresses; with `digest` set also takes the MD5 of the output written.
    void run(bool digest);
    // Closes, prints the messages on the caller's standard error, removes the
    // input when asked and all went well; returns the result code.
    int finish(bool remove_input);
    // Closes without a word, for a job whose line is not reached; true when
    // it had created its output, which the caller then removes.
    bool discard();

    int result() const { return result_; }
    // The failure message named the input.
    bool input_named() const { return input_named_; }
    // After run(true) on success: 32 hex digits and a NUL.
    bool has_digest() const { return digest_[0] != '\0'; }
    const char* digest() const { return digest_; }
    // Bytes read and written by a successful run.
    std::uint64_t bytes_in() const { return bytes_in_; }
    std::uint64_t bytes_out() const { return bytes_out_; }

  private:
    const char* in_name_ = nullptr;
    ose::VolumeFd in_;
    std::FILE* in_file_ = nullptr;  // on a duplicate of in_'s descriptor
    ose::VolumeFd out_;
    ose::VolumeFd out_read_;
    bool ready_ = false;
    int result_ = GZ_OK;
    bool input_named_ = false;
    char digest_[33] = {};
    std::uint64_t bytes_in_ = 0;
    std::uint64_t bytes_out_ = 0;
    Report report_;
};

// MD5 of what `fd` holds from its start, as 32 hex digits and a NUL in
// out[33]; false on a read error. Host I/O only.
bool md5_of_fd(int fd, char* out);

}  // namespace modpak
