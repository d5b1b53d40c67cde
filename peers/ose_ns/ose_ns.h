// Host stand-in for the name server "ose_ns": services added by processes
// (removed when the process ends), subscriptions with their identifiers, and
// added-path and removed-path notifications. On a board of linked kernels
// each kernel runs one; they tell each other of their services, so that a
// service is seen from another slot under the "%s_%d/" form of its path.
#pragma once

#include "platform/kernel.h"

// Spawns "ose_ns" on `kernel` and returns its pid.
ose::PROCESS ose_ns_start(ose::Kernel& kernel, ose::OSPRIORITY priority = 10);
