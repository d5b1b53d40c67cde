// The prompt of shell mode: commands registered on the board's shell, and
// "help", "cd", "pwd" and "exit" of its own. Relative names resolve against
// the session's current directory, which starts at "/ftl0".
#pragma once

#include <cstdio>

#include "platform/kernel.h"

namespace host {

// Reads command lines from `in` until "exit" or its end, and runs each on
// the board. The board keeps running while the next line is awaited (on the
// virtual clock only what is ready runs: its time stands still meanwhile).
// At a terminal the prompt has line editing and history; otherwise no prompt
// is printed. Returns 0, or 3 when the board ended during a command or while
// the shell waited for one.
int run_shell(ose::Kernel& kernel, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace host
