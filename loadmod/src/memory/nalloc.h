// Signal allocation that returns null instead of ending the caller when the
// pool is exhausted.
#pragma once

#include "platform/ose.h"

ose::SIGNAL* nalloc(ose::OSBUFSIZE size, ose::SIGSELECT signo);
// Sets the caller's "ZEPALLOC_RESERVE".
void nalloc_reserve(ose::OSBUFSIZE bytes);

// Called with a request the pool service could not satisfy; they do nothing
// and are there to be caught in a debugger.
void nalloc_failed(ose::PoolInfoRequest* request);
void zzmalloc_failed(ose::PoolInfoRequest* request);

// The "zep_pool_info" service's answer for `size` bytes: true with *buffer
// set (possibly null) when the service answered, false when there is no
// service or the call failed.
bool pool_service_alloc(ose::OSBUFSIZE size, ose::SIGNAL** buffer,
                        void (*on_none)(ose::PoolInfoRequest*));
