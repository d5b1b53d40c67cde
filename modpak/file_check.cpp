#include "modpak/file_check.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "modpak/file_guard.h"
#include "platform/efs.h"
#include "utils/src/md5/md5.h"

namespace modpak {

namespace {

constexpr std::size_t kBlock = 16384;

}  // namespace

bool isFileReadable(const char* path) {
    struct ::stat st {};
    if (ose::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    FileGuard f(ose::fopen(path, "rb"));
    return static_cast<bool>(f);
}

bool generateMd5(const char* path, char* out) {
    FileGuard f(ose::fopen(path, "rb"));
    if (!f) return false;
    md5_ctx ctx;
    md5_init(&ctx);
    unsigned char buf[kBlock];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) md5_update(&ctx, buf, n);
    std::uint8_t digest[16];
    md5_final(digest, &ctx);
    if (std::ferror(f.get())) return false;
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 0xF];
    }
    out[32] = '\0';
    f.close();
    return true;
}

}  // namespace modpak
