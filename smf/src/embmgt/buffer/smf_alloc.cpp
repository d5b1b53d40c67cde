/*
 * Serves management signals from two places, the kernel's pool and the module heap, behind one set
 * of calls. Allocation tries the pool for sizes it can hold and otherwise builds a block on the
 * heap and lists the signal's address in heapsigs. The sizing, freeing and sender calls ask
 * mallocedsignal where a signal lives, then use either the block header in front of it or the
 * kernel's own function. A heap-held signal therefore has to keep a fragmentable number and its
 * flag until smf_free_buf.
 */
#include "smf/src/embmgt/buffer/smf_alloc.h"

#include <cstring>

#include "loadmod/src/memory/lm_malloc.h"
#include "loadmod/src/memory/nalloc.h"

namespace {

// First byte past the two-byte flags field; a shorter signal or copy does not cover the whole
// field.
constexpr std::uint32_t kFlagsEnd = offsetof(smf_Signal_t, flags) + 2;

bool management_number(ose::SIGSELECT n) {
    return n >= SMF_GET && n <= SMF_APPPUSHMSG;
}

// Heap-held signals alive, by address. Only addresses are compared, so a
// signal of any origin and size can be looked up. Processes change it only
// between kernel calls, so no lock is needed.
ose::SIGNAL* heapsigs[SMF_MAX_HEAPSIGS];
std::size_t heapsig_count = 0;

// Gives heapsig_count when the address is not listed, which is what callers test for.
std::size_t heapsig_slot(const ose::SIGNAL* sig) {
    std::size_t i = 0;
    while (i < heapsig_count && heapsigs[i] != sig) ++i;
    return i;
}

void heapsig_forget(const ose::SIGNAL* sig) {
    const std::size_t i = heapsig_slot(sig);
    // The last entry fills the gap, so order is not kept: forgetting A in A, B, C leaves C, B. An
    // unlisted address changes nothing.
    if (i < heapsig_count) heapsigs[i] = heapsigs[--heapsig_count];
}

ose::SIGNAL* heap_alloc(ose::OSBUFSIZE size, ose::SIGSELECT sigNo) {
    ose::SIGNAL* reserve = nalloc(SMF_RESERVE_SIGSIZE, sigNo);
    if (reserve == nullptr) return nullptr;
    ose::SIGNAL* sig = smf_heapsig_alloc(size, reserve);
    // The reserve passes to the block only on success, so after a failure it is still owned here
    // and goes back to the pool.
    if (sig == nullptr) ose::free_buf(&reserve);
    return sig;
}

}  // namespace

ose::SIGNAL* smf_heapsig_alloc(ose::OSBUFSIZE size, ose::SIGNAL* reserve) {
    if (size < SMF_MIN_SIGSIZE || heapsig_count == SMF_MAX_HEAPSIGS) return nullptr;
    // Zeroed, so that neither the spare bytes nor an unwritten tail carries
    // old heap contents onto the wire.
    auto* block = static_cast<smf_HeapSig*>(
        lm::calloc(1, sizeof(smf_HeapSig) + std::size_t{size} + SMF_HEAPSIG_SPARE));
    if (block == nullptr) return nullptr;
    block->reserve = reserve;
    block->size = size;
    ose::SIGNAL* sig = block->signal();
    if (reserve != nullptr) smf_hdr(sig)->sigNo = reserve->sig_no;
    smf_hdr(sig)->flags = SMF_FLAG_HEAPHELD;
    heapsigs[heapsig_count++] = sig;
    return sig;
}

bool fragmentable_smfsig(ose::SIGSELECT sigNo) {
    return sigNo >= SMF_GET && sigNo <= SMF_DOWNGRADE;
}

bool mallocedsignal(const ose::SIGNAL* sig) {
    // The address is looked up before the header is read, so a pool signal too short for the flags
    // is not read past its end.
    if (sig == nullptr || heapsig_slot(sig) == heapsig_count) return false;
    const smf_Signal_t* h = smf_hdr(sig);
    return fragmentable_smfsig(h->sigNo) && (h->flags & SMF_FLAG_HEAPHELD) != 0;
}

ose::SIGNAL* smf_nalloc(ose::OSBUFSIZE size, ose::SIGSELECT sigNo) {
    if (fragmentable_smfsig(sigNo) && size > SMF_MIN_SIGSIZE) {
        if (size <= SMF_MAX_POOL_SIGSIZE) {
            if (ose::SIGNAL* sig = nalloc(size, sigNo)) {
                smf_hdr(sig)->flags = 0;
                return sig;
            }
        }
        // Reached above the pool limit and also when the pool gave nothing, so 100 bytes can end
        // up here but 80 cannot.
        return heap_alloc(size, sigNo);
    }
    ose::SIGNAL* sig = nalloc(size, sigNo);
    // A signal too short to have the field has no flags to clear.
    if (sig != nullptr && management_number(sigNo) && size >= kFlagsEnd) smf_hdr(sig)->flags = 0;
    return sig;
}

bool smf_set_sigsize(ose::SIGNAL** sig, ose::OSBUFSIZE size) {
    if (!mallocedsignal(*sig)) return ose::set_sigsize(sig, size);
    smf_HeapSig* block = smf_heapsig(*sig);
    // Only the recorded size changes and the block stays whole: 20000 to 9000 succeeds, 20000 to
    // 20000 fails.
    if (size >= block->size) return false;
    block->size = size;
    return true;
}

ose::OSBUFSIZE smf_sigsize(ose::SIGNAL** sig) {
    if (mallocedsignal(*sig)) return smf_heapsig(*sig)->size;
    return ose::sigsize(sig);
}

void smf_sigcpy(ose::SIGNAL* dest, const ose::SIGNAL* src, std::uint32_t length) {
    ose::SIGNAL* d = dest;
    ose::SIGNAL* s = const_cast<ose::SIGNAL*>(src);
    LM_ASSERT(length <= smf_sigsize(&d) && length <= smf_sigsize(&s));
    // Decided before the copy, which overwrites the destination's number and flags.
    const bool keep = fragmentable_smfsig(smf_hdr(dest)->sigNo) && length >= kFlagsEnd;
    const std::uint16_t heapheld = keep ? (smf_hdr(dest)->flags & SMF_FLAG_HEAPHELD) : 0;
    std::memmove(dest, src, length);
    if (keep) {
        smf_hdr(dest)->flags =
            static_cast<std::uint16_t>((smf_hdr(dest)->flags & ~SMF_FLAG_HEAPHELD) | heapheld);
    }
}

void smf_free_buf(ose::SIGNAL** sig) {
    if (!mallocedsignal(*sig)) {
        ose::free_buf(sig);
        return;
    }
    smf_HeapSig* block = smf_heapsig(*sig);
    if (block->reserve != nullptr) ose::free_buf(&block->reserve);
    // The address leaves the table before the memory is released; a stale entry could make a later
    // signal at that address count as heap-held.
    heapsig_forget(*sig);
    lm::free(block);
    *sig = nullptr;
}

ose::PROCESS smf_sender(ose::SIGNAL** sig) {
    if (!mallocedsignal(*sig)) return ose::sender(sig);
    smf_HeapSig* block = smf_heapsig(*sig);
    return block->reserve != nullptr ? ose::sender(&block->reserve) : 0;
}
