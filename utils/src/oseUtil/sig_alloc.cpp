// Zero-filled signals and signal copies.
#include <cstring>

#include "loadmod/src/memory/nalloc.h"
#include "utils/src/oseUtil/ose_util.h"

namespace {

// Allocates signals and clears them through one helper that passes a failed allocation on as null.
// The memset also wipes the signal number, so it is written back afterwards.
ose::SIGNAL* clear(ose::SIGNAL* sig, ose::OSBUFSIZE size, ose::SIGSELECT signo) {
    if (sig == nullptr) return nullptr;
    std::memset(static_cast<void*>(sig), 0, size);
    sig->sig_no = signo;
    return sig;
}

}  // namespace

ose::SIGNAL* balloc(ose::OSBUFSIZE size, ose::SIGSELECT signo) {
    return clear(ose::alloc(size, signo), size, signo);
}

ose::SIGNAL* bnalloc(ose::OSBUFSIZE size, ose::SIGSELECT signo) {
    return clear(nalloc(size, signo), size, signo);
}

ose::SIGNAL* sig_copy(ose::SIGNAL* sig) {
    if (sig == nullptr) return nullptr;
    const ose::OSBUFSIZE size = ose::sigsize(&sig);
    ose::SIGNAL* copy = nalloc(size, sig->sig_no);
    // The size covers the signal number too, so the copy needs no clearing first.
    if (copy != nullptr) std::memcpy(static_cast<void*>(copy), sig, size);
    return copy;
}
