// A request to another process, waited for while attached to it, so that a
// server that ends does not leave the caller waiting for ever.
#pragma once

#include "platform/ose.h"

// Sends `request` (ownership taken) to `to` and returns its answer numbered
// `reply_no` from `to`; null when `to` ended first (its attach signal is
// numbered `gone_no`) or no attach signal could be had.
ose::SIGNAL* attached_call(ose::SIGNAL* request, ose::PROCESS to, ose::SIGSELECT reply_no,
                           ose::SIGSELECT gone_no);
