// The VUDE process: sets up the load module's libraries once, starts the
// defined processes and serves the VUDE requests for ever.
#pragma once

#include "platform/ose.h"

void vude_main();

// Dispatcher and name-service client of the first VUDE run.
extern void* vude_dispatcher;
extern void* vude_ezns;
// The management library instance of the first VUDE run.
class em_Lib;
extern em_Lib* vude_emh;

// Handles one received buffer: a VUDE request in place, anything else
// through the dispatcher. Frees what nobody kept.
void vude_handle_signal(ose::SIGNAL** sig);
