/*
 * Puts file compression, its reverse and the batch run on the system shell. The gzip and gunzip
 * entry points check the argument, derive the output name in a stack buffer and return the code of
 * the call that does the work. A refused argument is reported on the error stream and gives 1
 * before that call is made. One table ties the names to the entry points, and registration walks
 * it.
 */
#include "modpak/shell_commands.h"

#include <cstdio>
#include <cstring>

#include "modpak/gzip_file.h"
#include "modpak/modpak_main.h"
#include "modpak/names.h"
#include "modpak/toc_line.h"
#include "modpak/zip_lms.h"
#include "platform/efs.h"
#include "platform/shell.h"

namespace modpak {

namespace {

constexpr char kGzExt[] = ".gz";
constexpr std::size_t kGzExtLen = sizeof kGzExt - 1;
// 124 characters, ".gz" and the NUL fill kNameSize exactly: 124 + 3 + 1 = 128. Raising this alone
// would let join_name fail, and its result is not looked at.
constexpr std::size_t kMaxGzipName = 124;
constexpr ose::OSPRIORITY kCommandPriority = 20;
constexpr ose::OSADDRESS kCommandStack = 32768;

struct CommandDef {
    const char* name;
    const char* usage;
    const char* description;
    ose::ShellCommand* entry;
};

// A new row is all that registration needs; priority and stack size are the same for every row.
constexpr CommandDef kCommands[] = {
    {"gzip", "gzip <filename>", "Compress a file", gzip_entrypoint},
    {"gunzip", "gunzip <filename>", "Uncompress a file", gunzip_entrypoint},
    {"zip_lms", "zip_lms <toc_file>", "Compress load modules", zip_lms_entrypoint},
};

}  // namespace

int gzip_entrypoint(int argc, char** argv) {
    std::FILE* err = ose::std_err();
    if (argc != 2) {
        std::fputs("Usage: gzip <filename>\n", err);
        return 1;
    }
    const char* name = argv[1];
    if (std::strlen(name) > kMaxGzipName) {
        std::fprintf(err, "filename '%s.%s' is too long.\n", name, kGzExt);
        return 1;
    }
    char out[kNameSize];
    join_name(out, sizeof out, name, kGzExt);
    return file_compress(name, out, true);
}

int gunzip_entrypoint(int argc, char** argv) {
    std::FILE* err = ose::std_err();
    if (argc != 2) {
        std::fputs("Usage: gzip <filename>\n", err);
        return 1;
    }
    const char* name = argv[1];
    const std::size_t len = std::strlen(name);
    // A bare ".gz" is refused as well, since removing the ending would leave an empty output name.
    if (len <= kGzExtLen || !endswith(name, kGzExt)) {
        std::fprintf(err, "'%s' must have %s extension\n", name, kGzExt);
        return 1;
    }
    // The check above keeps this subtraction from wrapping. The longest input name has 130
    // characters: 127 remain, and the NUL takes the last byte of `out`.
    if (len - kGzExtLen > kNameSize - 1) {
        std::fprintf(err, "filename '%s' is too long.\n", name);
        return 1;
    }
    char out[kNameSize];
    std::memcpy(out, name, len - kGzExtLen);
    out[len - kGzExtLen] = '\0';
    return file_uncompress(name, out, true);
}

int zip_lms_entrypoint(int argc, char** argv) {
    if (argc != 1) {
        // argc can also be 0 here, so argv[1] is read only when argc says it exists.
        std::fprintf(ose::std_err(), "Error: unexpected arg \"%s\"\nUsage: zip_lms\n",
                     argc > 1 && argv[1] != nullptr ? argv[1] : "");
        return 1;
    }
    return zip_lms(nullptr, batch_jobs());
}

void add_shell_commands() {
    for (const CommandDef& c : kCommands)
        ose::shell_add_cmd_attrs(c.name, c.usage, c.description, c.entry, ose::OS_PRI_PROC,
                                 kCommandPriority, kCommandStack);
}

}  // namespace modpak
