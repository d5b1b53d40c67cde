// File system calls of the load module. Paths are load-module paths: a volume
// prefix ("/ftl0") maps to a host directory; relative paths resolve against
// the calling process's current directory. A path is confined to its volume:
// ".." never climbs above the volume root and a symbolic link leading outside
// is refused (errno EACCES). Failures set errno and return as the C calls do.
//
// Streams are host `FILE*`; once opened, the host's fread/fwrite/fgets/fclose
// family is used on them.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace ose {

std::FILE* fopen(const char* path, const char* mode);
int stat(const char* path, struct ::stat* st);
int rename(const char* from, const char* to);
int remove(const char* path);
int chmod(const char* path, mode_t mode);
int chdir(const char* path);
// Copies the current directory (a load-module path) into buf; null and errno
// ERANGE when it does not fit in size bytes.
char* getcwd(char* buf, std::size_t size);
DIR* opendir(const char* path);
struct dirent* readdir(DIR* dir);
int closedir(DIR* dir);
// Makes durable every write, rename, remove and chmod done through `path`'s
// volume before the call (streams are flushed first), including files that
// a library wrote through a path from resolve_path. 0, or -1 with errno.
int efs_sync(const char* path);
// Gives `pid` the caller's standard streams and current directory.
int efs_clone(unsigned pid);

// Host path of a load-module path, confined as above; false with errno set.
// For libraries that open files themselves (zlib's gzopen); the board's file
// fault hook sees it as operation "resolve_path".
bool resolve_path(const char* path, std::string& host_path);

// The calling process's standard streams.
std::FILE* std_in();
std::FILE* std_out();
std::FILE* std_err();

// printf family on the caller's standard streams (host formatting).
int printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int eprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int puts_out(const char* text);

}  // namespace ose
