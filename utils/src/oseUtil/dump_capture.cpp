// Register capture for callers outside the dumps.
#include "utils/src/oseUtil/ppc_capture.h"

#if defined(__powerpc__) && !defined(__powerpc64__)
#include <ucontext.h>

PpcWord machine_state() {
    constexpr int kContextMsr = 33;  // its index among a Linux PowerPC context's registers
    ucontext_t context;
    if (getcontext(&context) != 0) return 0;
    return context.uc_mcontext.uc_regs->gregs[kContextMsr];
}
#endif

int validAddress(PpcWord address, const AddrRange* table) {
    if (table == nullptr) return 0;
    for (; table->start < table->end; ++table)
        if (table->start <= address && address < table->end) return 1;
    return 0;
}

__attribute__((noinline)) PpcRegs* initPpcReg(PpcRegs* regs) {
    if (!capture_registers(regs)) return nullptr;
    // Seen from the caller: its stack pointer is the back chain of this
    // function's frame, and it resumes at our return address.
    regs->r[1] = *static_cast<const PpcWord*>(__builtin_frame_address(0));
    regs->lr = reinterpret_cast<PpcWord>(__builtin_return_address(0));
    regs->srr0 = regs->lr;
    return regs;
}
