// The shell command "mgmt": the registered tables with their owners, and
// rows read, walked, set and deleted through the broker, each row printed as
// one line of FIELD=VALUE words in the fields' types.
#pragma once

#include "peers/mgmt_broker/row_text.h"

namespace broker {

// mgmt tables | mgmt restart | mgmt get|next TABLE [FIELD=VALUE ...] |
// mgmt set|delete TABLE FIELD=VALUE ...; 0 on success, 1 when the request failed, 2 for a
// command line that is not one of these.
int mgmt_command(int argc, char** argv);
// Registers "mgmt" with the shell of the calling process's kernel.
void mgmt_register_command();

// The descriptions the command knows tables by: the library's own tables,
// and any added here.
void mgmt_describe(const TableDescription& table);
const TableDescription* mgmt_description(const std::string& table);

}  // namespace broker
