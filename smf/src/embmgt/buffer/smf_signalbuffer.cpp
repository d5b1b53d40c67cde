// Life of a signal buffer: taking or making its signal, positioning, handing
// the signal over.
#include "smf/src/embmgt/buffer/smf_signalbuffer.h"

#include <algorithm>
#include <cstring>

#include "smf/src/embmgt/buffer/smf_alloc.h"

smf_SignalBuffer::smf_SignalBuffer(ose::SIGNAL* sig, bool copy) {
    if (sig == nullptr) {
        sig_ = smf_nalloc(FRESH_SIZE, SMF_GET);
        if (sig_ != nullptr) {
            const std::uint16_t heapheld = smf_hdr(sig_)->flags & SMF_FLAG_HEAPHELD;
            std::memset(static_cast<void*>(sig_), 0, FRESH_SIZE);
            smf_hdr(sig_)->sigNo = SMF_GET;
            smf_hdr(sig_)->flags = heapheld;
        }
        owned_ = true;
    } else if (copy) {
        const ose::OSBUFSIZE size = smf_sigsize(&sig);
        sig_ = smf_nalloc(size, sig->sig_no);
        if (sig_ != nullptr) smf_sigcpy(sig_, sig, size);
        owned_ = true;
    } else {
        sig_ = sig;
    }
    if (sig_ == nullptr) {
        state_ |= NO_SIGNAL;
        return;
    }
    size_ = smf_sigsize(&sig_);
    initTlvPtrs();
}

smf_SignalBuffer::~smf_SignalBuffer() {
    if (owned_ && sig_ != nullptr) smf_free_buf(&sig_);
}

void smf_SignalBuffer::initTlvPtrs() {
    if (sig_ == nullptr) return;
    tag_ = SMF_HDR_SIZE;
    len_ = tag_ + 4;
    val_ = tag_ + 8;
    firstPending_ = false;
    numValues_ = 0;
    counted_ = 0;
    open_ = false;
    // The last place a length word may lie. A signal too short for its
    // header, or for the data its tlvLen claims, is read only as far as it goes.
    const std::uint32_t len = size_ >= SMF_HDR_SIZE ? tlvLen() : 0;
    endLimit_ = std::min<Off>(Off{SMF_HDR_SIZE} + len, size_) - 4;
    if (len == 0)
        state_ |= AT_END;
    else if (!outOfRoom_)
        state_ &= ~AT_END;
}

smf_SignalBuffer::Off smf_SignalBuffer::dataEnd() const {
    if (sig_ == nullptr || size_ < SMF_HDR_SIZE) return 0;
    return std::min<Off>(Off{SMF_HDR_SIZE} + tlvLen(), size_);
}

ose::SIGNAL* smf_SignalBuffer::signalBuffer() {
    if (sig_ == nullptr || outOfRoom_) return nullptr;
    ose::SIGNAL* out = sig_;
    if (owned_) {
        set_fieldlength();
        const std::uint32_t len = tlvLen();
        const std::uint32_t used = len == 0 ? SMF_MIN_SIGSIZE : SMF_HDR_SIZE + len;
        // Trimming only shrinks; a heap-held signal that is already as small keeps its size.
        if (used < size_) smf_set_sigsize(&out, used);
    }
    sig_ = nullptr;
    owned_ = false;
    state_ |= NO_SIGNAL;
    return out;
}
