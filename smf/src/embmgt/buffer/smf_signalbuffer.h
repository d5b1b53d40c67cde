// Writes and reads the TLV entries of a management signal, growing the
// signal in place or by moving it to a larger one as entries are added.
//
// Writing: putTag starts an entry, put appends one value to it (a further
// value gets its own length word), signalBuffer closes the last entry, trims
// the signal and hands it over. Reading: seek finds an entry by the low 24
// bits of its tag, searching forward only; getValue reads its value; lists
// are read with getNumEntries and nextEntry. Every read is bounded by both
// tlvLen and the signal's size, whatever the data says.
#pragma once

#include <climits>
#include <cstdint>

#include "platform/ose.h"
#include "smf/src/embmgt/buffer/smf_wire.h"
#include "smf/tlvlib/smf_signal.h"

// First content of a question entry (tag 18); three NUL-terminated texts
// follow it: answer, second text, prompt.
struct smf_qprops_t {
    ose::be_u32 flags;  // bits 31, 30 options; 29 yes/no; 28 answered; 0-15 prompt length
    std::uint8_t questionId;
    std::uint8_t reason;
    ose::be_u16 tableId;
};
static_assert(sizeof(smf_qprops_t) == 8 && offsetof(smf_qprops_t, questionId) == 4 &&
              offsetof(smf_qprops_t, reason) == 5 && offsetof(smf_qprops_t, tableId) == 6);

class smf_SignalBuffer {
  public:
    static constexpr std::uint8_t AT_END = 0x01;     // at the end of the data, or out of room
    static constexpr std::uint8_t NO_SIGNAL = 0x04;  // allocation failed or signal handed out
    static constexpr ose::OSBUFSIZE FRESH_SIZE = 120;

    // No signal: a fresh, zeroed 120-byte SMF_GET signal that the buffer
    // owns. A signal with `copy`: an owned copy of it. A signal without
    // `copy`: read in place, never written, not freed.
    explicit smf_SignalBuffer(ose::SIGNAL* sig = nullptr, bool copy = false);
    ~smf_SignalBuffer();
    smf_SignalBuffer(const smf_SignalBuffer&) = delete;
    smf_SignalBuffer& operator=(const smf_SignalBuffer&) = delete;

    // Back to the first entry; AT_END when there is no TLV data.
    void initTlvPtrs();
    bool good() const { return (state_ & 0x07) == 0; }
    std::uint8_t state() const { return state_; }

    // Closes the last entry, trims the signal to its data (76 + tlvLen, 80
    // when empty) and gives it to the caller. None when there is no signal
    // or a write ran out of memory.
    ose::SIGNAL* signalBuffer();

    bool putTag(std::uint32_t tag);
    // One fixed-size value (smf_wire<T>); false when it has no wire form or
    // the signal cannot grow.
    template <typename T>
    bool put(const T& value) {
        std::uint8_t bytes[smf_wire<T>::size];
        if (!smf_wire<T>::store(bytes, value)) return false;
        return append(bytes, smf_wire<T>::size, nullptr, 0, false, 36);
    }
    bool put(std::uint32_t length, const void* bytes);
    // One value of two parts: part 1 padded to 4, then part 2.
    bool put(std::uint32_t length1, const void* bytes1, std::uint32_t length2, const void* bytes2);
    // Closes the entry putTag opened and moves behind it; nothing when
    // no entry is open.
    void next();
    bool cannotfit(std::uint32_t n) const;
    // Closes the current entry: its length word covers every value written
    // into it, and tlvLen counts it. Returns the content length.
    std::uint32_t set_fieldlength();
    // Grows the signal by n bytes beyond the end limit or write position.
    bool resize(std::uint32_t n);

    // Makes the entry with this tag (low 24 bits) current, searching from
    // the current entry on; false and nothing moved when there is none.
    bool seek(std::uint32_t tag);
    // The current value, if its length is exactly T's wire size.
    template <typename T>
    bool getValue(T& value) {
        const std::uint8_t* p = current(smf_wire<T>::size);
        if (p == nullptr) return false;
        smf_wire<T>::load(p, value);
        return true;
    }
    // Length and address of the current value.
    bool getValue(std::uint32_t& length, const std::uint8_t*& data);
    // The count that starts a list entry, arming list reading; -1 when not
    // good or unreadable.
    int getNumEntries();
    // To the next list element; false at the end of the entry.
    bool nextEntry();

    // The question entry (tag 18) matching `prompt` (its third text) or,
    // without one, q's table and question identifiers. On a match q gets the
    // entry's record and text its answer.
    static bool findq(ose::SIGNAL* sig, smf_qprops_t& q, const char*& text, const char* prompt);
    // The first entry with this tag in the whole data, if its length is 4.
    static bool getValue(ose::SIGNAL* sig, std::uint32_t tag, unsigned& value);

  private:
    using Off = std::int64_t;  // offsets from the start of the signal

    std::uint8_t* base() const { return reinterpret_cast<std::uint8_t*>(sig_); }
    std::uint32_t tlvLen() const { return smf_hdr(sig_)->tlvLen; }
    bool writable() const { return sig_ != nullptr && owned_ && !outOfRoom_; }
    Off dataEnd() const;
    Off valueEnd() const;
    // The current value's bytes when its length is `length` and it lies inside.
    const std::uint8_t* current(std::uint32_t length) const;
    bool append(const void* b1, std::uint32_t l1, const void* b2, std::uint32_t l2, bool twoPart,
                std::uint32_t growth);
    void failWrite();

    std::uint8_t state_ = 0;
    ose::SIGNAL* sig_ = nullptr;
    bool owned_ = false;
    bool outOfRoom_ = false;  // a write failed: the signal lacks a value
    std::uint32_t size_ = 0;
    Off endLimit_ = 0;
    Off tag_ = 0;  // current entry's tag word
    Off len_ = 0;  // current length word
    Off val_ = 0;  // current value, or the write position
    bool firstPending_ = false;
    std::uint32_t numValues_ = 0;
    std::uint32_t counted_ = 0;  // content of the current entry already in tlvLen
    bool open_ = false;          // putTag started the current entry and next has not closed it
};
