// The records of the load module's definition units, and their tables.
#pragma once

#include "loadmod/src/events/record.h"

#define EVT(name, ...) extern const EventRecord name;
#include "loadmod/src/events/embmgt_evt.def"
#include "loadmod/src/events/vude_evt.def"
#undef EVT

// Each unit's `events` table (see EventTableWord).
namespace vude_evt {
extern EventTableWord events[];
}
namespace embmgt_evt {
extern EventTableWord events[];
}
