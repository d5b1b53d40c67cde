// One line of a distribution TOC: "Vx/bin/name[,suffix]:<blanks>digest rest".
#pragma once

#include <cstddef>

namespace modpak {

// Files that stay uncompressed, null-terminated.
extern const char* const no_compress_files[];

bool endswith(const char* text, const char* ending);

// The fields of a compression candidate, pointing into the line read.
struct TocFields {
    const char* path;
    std::size_t path_len;
    const char* digest;
    std::size_t digest_len;
    const char* rest;  // after the one separator; null when the digest ends the line
    std::size_t rest_len;
};

// `line` is the text of the line without its line end. 0: a candidate, split
// into *out; 1: any other line (a NUL byte anywhere makes it one), *out left
// as it was.
int skipCompression(const char* line, std::size_t len, TocFields* out);

// The name of the compressed file: ".gz" before the first comma of the file
// name, or appended. False when it does not fit `size` bytes.
bool compressedElfName(const char* path, char* out, std::size_t size);

}  // namespace modpak
