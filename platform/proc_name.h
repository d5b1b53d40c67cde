// A process's name as a host string, for peers that record who asked.
#pragma once

#include <string>

#include "platform/ose.h"

namespace ose {

// The name of process `pid` (0: the caller) as `get_pcb` gives it, or empty
// when there is no record of it (or only the nameless one left of a process
// whose record is gone).
std::string process_name(PROCESS pid);

}  // namespace ose
