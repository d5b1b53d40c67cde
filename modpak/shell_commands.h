// The tool's commands on the system shell.
#pragma once

namespace modpak {

// "gzip <filename>": compresses to <filename>.gz and removes the input.
int gzip_entrypoint(int argc, char** argv);
// "gunzip <filename>.gz": uncompresses to <filename> and removes the input.
int gunzip_entrypoint(int argc, char** argv);
// "zip_lms": the batch job, on demand; it takes no argument.
int zip_lms_entrypoint(int argc, char** argv);
// Registers "gzip", "gunzip" and "zip_lms", in that order.
void add_shell_commands();

}  // namespace modpak
