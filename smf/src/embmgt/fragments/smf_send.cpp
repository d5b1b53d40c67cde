// Sending a management signal, in fragments when it is heap-held and too
// large for one pool signal.
#include <algorithm>
#include <cstring>

#include "loadmod/src/memory/nalloc.h"
#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/fragments/smf_fragments.h"

namespace {

// The flags are read and written back whole, so the bits outside the given one keep their values.
void set_flag(ose::SIGNAL* sig, std::uint16_t bit, bool on) {
    smf_Signal_t* h = smf_hdr(sig);
    h->flags = static_cast<std::uint16_t>(on ? (h->flags | bit) : (h->flags & ~bit));
}

// Bytes a transfer of the heap-held `sig` carries: header, data and the 4
// spare bytes, never more than its block holds even when tlvLen claims so.
std::uint32_t transfer_size(ose::SIGNAL* sig) {
    // Both sums are made in 64 bits, so a huge tlvLen cannot wrap around to a small total. The
    // smaller sum wins, which keeps the later copies inside the heap block.
    const std::uint64_t total = std::uint64_t{smf_hdr(sig)->tlvLen} + SMF_MIN_SIGSIZE;
    const std::uint64_t held = std::uint64_t{smf_heapsig(sig)->size} + SMF_HEAPSIG_SPARE;
    return static_cast<std::uint32_t>(std::min(total, held));
}

// Turns the reserve signal into a continuation fragment that tells the
// receiver the transfer is abandoned, and sends it.
void send_error_fragment(ose::SIGNAL* sig, ose::PROCESS from, ose::PROCESS to) {
    // A reference to the field, not a copy: sending clears the field itself, so freeing the
    // heap-held signal afterwards cannot meet a reserve that is already gone. The size check asks
    // for one byte beyond the header because data[0] is written below.
    ose::SIGNAL*& reserve = smf_heapsig(sig)->reserve;
    if (reserve == nullptr || ose::sigsize(&reserve) < SMF_FRAG_HDR_SIZE + 1) return;
    auto* frag = reinterpret_cast<smf_Fragment_t*>(reserve);
    frag->sigNo = SMF_FRAGMENT;
    frag->version = SMF_VERSION;
    frag->error = SMF_FRAG_ENOMEM;
    frag->more = 0;
    std::memset(frag->pad, 0, sizeof frag->pad);
    frag->length = 0;
    frag->data[0] = 0;
    ose::send_w_s(&reserve, from, to);
}

// With 8192-byte buffers free, 17364 bytes leave as 8192, then 8172 behind a 20-byte fragment
// header, then the last 1000.
std::uint32_t send_in_pieces(ose::SIGNAL* sig, ose::PROCESS from, ose::PROCESS to) {
    const std::uint32_t total = transfer_size(sig);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sig);
    const ose::SIGSELECT number = smf_hdr(sig)->sigNo;
    std::uint32_t sent = 0;
    while (sent < total) {
        const std::uint32_t remaining = total - sent;
        ose::SIGNAL* piece = nullptr;
        if (sent == 0) {
            const ose::OSBUFSIZE size = alloc_avail_sz(remaining, SMF_MIN_SIGSIZE, &piece, number);
            // No error fragment here: the receiver has seen nothing of this transfer yet and waits
            // for nothing.
            if (size == 0) return SMF_FRAG_ENOMEM;
            const std::uint32_t n = std::min(size, remaining);
            std::memcpy(piece, bytes, n);
            // The copy brought the header's old flags along, so they can only be corrected after
            // it.
            set_flag(piece, SMF_FLAG_HEAPHELD, false);
            set_flag(piece, SMF_FLAG_MOREFRAGS, n < remaining);
            // The class may be larger than the bytes it carries.
            ose::set_sigsize(&piece, n);
            sent = n;
        } else {
            const ose::OSBUFSIZE size = alloc_avail_sz(remaining + SMF_FRAG_HDR_SIZE,
                                                       SMF_MIN_SIGSIZE, &piece, SMF_FRAGMENT);
            if (size == 0) {
                send_error_fragment(sig, from, to);
                return SMF_FRAG_ENOMEM;
            }
            // The buffer must hold the fragment header too, so the header's size is added to the
            // request above and taken off again here.
            const std::uint32_t n = std::min(size - SMF_FRAG_HDR_SIZE, remaining);
            auto* frag = reinterpret_cast<smf_Fragment_t*>(piece);
            frag->version = SMF_VERSION;
            frag->error = 0;
            frag->more = n < remaining ? 1 : 0;
            std::memset(frag->pad, 0, sizeof frag->pad);
            frag->length = n;
            std::memcpy(frag->data, bytes + sent, n);
            ose::set_sigsize(&piece, SMF_FRAG_HDR_SIZE + n);
            sent += n;
        }
        // The piece belongs to the receiver from here on; the next round starts with a new
        // pointer.
        ose::send_w_s(&piece, from, to);
    }
    return 0;
}

}  // namespace

std::uint32_t smf_send(ose::SIGNAL** sig, ose::PROCESS to) {
    return smf_send_w_s(sig, ose::current_process(), to);
}

std::uint32_t smf_send_w_s(ose::SIGNAL** sig, ose::PROCESS from, ose::PROCESS to) {
    if (!mallocedsignal(*sig)) {
        ose::send_w_s(sig, from, to);
        return 0;
    }
    const std::uint32_t total = transfer_size(*sig);
    std::uint32_t result = 0;
    ose::SIGNAL* whole =
        total <= SMF_MAX_POOL_SIGSIZE ? nalloc(total, smf_hdr(*sig)->sigNo) : nullptr;
    // Without a whole buffer, even a signal within the pool limit goes out in pieces, which may
    // fit smaller classes.
    if (whole != nullptr) {
        std::memcpy(whole, *sig, total);
        set_flag(whole, SMF_FLAG_HEAPHELD, false);
        set_flag(whole, SMF_FLAG_MOREFRAGS, false);
        ose::send_w_s(&whole, from, to);
    } else {
        result = send_in_pieces(*sig, from, to);
    }
    // The signal is used up on failure as well, so a caller cannot send it again after
    // SMF_FRAG_ENOMEM.
    smf_free_buf(sig);
    return result;
}
