/*
 * Decides which TOC lines name a file to compress and derives the name of the compressed file.
 * skipCompression splits an accepted line into path, digest and rest as pointers into the caller's
 * buffer, so they last only as long as that line does. The path is not NUL-terminated there; the
 * caller has to copy it before compressedElfName can take it. No state is kept and no file is
 * touched.
 */
#include "modpak/toc_line.h"

#include <cstring>

namespace modpak {

// Compared with the whole file name, case included; the closing null ends the search.
const char* const no_compress_files[] = {"appMgr-sa.elf", "fpgaRevs.txt", "install.elf", nullptr};

namespace {

constexpr char kBin[] = "/bin/";
constexpr std::size_t kBinLen = sizeof kBin - 1;
constexpr char kGz[] = ".gz";

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool ends_with(const char* text, std::size_t len, const char* ending) {
    const std::size_t n = std::strlen(ending);
    return len >= n && std::memcmp(text + len - n, ending, n) == 0;
}

bool kept_uncompressed(const char* name, std::size_t len) {
    for (const char* const* f = no_compress_files; *f != nullptr; ++f)
        if (std::strlen(*f) == len && std::memcmp(*f, name, len) == 0) return true;
    return false;
}

const char* find(const char* from, const char* end, char c) {
    return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
}

}  // namespace

bool endswith(const char* text, const char* ending) {
    return ends_with(text, std::strlen(text), ending);
}

// Returns 0 for a candidate and 1 for a line to copy as it is; `out` is filled only with 0.
int skipCompression(const char* line, std::size_t len, TocFields* out) {
    const char* end = line + len;
    // A NUL inside the line would cut the path short once it is handled as a C string.
    if (len == 0 || line[0] != 'V' || find(line, end, '\0') != nullptr) return 1;
    // The first slash must start "/bin/", and no other may follow it: "V1/bin/a.elf" passes,
    // "V1/x/bin/a.elf" and "V1/bin/x/a.elf" do not.
    const char* slash = find(line, end, '/');
    if (slash == nullptr || static_cast<std::size_t>(end - slash) < kBinLen ||
        std::memcmp(slash, kBin, kBinLen) != 0)
        return 1;
    const char* name = slash + kBinLen;
    if (find(name, end, '/') != nullptr) return 1;
    const char* colon = find(name, end, ':');
    if (colon == nullptr) return 1;

    // The file name without the part from its last comma.
    std::size_t base_len = static_cast<std::size_t>(colon - name);
    for (std::size_t i = base_len; i-- > 0;)
        if (name[i] == ',') {
            base_len = i;
            break;
        }
    // For "a.elf.gz,2" the part tested is "a.elf.gz", so a file compressed earlier is not taken
    // again.
    if (base_len == 0 || ends_with(name, base_len, kGz) || kept_uncompressed(name, base_len))
        return 1;

    const char* digest = colon + 1;
    while (digest < end && is_blank(*digest)) ++digest;
    const char* digest_end = digest;
    while (digest_end < end && !is_blank(*digest_end)) ++digest_end;
    if (digest_end == digest) return 1;

    out->path = line;
    out->path_len = static_cast<std::size_t>(colon - line);
    out->digest = digest;
    out->digest_len = static_cast<std::size_t>(digest_end - digest);
    if (digest_end < end) {
        // Only one blank is dropped. `rest` can be empty yet not null, which records that a blank
        // followed the digest.
        out->rest = digest_end + 1;
        out->rest_len = static_cast<std::size_t>(end - out->rest);
    } else {
        out->rest = nullptr;
        out->rest_len = 0;
    }
    return 0;
}

bool compressedElfName(const char* path, char* out, std::size_t size) {
    const std::size_t len = std::strlen(path);
    // sizeof kGz is 4 and so includes the NUL of the result.
    if (len + sizeof kGz > size) return false;
    // Only a comma of the file name counts: one in the directory part would
    // put ".gz" into a directory name.
    const char* bin = std::strstr(path, kBin);
    const char* comma = std::strchr(bin != nullptr ? bin + kBinLen : path, ',');
    const std::size_t head = comma != nullptr ? static_cast<std::size_t>(comma - path) : len;
    // The ending goes before the comma: "V1/bin/a.elf,2" becomes "V1/bin/a.elf.gz,2". The last
    // copy takes the tail with its NUL.
    std::memcpy(out, path, head);
    std::memcpy(out + head, kGz, sizeof kGz - 1);
    std::memcpy(out + head + sizeof kGz - 1, path + head, len - head + 1);
    return true;
}

}  // namespace modpak
