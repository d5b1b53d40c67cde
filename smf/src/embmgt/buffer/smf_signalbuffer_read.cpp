// Reading entries and list elements of a signal buffer.
#include <algorithm>

#include "smf/src/embmgt/buffer/smf_signalbuffer.h"
#include "smf/tlvlib/tlv_entry.h"

// The result is the end offset of the entry at tag_, cut to the end of the data. When the 8-byte
// entry header does not fit it is 0, which makes the callers' bounds checks fail without a test of
// their own. A length word of 20 gives tag_ + 28.
smf_SignalBuffer::Off smf_SignalBuffer::valueEnd() const {
    // Values of the current entry lie inside its content.
    const Off end = dataEnd();
    if (tag_ + 8 > end) return 0;
    return std::min<Off>(end, tag_ + 8 + Off{ose::load_be32(base() + tag_ + 4)});
}

// The stored length must equal `length` exactly, so a 4-byte read of an 8-byte value gives null
// instead of half the value.
const std::uint8_t* smf_SignalBuffer::current(std::uint32_t length) const {
    if (!good()) return nullptr;
    const Off end = valueEnd();
    if (len_ + 4 > end || ose::load_be32(base() + len_) != length) return nullptr;
    if (val_ + Off{length} > end) return nullptr;
    return base() + val_;
}

// The outputs are set after both bounds checks, so on false they keep what they held. `data`
// points into the signal and must not outlive it.
bool smf_SignalBuffer::getValue(std::uint32_t& length, const std::uint8_t*& data) {
    if (!good()) return false;
    const Off end = valueEnd();
    if (len_ + 4 > end) return false;
    const std::uint32_t len = ose::load_be32(base() + len_);
    if (val_ + Off{len} > end) return false;
    length = len;
    data = base() + val_;
    return true;
}

// The search starts at the current entry and runs forward. A failed search keeps the position, but
// even then a pending list start is dropped.
bool smf_SignalBuffer::seek(std::uint32_t tag) {
    if (!good()) return false;
    firstPending_ = false;
    const Off end = dataEnd();
    std::uint64_t off = static_cast<std::uint64_t>(tag_);
    smf_TlvEntry e;
    while (smf_tlv_entry_at(base(), static_cast<std::uint64_t>(end), off, e)) {
        if ((e.tag & SMF_TAG_MASK) == (tag & SMF_TAG_MASK)) {
            tag_ = Off(off);
            len_ = tag_ + 4;
            val_ = tag_ + 8;
            numValues_ = 0;
            return true;
        }
        off = smf_tlv_next(off, e.length);
    }
    return false;
}

// Reads the count and arms nextEntry to step to the first element. The count is not compared with
// the elements present, so callers must also stop when nextEntry returns false.
int smf_SignalBuffer::getNumEntries() {
    if (!good() || val_ + 4 > valueEnd()) return -1;
    const std::uint32_t count = ose::load_be32(base() + val_);
    firstPending_ = true;
    return count > std::uint32_t{INT_MAX} ? INT_MAX : static_cast<int>(count);
}

bool smf_SignalBuffer::nextEntry() {
    if (!good()) return false;
    const Off end = valueEnd();
    Off len;
    if (firstPending_) {
        len = val_ + 4;  // the count is 4 bytes
        firstPending_ = false;
    } else {
        if (len_ + 4 > end) return false;
        // Elements start on whole words: a 2-byte value at val_ puts the next length word at val_
        // + 4.
        len = val_ + Off(smf_pad4(ose::load_be32(base() + len_)));
    }
    if (len + 4 > end) {
        // Running out of the entry while other entries follow ends the list without setting
        // AT_END.
        if (len + 4 > dataEnd()) state_ |= AT_END;
        return false;
    }
    len_ = len;
    val_ = len + 4;
    return true;
}
