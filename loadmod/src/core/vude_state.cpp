// Load-module-wide state of the runtime core.
#include "loadmod/src/core/vude_state.h"

#include "loadmod/src/core/vude_main.h"

// Defines globals the runtime core shares; event delivery reads some to choose between queueing
// and sending.
ose::PROCESS raroze_pid = 0;
char vude_name[17] = {};
ose::PROCESS vude_pid = 0;
ose::PROCESS main_bid = 0;
int vude_coldstart = 1;
std::uint32_t vude_address = 0;
// While this is 0, evt_ready() fails and internal_genevent() queues events.
ose::PROCESS vude_evtmgr_pid = 0;
ose::PROCESS vude_logmgr_pid = 0;
bool filter_tables_replayed = false;
void* vude_dispatcher = nullptr;
void* vude_ezns = nullptr;
