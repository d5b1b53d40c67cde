// A received request turned in place into the bare response that answers it
// with a result code alone.
#pragma once

#include <cstdint>

#include "platform/ose.h"

// Renumbers `request` SMF_RSP with result `err` and drops its TLV data; the
// rest of its header (realm, request id, table, flags) stays as the
// requester sent it.
void smf_make_bare_response(ose::SIGNAL* request, std::uint32_t err);
