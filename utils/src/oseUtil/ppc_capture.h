// Register capture on the live processor, inlined into its caller so that
// r1 is the caller's own frame, which outlives the capture.
#pragma once

#include <cstring>

#include "utils/src/oseUtil/dumps.h"

#if defined(__powerpc__) && !defined(__powerpc64__)
inline constexpr bool kCanCapture = true;

// The machine state register as the kernel saved it in the caller's context
// (0 when it cannot say).
PpcWord machine_state();

// r0..r31, cr, lr and the program counter of the capture; ctr, xer and the
// words of an exception stay 0. User mode cannot read the machine state
// register itself; the kernel reports it in a saved context. Clobbering lr
// (the program counter is read with a branch-and-link) makes the caller save
// its return address in its frame, where a stack walk finds it.
__attribute__((always_inline)) inline bool capture_registers(PpcRegs* regs) {
    std::memset(regs, 0, sizeof *regs);
    asm volatile(
        "stw 0,8(%0)\n\tstw 1,12(%0)\n\tstw 2,16(%0)\n\tstw 3,20(%0)\n\t"
        "stw 4,24(%0)\n\tstw 5,28(%0)\n\tstw 6,32(%0)\n\tstw 7,36(%0)\n\t"
        "stw 8,40(%0)\n\tstw 9,44(%0)\n\tstw 10,48(%0)\n\tstw 11,52(%0)\n\t"
        "stw 12,56(%0)\n\tstw 13,60(%0)\n\tstw 14,64(%0)\n\tstw 15,68(%0)\n\t"
        "stw 16,72(%0)\n\tstw 17,76(%0)\n\tstw 18,80(%0)\n\tstw 19,84(%0)\n\t"
        "stw 20,88(%0)\n\tstw 21,92(%0)\n\tstw 22,96(%0)\n\tstw 23,100(%0)\n\t"
        "stw 24,104(%0)\n\tstw 25,108(%0)\n\tstw 26,112(%0)\n\tstw 27,116(%0)\n\t"
        "stw 28,120(%0)\n\tstw 29,124(%0)\n\tstw 30,128(%0)\n\tstw 31,132(%0)\n\t"
        "mfcr 0\n\tstw 0,144(%0)\n\t"
        "mflr 0\n\tstw 0,148(%0)\n\t"
        "bl 1f\n1:\tmflr 0\n\tstw 0,152(%0)\n\t"
        :
        : "b"(regs)
        : "r0", "lr", "memory");
    regs->srr1 = machine_state();
    return true;
}
#else
inline constexpr bool kCanCapture = false;

// Only a PowerPC has these registers; the record stays zero.
inline bool capture_registers(PpcRegs* regs) {
    std::memset(regs, 0, sizeof *regs);
    return false;
}
#endif
