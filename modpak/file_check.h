// Checks and digests of files on the volume.
#pragma once

namespace modpak {

// Why `path` cannot be read as a regular file ("Is a directory", "No such
// file or directory", ...), or null when it can.
const char* unreadable_why(const char* path);
// True for a regular file that can be opened for reading (a directory, a
// missing file or a link leading out of the volume is not).
bool isFileReadable(const char* path);
// Writes the file's MD5 digest as 32 lowercase hex digits and a NUL into
// out[33]; false when the file cannot be read to its end.
bool generateMd5(const char* path, char* out);

}  // namespace modpak
