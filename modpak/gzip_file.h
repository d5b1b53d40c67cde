// Single-file gzip and gunzip on the volume, through zlib's gzip file
// interface. Every failure is reported on the caller's standard error.
#pragma once

#include <zlib.h>

#include <cstdio>

namespace modpak {

inline constexpr unsigned char gz_magic[2] = {0x1F, 0x8B};

// Result codes of file_compress and file_uncompress.
enum GzResult : int {
    GZ_OK = 0,
    GZ_ALREADY_COMPRESSED = 2,  // file_compress only
    GZ_FILE_ERROR = 3,          // operating-system or file error
    GZ_ZLIB_ERROR = 4,
};

// True when the file starts with the gzip magic; its position is kept.
bool isGzipped(std::FILE* in);
// Copy loops: a result code, the failure already reported.
int gz_compress(std::FILE* in, gzFile out);
int gz_uncompress(gzFile in, std::FILE* out);
// Load-module paths. The input is deleted only when `remove_input` is set and
// everything else succeeded; a half-written output is left in place.
int file_compress(const char* in, const char* out, bool remove_input);
int file_uncompress(const char* in, const char* out, bool remove_input);

}  // namespace modpak
