// The continuation fragment: the bytes of a large management signal that
// follow its first fragment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/be.h"
#include "smf/tlvlib/smf_signal.h"

struct smf_Fragment_t {
    ose::be_u32 sigNo;  // SMF_FRAGMENT
    ose::be_u32 version;
    ose::be_u32 error;  // 0, or SMF_FRAG_ENOMEM: the sender gave up
    std::uint8_t more;  // 1 when more fragments follow
    std::uint8_t pad[3];
    ose::be_u32 length;  // data bytes in this fragment
    std::uint8_t data[1];
};
static_assert(offsetof(smf_Fragment_t, version) == 4 && offsetof(smf_Fragment_t, error) == 8);
static_assert(offsetof(smf_Fragment_t, more) == 12 && offsetof(smf_Fragment_t, length) == 16);
static_assert(offsetof(smf_Fragment_t, data) == 20 && alignof(smf_Fragment_t) == 1);

// Bytes of a continuation fragment in front of its data.
inline constexpr std::uint32_t SMF_FRAG_HDR_SIZE = offsetof(smf_Fragment_t, data);

// Results of sending and receiving.
inline constexpr std::uint32_t SMF_FRAG_ENOMEM = 41;  // out of memory or signal memory
inline constexpr std::uint32_t SMF_FRAG_ELOST = 44;   // the sender went silent or ended
