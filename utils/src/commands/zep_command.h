// Shell commands that components declare statically and link into one list
// before start-up; `zep_add_static_commands` registers them with the shell.
#pragma once

#include "platform/shell.h"

struct ZepCommand {
    const char* name;
    const char* usage;
    const char* description;
    ose::ShellCommand* entry;
    ZepCommand* next;
};

// Head of the list, null when empty.
extern ZepCommand* ZepCommandList;

// Registers every node, in list order, as a prioritised command at
// priority 20 with the shell's default stack.
void zep_add_static_commands();
