// Signal allocation that returns null instead of ending the caller when the
// pool is exhausted.
#pragma once

#include "platform/ose.h"

ose::SIGNAL* nalloc(ose::OSBUFSIZE size, ose::SIGSELECT signo);
// Sets the caller's "ZEPALLOC_RESERVE".
void nalloc_reserve(ose::OSBUFSIZE bytes);
