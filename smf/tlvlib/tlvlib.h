// Building responses and TLV entries on plain management signals, without
// the signal buffer class.
#pragma once

#include <cstdint>

#include "platform/ose.h"
#include "smf/tlvlib/smf_signal.h"

// An 80-byte SMF_RSP answering `request` (a management signal of at least
// the header's size): version, subRealm, reqId, tableId and tableVersion
// copied, flags SMF_FLAG_NORESPONSE, err as given, no TLV data. Allocated with
// the kernel's `alloc`.
ose::SIGNAL* make_smf_rsp(const ose::SIGNAL* request, std::uint32_t err);
// As above, with a tag-2 entry holding `value` when value > 0. None when the
// entry could not be added.
ose::SIGNAL* make_smf_rsp(const ose::SIGNAL* request, std::uint32_t err, unsigned value);

// Appends one entry to the TLV data of the pool signal `sig` (owned by the
// caller), growing it in place or moving it to a larger signal. Returns the
// signal that now holds the data (possibly another one). On failure the old
// signal is freed and none is returned.
ose::SIGNAL* put_field(ose::SIGNAL* sig, std::uint32_t tag, const void* data, std::uint32_t length);

// The content of the first entry of data[0, length) whose whole tag word
// equals `tag`, with its length in `fieldlen`; null when there is none or the
// data ends inside an entry.
const std::uint8_t* get_field(const void* data, std::uint32_t length, std::uint32_t tag,
                              std::uint32_t& fieldlen);
