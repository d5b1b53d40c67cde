/*
 * Keeps an index together with a name whose text several copies can share. setName builds one
 * block holding a count byte and the text; copying raises the count and cleanup lowers it, and the
 * block is freed when the count reaches zero. The count is a plain byte changed without a lock.
 */
#include "smf/src/embmgt/buffer/smf_namedindex.h"

#include <cstring>

#include "loadmod/src/memory/lm_malloc.h"

const char smf_NamedIndex_t::nullname[1] = "";

namespace {

// A count that reached its limit sticks there: the text is then kept for
// good rather than freed while other copies still use it.
constexpr unsigned char kStuck = 0xFF;

unsigned char& count_of(char* name) {
    return reinterpret_cast<unsigned char*>(name)[-1];
}

void release(char* name) {
    if (name == nullptr) return;
    unsigned char& count = count_of(name);
    // Reaching 255 ends the counting for good; below that, the last release frees from the count
    // byte, where the block starts.
    if (count != kStuck && --count == 0) lm::free(name - 1);
}

}  // namespace

smf_NamedIndex_t::smf_NamedIndex_t(const smf_NamedIndex_t& other) : index(other.index) {
    share(other.name_);
}

smf_NamedIndex_t& smf_NamedIndex_t::operator=(const smf_NamedIndex_t& other) {
    if (this != &other) {
        char* old = name_;
        share(other.name_);  // before releasing: both may share one text
        release(old);
        index = other.index;
    }
    return *this;
}

void smf_NamedIndex_t::share(char* name) {
    if (name != nullptr && count_of(name) != kStuck) ++count_of(name);
    name_ = name;
}

bool smf_NamedIndex_t::setName(const char* text) {
    char* name = nullptr;
    if (text != nullptr) {
        const std::size_t len = std::strlen(text);
        // Two extra bytes hold the count and the terminator: "port" takes 6, with the text
        // starting at offset 1.
        auto* block = static_cast<char*>(lm::malloc(len + 2));
        if (block == nullptr) return false;
        block[0] = 1;
        std::memcpy(block + 1, text, len + 1);
        name = block + 1;
    }
    // The old name goes only after the copy is made, so a failed allocation changes nothing and
    // text may even point into the old name.
    cleanup();
    name_ = name;
    index = NO_INDEX;
    return true;
}

void smf_NamedIndex_t::cleanup() {
    release(name_);
    name_ = nullptr;
}

bool smf_NamedIndex_t::operator<(const smf_NamedIndex_t& other) const {
    if (name_ == nullptr) return other.name_ != nullptr;
    if (other.name_ == nullptr) return false;
    return std::strcmp(name_, other.name_) < 0;
}

bool smf_NamedIndex_t::operator==(const smf_NamedIndex_t& other) const {
    // NO_INDEX must not match here, or two different names without an index would compare equal.
    if (index != NO_INDEX && index == other.index) return true;
    if (name_ != nullptr && other.name_ != nullptr) return std::strcmp(name_, other.name_) == 0;
    return index == other.index || (name_ == nullptr && other.name_ == nullptr);
}

bool smf_NamedIndex_t::operator==(const char* text) const {
    if (name_ == nullptr || text == nullptr) return name_ == nullptr && text == nullptr;
    return std::strcmp(name_, text) == 0;
}
