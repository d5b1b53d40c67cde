// Allocation, sizing, copying and freeing of management signals, so that
// heap-held signals (request and response signals too large for a pool) and
// pool signals can be used alike.
#pragma once

#include <cstdint>

#include "platform/ose.h"
#include "smf/tlvlib/smf_signal.h"

// Heap block of a heap-held signal: the reserve signal (an 84-byte pool
// signal of the same number, kept for an error fragment), the signal's size,
// then the signal. On the target the pointer is a 32-bit word and the header
// 8 bytes; here it is pointer-sized and the header 16 bytes, so that the
// signal stays 8-byte aligned. Every block has SMF_HEAPSIG_SPARE bytes behind
// the signal, since transfers carry tlvLen + 80 bytes, 4 more than the
// signal's own 76 + tlvLen.
struct smf_HeapSig {
    alignas(8) ose::SIGNAL* reserve;  // 8-aligned with 4-byte pointers too
    std::uint32_t size;
    std::uint32_t pad;
    ose::SIGNAL* signal() { return reinterpret_cast<ose::SIGNAL*>(this + 1); }
};
static_assert(sizeof(smf_HeapSig) == 16 && alignof(smf_HeapSig) == 8);

inline constexpr std::uint32_t SMF_HEAPSIG_SPARE = 4;
inline constexpr std::uint32_t SMF_RESERVE_SIGSIZE = 84;

// The heap block that holds a heap-held signal.
inline smf_HeapSig* smf_heapsig(ose::SIGNAL* sig) {
    return reinterpret_cast<smf_HeapSig*>(sig) - 1;
}

// Most heap-held signals alive at once in the load module.
inline constexpr std::size_t SMF_MAX_HEAPSIGS = 256;

// A zeroed heap-held signal of `size` bytes with `reserve` (taken over; may
// be none) and SMF_FLAG_HEAPHELD set, numbered as the reserve; none when the
// heap has no room (the reserve is then still the caller's).
ose::SIGNAL* smf_heapsig_alloc(ose::OSBUFSIZE size, ose::SIGNAL* reserve);

// True for the request and response numbers 0xA00-0xA08, which may be
// heap-held and travel in fragments.
bool fragmentable_smfsig(ose::SIGSELECT sigNo);
// True when `sig` is heap-held: a fragmentable number with SMF_FLAG_HEAPHELD
// that was made by smf_heapsig_alloc. The flag alone is not trusted, since a
// peer could send it set; a signal the library did not put on the heap is
// never read here.
bool mallocedsignal(const ose::SIGNAL* sig);

// A signal of `size` bytes numbered `sigNo`, or none. Fragmentable numbers
// above 80 bytes come from the pool when they can (up to 8192 bytes), else
// from the heap together with their reserve signal; everything else only
// from the pool. Management numbers (0xA00-0xA11) start with flags cleared
// (heap-held: SMF_FLAG_HEAPHELD).
ose::SIGNAL* smf_nalloc(ose::OSBUFSIZE size, ose::SIGSELECT sigNo);
// Resizes in place: the kernel's set_sigsize for a pool signal; a heap-held
// one can only shrink (a size not below the current one fails).
bool smf_set_sigsize(ose::SIGNAL** sig, ose::OSBUFSIZE size);
ose::OSBUFSIZE smf_sigsize(ose::SIGNAL** sig);
// Copies `length` bytes (at most the size of either signal); a destination
// with a fragmentable number keeps its own SMF_FLAG_HEAPHELD.
void smf_sigcpy(ose::SIGNAL* dest, const ose::SIGNAL* src, std::uint32_t length);
// Frees the signal (a heap-held one with its reserve) and clears *sig.
void smf_free_buf(ose::SIGNAL** sig);
// The sender; for a heap-held signal that of its reserve signal (0 without).
ose::PROCESS smf_sender(ose::SIGNAL** sig);
