/*
 * Turns received management signals into size-checked views and outgoing ones into byte images
 * that OSE can carry. An incoming signal goes through smf_view, which yields pointers into the
 * signal and copies nothing, so a view lives only as long as its signal. An outgoing one is
 * assembled by smf_image and passed to send_image, which cuts it into several signals when one
 * pool signal cannot hold it. No state is kept between calls.
 */
#include "peers/mgmt_broker/broker_signals.h"

#include <algorithm>
#include <cstring>

namespace broker {

std::optional<SmfView> smf_view(const void* sig, std::size_t size) {
    if (sig == nullptr || size < SMF_HDR_SIZE) return std::nullopt;
    const auto* head = static_cast<const smf_Signal_t*>(sig);
    const std::uint32_t len = head->tlvLen;
    // Added in 64 bits, because in 32 bits a tlvLen near 0xFFFFFFFF would wrap to a small sum and
    // pass the check.
    if (std::uint64_t{SMF_HDR_SIZE} + len > size) return std::nullopt;
    return SmfView{head, static_cast<const std::uint8_t*>(sig) + SMF_HDR_SIZE, len};
}

std::optional<SmfView> smf_view(ose::SIGNAL* sig) {
    if (sig == nullptr) return std::nullopt;
    ose::SIGNAL* s = sig;
    return smf_view(sig, ose::sigsize(&s));
}

Bytes smf_image(ose::SIGSELECT sig_no, const smf_Signal_t& head, const Bytes& tlv) {
    Bytes image(SMF_MIN_SIGSIZE + tlv.size(), 0);
    smf_Signal_t h = head;
    h.sigNo = sig_no;
    h.tlvLen = static_cast<std::uint32_t>(tlv.size());
    std::memcpy(image.data(), &h, sizeof h);
    if (!tlv.empty()) std::memcpy(image.data() + SMF_HDR_SIZE, tlv.data(), tlv.size());
    return image;
}

namespace {

void send_bytes(ose::SIGSELECT no, const std::uint8_t* data, std::size_t size, ose::PROCESS to) {
    ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(size), no);
    std::memcpy(sig, data, size);
    ose::send(&sig, to);
}

}  // namespace

void send_image(const Bytes& image, ose::PROCESS to) {
    // The signal number is the image's first four bytes, so an image must hold at least those.
    const ose::SIGSELECT no = ose::load_be32(image.data());
    if (image.size() <= SMF_MAX_POOL_SIGSIZE) {
        send_bytes(no, image.data(), image.size(), to);
        return;
    }
    Bytes first(image.begin(), image.begin() + SMF_MAX_POOL_SIGSIZE);
    // The copied tlvLen still counts the TLV data of the whole image, not of this piece.
    auto* head = reinterpret_cast<smf_Signal_t*>(first.data());
    head->flags =
        static_cast<std::uint16_t>((head->flags & ~SMF_FLAG_HEAPHELD) | SMF_FLAG_MOREFRAGS);
    send_bytes(no, first.data(), first.size(), to);

    std::size_t at = SMF_MAX_POOL_SIGSIZE;
    while (at < image.size()) {
        // The fragment header counts towards the 8192-byte limit. A 10000-byte image has 1808
        // bytes left after the first signal.
        const std::size_t n = std::min(SMF_MAX_POOL_SIGSIZE - SMF_FRAGMENT_HEAD, image.size() - at);
        Bytes piece(SMF_FRAGMENT_HEAD + n, 0);
        SmfFragment f{};
        f.sigNo = SMF_FRAGMENT;
        f.version = SMF_VERSION;
        f.error = 0;
        f.more = at + n < image.size() ? 1 : 0;
        f.length = static_cast<std::uint32_t>(n);
        std::memcpy(piece.data(), &f, SMF_FRAGMENT_HEAD);
        std::memcpy(piece.data() + SMF_FRAGMENT_HEAD, image.data() + at, n);
        send_bytes(SMF_FRAGMENT, piece.data(), piece.size(), to);
        at += n;
    }
}

}  // namespace broker
