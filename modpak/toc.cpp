#include "modpak/toc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "modpak/file_check.h"
#include "modpak/file_guard.h"
#include "modpak/gzip_file.h"
#include "modpak/line_reader.h"
#include "modpak/names.h"
#include "modpak/toc_line.h"
#include "modpak/toc_lookahead.h"
#include "platform/efs.h"

namespace modpak {

namespace {

constexpr char kVolume[] = "/ftl0";
constexpr char kDistDir[] = "/ftl0/dist/";
constexpr std::size_t kMaxRelativeToc = 115;
constexpr std::size_t kMaxAbsoluteToc = 127;

// Path and digest a candidate line is written with.
struct LineOutcome {
    const char* path;
    const char* digest;
    std::size_t digest_len;
    bool compressed;
};

// Compresses the file of one candidate line (or finds it compressed by an
// earlier run). The uncompressed file goes only after its compressed copy is
// durable and has its final name. `ahead` is the line's compression when it
// was opened and run ahead, else null.
LineOutcome compress_listed(const char* path, const TocFields& f, char* gz_name, char* digest,
                            CompressPool::Task* ahead, CompressPool* pool, BatchResult* stats) {
    std::FILE* out = ose::std_out();
    std::FILE* err = ose::std_err();
    const LineOutcome unchanged{path, f.digest, f.digest_len, false};
    constexpr std::size_t kDigestLen = 32;
    char tmp_name[kNameSize];
    // Paths below kPathLimit always fit both names.
    compressedElfName(path, gz_name, kNameSize);
    join_name(tmp_name, sizeof tmp_name, gz_name, "_");

    const char* why = ahead != nullptr ? nullptr : unreadable_why(path);
    if (why == nullptr) {
        std::fprintf(out, "Compressing %s ...", path);
        std::fflush(out);
        CompressJob here;
        CompressJob& job = ahead != nullptr ? ahead->job : here;
        if (ahead != nullptr) {
            pool->wait(ahead);
        } else {
            job.open(path, tmp_name);
        }
        const int rc = job.finish(false);
        ose::efs_sync(kVolume);
        if (rc != GZ_OK) {
            std::fputs("\n", out);
            std::fflush(out);
            if (!job.input_named()) std::fprintf(err, "%s: not compressed\n", path);
            // A partial output only takes room from the files still to come.
            if (rc != GZ_ALREADY_COMPRESSED) ose::remove(tmp_name);
            return unchanged;
        }
        std::fputs(" done\n", out);
        std::fflush(out);
        if (ose::rename(tmp_name, gz_name) != 0) {
            std::fprintf(err, "failed renaming %s: %s\n", gz_name, std::strerror(errno));
            ose::remove(tmp_name);
            return unchanged;
        }
        // No sync between rename and removal: the compressed data is durable
        // already, and a journalling file system keeps the two in order.
        bool removed = true;
        if (ose::remove(path) != 0) {
            std::fprintf(err, "failed removing %s: %s\n", path, std::strerror(errno));
            removed = false;
        }
        if (stats != nullptr && removed) {
            ++stats->files_compressed;
            stats->bytes_in += job.bytes_in();
            stats->bytes_out += job.bytes_out();
        }
        // Without the new digest the old line stays; the next run finds the
        // compressed file and names it then.
        if (job.has_digest()) {
            std::memcpy(digest, job.digest(), kDigestLen + 1);
        } else if (!generateMd5(gz_name, digest)) {
            std::fprintf(err, "%s: cannot take its digest: %s\n", gz_name, std::strerror(errno));
            return unchanged;
        }
        return {gz_name, digest, kDigestLen, removed};
    }
    if (isFileReadable(gz_name)) {
        if (generateMd5(gz_name, digest)) return {gz_name, digest, kDigestLen, true};
        std::fprintf(err, "%s: cannot take its digest: %s\n", gz_name, std::strerror(errno));
        return unchanged;
    }
    std::fprintf(err, "%s: %s\n", path, why);
    return unchanged;
}

bool write_text(std::FILE* out, const char* text, std::size_t len) {
    return std::fwrite(text, 1, len, out) == len;
}

// "path: digest rest" and the line end the line was read with.
void write_candidate(std::FILE* out, const LineOutcome& o, const TocFields& f, const char* line_end,
                     std::size_t line_end_len) {
    // A short write leaves the stream's error set; the caller stops on it.
    if (!write_text(out, o.path, std::strlen(o.path)) || !write_text(out, ": ", 2) ||
        !write_text(out, o.digest, o.digest_len))
        return;
    if (f.rest != nullptr && (!write_text(out, " ", 1) || !write_text(out, f.rest, f.rest_len)))
        return;
    write_text(out, line_end, line_end_len);
}

// Copies the TOC line by line, compressing the candidates. False when memory
// ran out; read and write errors are left on the streams.
bool rewrite_lines(std::FILE* in, std::FILE* out, TocLookahead* ahead, BatchResult* stats) {
    LineBuffer buf;
    long n = 0;
    while (!std::ferror(out) && (n = getline(in, &buf)) > 0) {
        const auto len = static_cast<std::size_t>(n);
        std::size_t body = len;
        if (buf.data[body - 1] == '\n' || buf.data[body - 1] == '\r') --body;
        TocFields f{};
        if (skipCompression(buf.data, body, &f) != 0) {
            write_text(out, buf.data, len);
            continue;
        }
        if (f.path_len >= kPathLimit) {
            std::fprintf(ose::std_err(), "filename '%.*s' too long, skipping compression\n",
                         static_cast<int>(f.path_len), f.path);
            write_text(out, buf.data, len);
            if (stats != nullptr) ++stats->files_failed;
            continue;
        }
        char path[kNameSize];
        std::memcpy(path, f.path, f.path_len);
        path[f.path_len] = '\0';
        char gz_name[kNameSize];
        char digest[33];
        TocLookahead::Entry* entry = ahead != nullptr ? ahead->take(path) : nullptr;
        CompressPool::Task* task = entry != nullptr ? entry->task.get() : nullptr;
        const LineOutcome o = compress_listed(path, f, gz_name, digest, task,
                                              ahead != nullptr ? ahead->pool() : nullptr, stats);
        if (!o.compressed && stats != nullptr) ++stats->files_failed;
        write_candidate(out, o, f, buf.data + body, len - body);
        if (ahead != nullptr) ahead->done(entry);
    }
    return n >= 0;
}

}  // namespace

int processToc(const char* name) {
    return processToc(name, nullptr);
}

int processToc(const char* name, BatchResult* stats, unsigned jobs) {
    std::FILE* err = ose::std_err();
    char cwd[kNameSize];
    if (ose::getcwd(cwd, sizeof cwd) == nullptr) {
        std::fprintf(err, "failed getting cwd: %s\n", std::strerror(errno));
        return 1;
    }
    const std::size_t name_len = std::strlen(name);
    const bool absolute = name[0] == '/';
    if (name_len > (absolute ? kMaxAbsoluteToc : kMaxRelativeToc)) {
        std::fprintf(err, "TOC filename '%s' is too long.\n", name);
        return 1;
    }
    char toc[kNameSize + 1];
    char tmp[kNameSize + 2];
    join_name(toc, sizeof toc, absolute ? "" : kDistDir, name);
    join_name(tmp, sizeof tmp, toc, "_");

    FileGuard in(ose::fopen(toc, "rb"));
    if (!in) {
        std::fprintf(err, "%s: %s\n", toc, std::strerror(errno));
        return 1;
    }
    FileGuard out(ose::fopen(tmp, "wb"));
    if (!out) {
        std::fprintf(err, "%s: %s\n", tmp, std::strerror(errno));
        return 1;
    }
    if (ose::chdir(kVolume) != 0) {
        std::fprintf(err, "failed changing current directory to %s: %s\n", kVolume,
                     std::strerror(errno));
        return 1;
    }

    std::unique_ptr<TocLookahead> ahead;
    if (jobs > 1) ahead = TocLookahead::open(toc, tmp, jobs);
    errno = 0;
    const bool memory = rewrite_lines(in.get(), out.get(), ahead.get(), stats);
    const int read_errno = errno;
    const bool read_error = std::ferror(in.get()) != 0;
    bool write_error = std::ferror(out.get()) != 0;
    in.close();
    // Data still buffered is written here: a failure is a write error too.
    if (out.close() != 0) write_error = true;
    const int write_errno = errno;
    // Work done ahead of a line that was never reached is undone.
    if (ahead) ahead->abandon();
    ahead.reset();
    if (!memory) std::fprintf(err, "%s: %s\n", toc, std::strerror(ENOMEM));
    if (read_error) std::fprintf(err, "%s: %s\n", toc, std::strerror(read_errno));
    if (write_error) std::fprintf(err, "%s: %s\n", tmp, std::strerror(write_errno));
    bool ok = memory && !read_error && !write_error;

    if (ok) {
        ose::efs_sync(kVolume);
        ose::chmod(toc, 0777);
        if (ose::rename(tmp, toc) != 0) {
            std::fprintf(err, "failed renaming %s: %s\n", tmp, std::strerror(errno));
            ok = false;
        } else {
            ose::chmod(toc, 0444);
            ose::efs_sync(kVolume);
        }
    }
    ose::chdir(cwd);
    return ok ? 0 : 1;
}

}  // namespace modpak
