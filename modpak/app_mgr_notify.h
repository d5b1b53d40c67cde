// Telling the application manager that the batch run is over.
#pragma once

#include "platform/ose.h"

namespace modpak {

// The process named `name`, waiting at most `ms` for it to appear; 0 if none.
ose::PROCESS timed_hunt(const char* name, ose::OSTIME ms);
// Sends the notification to "appMgr:255.0", reporting progress on standard
// output.
void notify_appMgr();

}  // namespace modpak
