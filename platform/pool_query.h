// Which pool a process's buffers come from, for the pool dumps and checks.
#pragma once

#include "platform/ose.h"

namespace ose {

// The pool that `alloc` of process `pid` (0: the caller) takes buffers from:
// its block's pool, or the kernel's system pool for a block without one. A
// block identity gives that block's pool. 0 for an identity that never
// existed or a process that has ended.
OSPOOLID get_pid_poolid(PROCESS pid);

}  // namespace ose
