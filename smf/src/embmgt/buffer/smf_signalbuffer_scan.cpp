// Searches over the whole TLV data of a signal, without a buffer.
#include <algorithm>
#include <cstring>

#include "smf/src/embmgt/buffer/smf_alloc.h"
#include "smf/src/embmgt/buffer/smf_signalbuffer.h"
#include "smf/tlvlib/tlv_entry.h"

namespace {

// The TLV data of `sig` as far as both tlvLen and the signal reach.
std::uint64_t data_size(ose::SIGNAL* sig) {
    const ose::OSBUFSIZE size = smf_sigsize(&sig);
    // Without this check the subtraction below could wrap around to a huge size for a signal
    // shorter than its header.
    if (size < SMF_HDR_SIZE) return 0;
    return std::min<std::uint64_t>(smf_hdr(sig)->tlvLen, size - SMF_HDR_SIZE);
}

// The NUL-terminated text at p within [p, end), or null.
const char* text_at(const std::uint8_t* p, const std::uint8_t* end) {
    // p may equal end when the text before it used up the content, so the range is tested before
    // memchr gets its length.
    if (p >= end || std::memchr(p, 0, static_cast<std::size_t>(end - p)) == nullptr) return nullptr;
    return reinterpret_cast<const char*>(p);
}

}  // namespace

// With a prompt, the third text of a question must equal it and the identifiers in `q` are
// ignored; without one, tableId and questionId of `q` select the question. The first match wins.
// `q` and `text` change on success alone, and `text` points into the signal, so it is valid no
// longer than the signal.
bool smf_SignalBuffer::findq(ose::SIGNAL* sig, smf_qprops_t& q, const char*& text,
                             const char* prompt) {
    if (sig == nullptr) return false;
    const std::uint64_t size = data_size(sig);
    const std::uint8_t* data = smf_tlvdata(sig);
    smf_TlvEntry e;
    for (std::uint64_t off = 0; smf_tlv_entry_at(data, size, off, e);
         off = smf_tlv_next(off, e.length)) {
        if ((e.tag & SMF_TAG_MASK) != SMF_TAG_QUESTION || e.length <= 11) continue;
        smf_qprops_t rec;
        std::memcpy(&rec, e.content, sizeof rec);
        const std::uint8_t* end = e.content + e.length;
        const char* answer = text_at(e.content + sizeof rec, end);
        // A question without a terminated first text is passed over, and the search goes on behind
        // it.
        if (answer == nullptr) continue;
        if (prompt != nullptr) {
            const char* second = text_at(
                reinterpret_cast<const std::uint8_t*>(answer) + std::strlen(answer) + 1, end);
            // Each text starts one byte behind the NUL of the one before. In "secret", "",
            // "Password:" the middle text is empty but still takes its NUL, so the prompt is found
            // as the third.
            const char* third = second == nullptr
                                    ? nullptr
                                    : text_at(reinterpret_cast<const std::uint8_t*>(second) +
                                                  std::strlen(second) + 1,
                                              end);
            if (third == nullptr || std::strcmp(third, prompt) != 0) continue;
        } else if (rec.tableId != q.tableId || rec.questionId != q.questionId) {
            continue;
        }
        q = rec;
        text = answer;
        return true;
    }
    return false;
}

// Walks the signal from its first entry on each call and needs no buffer or position.
bool smf_SignalBuffer::getValue(ose::SIGNAL* sig, std::uint32_t tag, unsigned& value) {
    if (sig == nullptr) return false;
    const std::uint64_t size = data_size(sig);
    const std::uint8_t* data = smf_tlvdata(sig);
    smf_TlvEntry e;
    for (std::uint64_t off = 0; smf_tlv_entry_at(data, size, off, e);
         off = smf_tlv_next(off, e.length)) {
        if ((e.tag & SMF_TAG_MASK) != (tag & SMF_TAG_MASK)) continue;
        // The first entry with the tag decides: a wrong length ends the search, even if a later
        // entry with the same tag would fit.
        if (e.length != 4) return false;
        value = ose::load_be32(e.content);
        return true;
    }
    return false;
}
