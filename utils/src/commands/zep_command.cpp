// Registration of the statically declared shell commands.
#include "utils/src/commands/zep_command.h"

// No component of this load module declares a static command.
ZepCommand* ZepCommandList = nullptr;

void zep_add_static_commands() {
    for (const ZepCommand* cmd = ZepCommandList; cmd != nullptr; cmd = cmd->next)
        ose::shell_add_cmd_attrs(cmd->name, cmd->usage, cmd->description, cmd->entry,
                                 ose::OS_PRI_PROC, 20, 0);
}
