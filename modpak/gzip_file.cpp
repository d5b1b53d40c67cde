#include "modpak/gzip_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "modpak/file_guard.h"
#include "platform/efs.h"
#include "utils/src/strings/strutil.h"

namespace modpak {

namespace {

constexpr std::size_t kCopyBuffer = 16384;
constexpr const char kGzip[] = "gzip";
constexpr const char kGunzip[] = "gunzip";

// zlib's text of the stream's last error, without the host path that zlib
// puts in front of it.
const char* gz_text(gzFile f) {
    int errnum = 0;
    const char* msg = gzerror(f, &errnum);
    const char* text = msg;
    for (const char* p = msg; (p = std::strstr(p, ": ")) != nullptr; p += 2) text = p + 2;
    return text;
}

// Text for a gzclose result: the gzFile is gone by then, so gzerror cannot
// be asked any more.
const char* gzclose_text(int rc) {
    return rc == Z_ERRNO ? std::strerror(errno) : zError(rc);
}

gzFile gzopen_volume(const char* path, const char* mode) {
    std::string host;
    if (!ose::resolve_path(path, host)) return nullptr;
    return gzopen(host.c_str(), mode);
}

}  // namespace

bool isGzipped(std::FILE* in) {
    const long pos = std::ftell(in);
    if (pos < 0 || std::fseek(in, 0, SEEK_SET) != 0) return false;
    unsigned char head[2];
    const bool magic =
        std::fread(head, 1, 2, in) == 2 && head[0] == gz_magic[0] && head[1] == gz_magic[1];
    std::clearerr(in);
    std::fseek(in, pos, SEEK_SET);
    return magic;
}

int gz_compress(std::FILE* in, gzFile out) {
    unsigned char buf[kCopyBuffer];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, in);
        if (std::ferror(in)) {
            std::fprintf(ose::std_err(), "%s: fread - %s\n", kGzip, std::strerror(errno));
            return GZ_FILE_ERROR;
        }
        if (n == 0) return GZ_OK;
        if (gzwrite(out, buf, static_cast<unsigned>(n)) != static_cast<int>(n)) {
            std::fprintf(ose::std_err(), "%s: gzwrite - %s\n", kGzip, gz_text(out));
            return GZ_ZLIB_ERROR;
        }
    }
}

int gz_uncompress(gzFile in, std::FILE* out) {
    unsigned char buf[kCopyBuffer];
    for (;;) {
        const int n = gzread(in, buf, sizeof buf);
        if (n < 0) {
            std::fprintf(ose::std_err(), "%s: gzread - %s\n", kGunzip, gz_text(in));
            return GZ_ZLIB_ERROR;
        }
        if (n == 0) return GZ_OK;
        if (std::fwrite(buf, 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) {
            std::fprintf(ose::std_err(), "%s: fwrite - %s\n", kGunzip, std::strerror(errno));
            return GZ_FILE_ERROR;
        }
    }
}

int file_compress(const char* in, const char* out, bool remove_input) {
    std::FILE* err = ose::std_err();
    errno = 0;
    FileGuard fin(ose::fopen(in, "rb"));
    if (!fin) {
        std::fprintf(err, "%s: %s - %s\n", kGzip, in, std::strerror(errno));
        return GZ_FILE_ERROR;
    }
    int result = GZ_OK;
    if (isGzipped(fin.get())) {
        std::fprintf(err, "%s: %s is already compressed\n", kGzip, in);
        result = GZ_ALREADY_COMPRESSED;
    } else {
        GzGuard gz(gzopen_volume(out, "wb"));
        if (!gz) {
            std::fprintf(err, "%s: %s - %s\n", kGzip, out, std::strerror(errno));
            result = GZ_FILE_ERROR;
        } else {
            result = gz_compress(fin.get(), gz.get());
            const int rc = gz.close();
            if (rc != Z_OK) {
                std::fprintf(err, "%s: gzclose failed - %s\n", kGzip, gzclose_text(rc));
                result = GZ_ZLIB_ERROR;
            }
        }
    }
    if (fin.close() != 0) {
        std::fprintf(err, "%s: fclose failed - %s\n", kGzip, std::strerror(errno));
        result = GZ_FILE_ERROR;
    }
    if (remove_input && result == GZ_OK && ose::remove(in) != 0) {
        std::fprintf(err, "%s: remove failed - %s\n", kGzip, std::strerror(errno));
        result = GZ_FILE_ERROR;
    }
    return result;
}

int file_uncompress(const char* in, const char* out, bool remove_input) {
    std::FILE* err = ose::std_err();
    errno = 0;
    GzGuard gz(gzopen_volume(in, "rb"));
    if (!gz) {
        std::fprintf(err, "%s: %s - %s\n", kGunzip, in, std::strerror(errno));
        return GZ_FILE_ERROR;
    }
    FileGuard fout(ose::fopen(out, "wb"));
    if (!fout) {
        std::fprintf(err, "%s: %s - %s\n", kGunzip, out, std::strerror(errno));
        return GZ_FILE_ERROR;
    }
    int result = gz_uncompress(gz.get(), fout.get());
    // A truncated input shows only when the input is closed; zlib's words for
    // it must be taken while the stream still exists.
    char read_error[128];
    lm::strlcpy(read_error, gz_text(gz.get()), sizeof read_error);
    // Output first, then input: the reverse of file_compress.
    if (fout.close() != 0) {
        std::fprintf(err, "%s: %s - %s\n", kGunzip, out, std::strerror(errno));
        result = GZ_FILE_ERROR;
    }
    const int rc = gz.close();
    if (rc != Z_OK) {
        std::fprintf(err, "%s: %s - %s\n", kGunzip, in,
                     read_error[0] != '\0' ? read_error : gzclose_text(rc));
        result = GZ_FILE_ERROR;
    }
    if (remove_input && result == GZ_OK && ose::remove(in) != 0) {
        std::fprintf(err, "%s: %s - %s\n", kGunzip, in, std::strerror(errno));
        result = GZ_FILE_ERROR;
    }
    return result;
}

}  // namespace modpak
