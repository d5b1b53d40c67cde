// Management signals as the broker reads and writes them: a received signal
// is checked against its size before a field is read, and an outgoing one is
// built as a byte image and sent in one pool signal, or in fragments when it
// is larger than a pool signal may be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "peers/mgmt_broker/tlv_rows.h"
#include "platform/ose.h"
#include "smf/src/embmgt/fragments/smf_fragment_sig.h"
#include "smf/tlvlib/smf_signal.h"

namespace broker {

// Continuation fragment of a signal larger than one pool signal: the
// library's own layout.
using SmfFragment = smf_Fragment_t;
inline constexpr std::size_t SMF_FRAGMENT_HEAD = SMF_FRAG_HDR_SIZE;

// A received management signal: its header and its TLV data, which lies
// wholly inside the signal.
struct SmfView {
    const smf_Signal_t* head;
    const std::uint8_t* tlv;
    std::uint32_t tlv_len;
};
// Nullopt when `size` bytes cannot hold the header and the TLV data that
// `tlvLen` announces.
std::optional<SmfView> smf_view(const void* sig, std::size_t size);
std::optional<SmfView> smf_view(ose::SIGNAL* sig);

// A management signal's bytes: `head` with `sigNo`, `tlvLen` and the TLV data
// put in, 80 + TLV bytes long (the header, the data and 4 spare bytes).
Bytes smf_image(ose::SIGSELECT sig_no, const smf_Signal_t& head, const Bytes& tlv);

// Sends an image to `to`: in one pool signal when it fits 8192 bytes,
// otherwise as a first fragment (the image's first 8192 bytes, flag 0x0200)
// and continuation fragments.
void send_image(const Bytes& image, ose::PROCESS to);

}  // namespace broker
