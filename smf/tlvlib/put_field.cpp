#include <cstring>

#include "loadmod/src/memory/nalloc.h"
#include "smf/tlvlib/tlv_entry.h"
#include "smf/tlvlib/tlvlib.h"

namespace {

// A larger signal with the content of *sig, or none (then *sig is freed).
// Room for a further field only while that stays within a pool's largest
// buffer.
ose::SIGNAL* move_to_larger(ose::SIGNAL** sig, std::uint64_t needed) {
    const std::uint64_t size = needed + 64 < SMF_MAX_POOL_SIGSIZE ? needed + 64 : needed;
    ose::SIGNAL* bigger = nullptr;
    if (size <= UINT32_MAX)
        bigger = nalloc(static_cast<ose::OSBUFSIZE>(size), smf_hdr(*sig)->sigNo);
    if (bigger != nullptr) std::memcpy(bigger, *sig, ose::sigsize(sig));
    ose::free_buf(sig);
    return bigger;
}

}  // namespace

ose::SIGNAL* put_field(ose::SIGNAL* sig, std::uint32_t tag, const void* data,
                       std::uint32_t length) {
    if (sig == nullptr) return nullptr;
    // A signal without a whole header has no tlvLen to append behind.
    if (ose::sigsize(&sig) < SMF_HDR_SIZE) {
        ose::free_buf(&sig);
        return nullptr;
    }
    const std::uint32_t tlvLen = smf_hdr(sig)->tlvLen;
    const std::uint64_t padded = smf_pad4(length);
    const std::uint64_t needed = std::uint64_t{tlvLen} + SMF_MIN_SIGSIZE + padded + 8;
    if (ose::sigsize(&sig) < needed &&
        (needed > UINT32_MAX || !ose::set_sigsize(&sig, static_cast<ose::OSBUFSIZE>(needed)))) {
        sig = move_to_larger(&sig, needed);
        if (sig == nullptr) return nullptr;
    }
    std::uint8_t* entry = smf_tlvdata(sig) + tlvLen;
    ose::store_be32(entry, tag);
    ose::store_be32(entry + 4, length);
    if (length > 0) std::memcpy(entry + 8, data, length);
    std::memset(entry + 8 + length, 0, padded - length);
    smf_hdr(sig)->tlvLen = static_cast<std::uint32_t>(tlvLen + padded + 8);
    return sig;
}
