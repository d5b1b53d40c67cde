// Load-module-wide state of the runtime core. Written by the VUDE process
// (raroze_pid and vude_name by the supervisor); zero at load.
#pragma once

#include <cstdint>

#include "platform/ose.h"

extern ose::PROCESS raroze_pid;
extern char vude_name[17];
extern ose::PROCESS vude_pid;
extern ose::PROCESS main_bid;
extern int vude_coldstart;
extern std::uint32_t vude_address;
extern ose::PROCESS vude_evtmgr_pid;
extern ose::PROCESS vude_logmgr_pid;
extern bool filter_tables_replayed;
