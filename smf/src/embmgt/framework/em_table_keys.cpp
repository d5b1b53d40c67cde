// Key sets: taking the key entries off the front of TLV data, sharing them,
// and their order and matching.
#include "smf/src/embmgt/framework/em_table_keys.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "loadmod/src/memory/lm_malloc.h"
#include "platform/be.h"
#include "smf/tlvlib/smf_signal.h"

namespace {

// One TLV entry inside [0, length): its tag, content and whole size.
struct Entry {
    std::uint32_t tag;
    std::uint32_t contentLength;
    const std::uint8_t* content;
    std::uint32_t size;  // with header and padding
};

// The entry at `offset`, if its header and content lie inside the data.
bool entryAt(const std::uint8_t* data, std::uint32_t length, std::uint32_t offset, Entry& e) {
    // The offset is tested first because length - offset is unsigned and would wrap to a huge
    // value past the end.
    if (offset > length || length - offset < 8) return false;
    e.tag = ose::load_be32(data + offset);
    e.contentLength = ose::load_be32(data + offset + 4);
    if (e.contentLength > length - offset - 8) return false;
    e.content = data + offset + 8;
    // Rounds up to a multiple of 4, in 64 bits so that adding the header cannot wrap. A content of
    // 5 bytes pads to 8 and the entry takes 16.
    const std::uint64_t padded = (std::uint64_t{e.contentLength} + 3) & ~std::uint64_t{3};
    // Data may end right after the content without its padding; the cap then keeps offset + size
    // from passing `length`.
    e.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(8 + padded, length - offset));
    return true;
}

}  // namespace

std::uint32_t getTlvLengthOfKeys(const em_TableProps_t* props, std::uint32_t length,
                                 const std::uint8_t* data) {
    if (props == nullptr || data == nullptr || props->keyTags == nullptr) return 0;
    std::uint32_t offset = 0;
    for (unsigned k = 0; k < props->numKeys; ++k) {
        Entry e{};
        // Keys are matched by position, so the first absent, cut or misplaced one ends the run.
        // With key tags 0x100 and 0x101, data starting with 0x101 gives 0.
        if (!entryAt(data, length, offset, e) || e.tag != props->keyTags[k]) break;
        offset += e.size;
    }
    return offset;
}

bool lessOfKeyFields(std::uint32_t lenA, const std::uint8_t* a, std::uint32_t lenB,
                     const std::uint8_t* b) {
    if (lenA == 0 || a == nullptr) return false;  // an empty set is never less
    if (lenB == 0 || b == nullptr) return true;   // a non-empty set is less than an empty one
    std::uint32_t offA = 0, offB = 0;
    for (;;) {
        Entry ea{}, eb{};
        const bool hasA = entryAt(a, lenA, offA, ea);
        const bool hasB = entryAt(b, lenB, offB, eb);
        // When both run out together the sets are equal, and neither is less.
        if (!hasA || !hasB) return hasA && !hasB;  // the set that still has entries is less
        if (ea.tag != eb.tag) return ea.tag < eb.tag;
        const std::uint32_t common = std::min(ea.contentLength, eb.contentLength);
        if (const int c = std::memcmp(ea.content, eb.content, common); c != 0) return c < 0;
        // Reached when the common bytes are equal, so "a" sorts before "ab".
        if (ea.contentLength != eb.contentLength) return ea.contentLength < eb.contentLength;
        offA += ea.size;
        offB += eb.size;
    }
}

em_TableKeys* em_TableKeys::fromEntries(std::uint32_t length, const std::uint8_t* data, bool copy) {
    if (length > 0xFFFF) return nullptr;  // the set's length is a 16-bit word
    void* mem = lm::malloc(sizeof(em_TableKeys));
    if (mem == nullptr) return nullptr;
    auto* keys = new (mem) em_TableKeys;
    keys->length_ = static_cast<std::uint16_t>(length);
    if (copy && length > 0) {
        auto* bytes = static_cast<std::uint8_t*>(lm::malloc(length));
        if (bytes == nullptr) {
            // The object came from placement new, so it is destroyed by hand before its memory
            // goes back. OWNED is not set yet, so the destructor frees no bytes.
            keys->~em_TableKeys();
            lm::free(mem);
            return nullptr;
        }
        std::memcpy(bytes, data, length);
        keys->data_ = bytes;
        keys->flags_ = OWNED;
    } else {
        // Without OWNED the destructor leaves the bytes to the caller. An empty set also lands
        // here when `copy` is set, and holds null.
        keys->data_ = length > 0 ? data : nullptr;
    }
    return keys;
}

em_TableKeys* em_TableKeys::newInstance(const em_TableProps_t* props, std::uint32_t length,
                                        const std::uint8_t* data, bool copy) {
    return fromEntries(getTlvLengthOfKeys(props, length, data), data, copy);
}

em_TableKeys::~em_TableKeys() {
    if ((flags_ & OWNED) != 0) lm::free(const_cast<std::uint8_t*>(data_));
}

// Undoes the lm::malloc and placement new of fromEntries(), which is why `delete` cannot be used
// here.
void em_TableKeys::release() {
    if (--refCount_ != 0) return;
    this->~em_TableKeys();
    lm::free(this);
}

bool em_TableKeys::operator==(const em_TableKeys& other) const {
    // Two empty sets are equal without memcmp, since their data_ is null.
    return length_ == other.length_ &&
           (length_ == 0 || std::memcmp(data_, other.data_, length_) == 0);
}

bool em_TableKeys::operator<(const em_TableKeys& other) const {
    return lessOfKeyFields(length_, data_, other.length_, other.data_);
}

// Walks both sets like a merge, which relies on ascending tags in each. Request {0x100 = a, 0x101
// = 6} against registered {0x101 = 6} skips 0x100, finds 0x101 equal and matches.
bool em_TableKeys::keysMatch(const em_TableKeys& registered) const {
    std::uint32_t offR = 0, offK = 0;
    for (;;) {
        Entry er{}, ek{};
        // Once one side has run out no common tag can follow, so an empty set matches any other.
        if (!entryAt(data_, length_, offR, er) ||
            !entryAt(registered.data_, registered.length_, offK, ek)) {
            return true;
        }
        if (er.tag < ek.tag) {
            offR += er.size;
        } else if (ek.tag < er.tag) {
            offK += ek.size;
        } else {
            if (er.contentLength != ek.contentLength ||
                std::memcmp(er.content, ek.content, er.contentLength) != 0) {
                return false;
            }
            offR += er.size;
            offK += ek.size;
        }
    }
}
