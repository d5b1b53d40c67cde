// Writing entries into a signal buffer.
#include <algorithm>
#include <cstring>

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/buffer/smf_signalbuffer.h"
#include "smf/tlvlib/tlv_entry.h"

void smf_SignalBuffer::failWrite() {
    state_ |= AT_END;
    outOfRoom_ = true;
}

bool smf_SignalBuffer::cannotfit(std::uint32_t n) const {
    return val_ + Off{n} > endLimit_;
}

bool smf_SignalBuffer::resize(std::uint32_t n) {
    if (!writable()) return false;
    // Whole words, so that padding behind a value always lies inside.
    const Off wanted = Off(smf_pad4(std::uint64_t(std::max(endLimit_, val_) + Off{n})));
    if (wanted > Off{INT32_MAX}) {
        failWrite();
        return false;
    }
    const auto size = static_cast<ose::OSBUFSIZE>(wanted);
    if (size <= size_ || smf_set_sigsize(&sig_, size)) {
        size_ = std::max(size_, size);
        endLimit_ = Off(size_ & ~3u);
        state_ &= ~AT_END;
        return true;
    }
    ose::SIGNAL* bigger = smf_nalloc(size, SMF_GET);
    if (bigger == nullptr) {
        failWrite();
        return false;
    }
    // Offsets from the signal's start stay right in the new signal.
    smf_sigcpy(bigger, sig_, size_);
    smf_free_buf(&sig_);
    sig_ = bigger;
    size_ = size;
    endLimit_ = Off{size};
    state_ &= ~AT_END;
    return true;
}

std::uint32_t smf_SignalBuffer::set_fieldlength() {
    if (!writable() || !open_) return 0;
    const Off content = std::max<Off>(val_ - tag_ - 12, 0);
    const auto c = static_cast<std::uint32_t>(content);
    if (numValues_ > 1) ose::store_be32(base() + tag_ + 4, c);
    // Closing twice counts the entry once.
    smf_hdr(sig_)->tlvLen = tlvLen() + (c - counted_);
    counted_ = c;
    return c;
}

void smf_SignalBuffer::next() {
    // Only an entry that putTag opened is closed and stepped over; a second
    // close, from next or from the next putTag, leaves the position alone.
    if (!writable() || !open_) return;
    set_fieldlength();
    // An entry without a value ends behind its length word.
    tag_ = numValues_ > 0 ? len_ : tag_ + 8;
    len_ = tag_ + 4;
    val_ = tag_ + 8;
    numValues_ = 0;
    counted_ = 0;
    open_ = false;
}

bool smf_SignalBuffer::putTag(std::uint32_t tag) {
    if (!writable()) return false;
    next();
    if (cannotfit(12) && !resize(36)) return false;
    std::uint8_t* p = base() + tag_;
    ose::store_be32(p, tag);
    ose::store_be32(p + 4, 0);
    ose::store_be32(p + 8, 0);
    numValues_ = 0;
    counted_ = 0;
    open_ = true;
    smf_hdr(sig_)->tlvLen = tlvLen() + 8;
    return true;
}

bool smf_SignalBuffer::append(const void* b1, std::uint32_t l1, const void* b2, std::uint32_t l2,
                              bool twoPart, std::uint32_t growth) {
    if (!writable()) return false;
    const std::uint64_t first = twoPart ? smf_pad4(l1) : l1;
    const std::uint64_t total = first + l2;
    if (total > UINT32_MAX) return false;
    if (val_ + Off(total) > endLimit_ && !resize(growth)) return false;
    std::uint8_t* p = base() + val_;
    if (l1 > 0) std::memcpy(p, b1, l1);
    std::memset(p + l1, 0, first - l1);
    if (l2 > 0) std::memcpy(p + first, b2, l2);
    std::memset(p + total, 0, smf_pad4(total) - total);
    ose::store_be32(base() + len_, static_cast<std::uint32_t>(total));
    ++numValues_;
    len_ = val_ + Off(smf_pad4(total));
    val_ = len_ + 4;
    return true;
}

bool smf_SignalBuffer::put(std::uint32_t length, const void* bytes) {
    return append(bytes, length, nullptr, 0, false, length);
}

bool smf_SignalBuffer::put(std::uint32_t length1, const void* bytes1, std::uint32_t length2,
                           const void* bytes2) {
    const std::uint64_t total = smf_pad4(length1) + length2;
    if (total > UINT32_MAX) return false;
    return append(bytes1, length1, bytes2, length2, true, static_cast<std::uint32_t>(total));
}
