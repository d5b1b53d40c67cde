// The event signals of the VUDE main loop: 512, 513, 1291, 1292, 2585 and
// 6185. The loop offers each received buffer here first.
#pragma once

#include "platform/ose.h"

// True when the number is one of the six and it was handled. *sig is then
// null when the buffer was kept (attached, held as the credit request) and
// otherwise still the caller's to free. For 1291 the caller goes on with its
// own step (NTC advertisement); for 2585 the default filters must exist
// before this is called.
bool vude_handle_event_signal(ose::SIGNAL** sig);
