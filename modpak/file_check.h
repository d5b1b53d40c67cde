// Checks and digests of files on the volume.
#pragma once

namespace modpak {

// True for a regular file that can be opened for reading (a directory, a
// missing file or a link leading out of the volume is not).
bool isFileReadable(const char* path);
// Writes the file's MD5 digest as 32 lowercase hex digits and a NUL into
// out[33]; false when the file cannot be read to its end.
bool generateMd5(const char* path, char* out);

}  // namespace modpak
