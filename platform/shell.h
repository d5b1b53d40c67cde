// The system shell: commands registered by name run as processes of their own.
#pragma once

#include "platform/ose.h"

namespace ose {

using ShellCommand = int(int argc, char** argv);

// Registers a command; a later registration of the same name replaces it.
// The command runs as a process of `proc_type` at `priority` with a stack of
// `stack_size` bytes (0: the shell's default).
int shell_add_cmd_attrs(const char* name, const char* usage, const char* description,
                        ShellCommand* entry, std::uint32_t proc_type, OSPRIORITY priority,
                        OSADDRESS stack_size);

}  // namespace ose
