// Register records: from a process's register text, from an exception
// record, and as text.
#include <cstdlib>
#include <cstring>

#include "utils/src/oseUtil/dump_text.h"
#include "utils/src/oseUtil/dumps.h"

// Takes the first match anywhere in the text. A missing pattern and one without hex digits behind
// it both give 0, so callers cannot tell them from a register that holds 0. A "0x" prefix is
// accepted.
PpcWord findReg(const char* pattern, const char* text) {
    if (pattern == nullptr || text == nullptr) return 0;
    const char* at = std::strstr(text, pattern);
    if (at == nullptr) return 0;
    return static_cast<PpcWord>(std::strtoull(at + std::strlen(pattern), nullptr, 16));
}

// Clears the record first, so registers the text does not name, and oldSP, oldLR, dar and vec,
// which are not looked up, stay 0. A null pcb gives an all-zero record.
PpcRegs* initPpcRegPcb(PpcRegs* regs, const void* pcb) {
    std::memset(regs, 0, sizeof *regs);
    if (pcb == nullptr) return regs;
    const auto* rec = static_cast<const unsigned char*>(pcb);
    std::uint32_t offset = 0;
    std::memcpy(&offset, rec + 68, sizeof offset);
    // The word at byte 68 is an offset counted from byte 76: a value of 12 puts the text at byte
    // 88. The text must end in a null byte, since it is searched with strstr.
    const char* text = reinterpret_cast<const char*>(rec + 76 + offset);
    char pattern[8];
    for (int i = 0; i < 32; ++i) {
        // The '=' belongs to the pattern: without it, "R1" would also match "R10".
        snrprintf(pattern, sizeof pattern, "R%d=", i);
        regs->r[i] = findReg(pattern, text);
    }
    regs->ctr = findReg("CTR=", text);
    regs->xer = findReg("XER=", text);
    regs->cr = findReg("CR=", text);
    regs->lr = findReg("LR=", text);
    regs->srr0 = findReg("PC=", text);
    regs->srr1 = findReg("MSR=", text);
    return regs;
}

PpcRegs* convertPpcReg(PpcRegs* regs, const PpcException* exc) {
    std::memset(regs, 0, sizeof *regs);
    const PpcWord* saved = exc->saved;
    // Without saved words the general registers, cr, xer, lr, ctr and oldLR stay 0, while the
    // words kept in the exception record itself are still filled in.
    if (saved != nullptr) {
        for (int i = 0; i < 32; ++i) regs->r[i] = saved[i];
        regs->cr = saved[32];
        regs->xer = saved[33];
        regs->lr = saved[34];
        regs->ctr = saved[35];
        regs->oldLR = regs->lr;
    }
    regs->srr0 = exc->srr0;
    regs->oldSP = exc->sp;
    regs->srr1 = exc->srr1;
    regs->vec = exc->vec;
    return regs;
}

std::size_t dumpRegs(char* buf, std::size_t size, const PpcRegs* regs) {
    DumpText t(buf, size);
    // Declared outside the block below because regs may point to it until the end.
    PpcRegs now;
    if (regs == nullptr) {
        if (initPpcReg(&now) == nullptr) {
            t.add("dumpRegs: the registers of this processor cannot be captured.\n");
            return t.room();
        }
        regs = &now;
    }
    t.add("General Registers:\n");
    for (int i = 0; i < 32; i += 4) {
        // Register numbers below 10 take one more space, as in "r0:  ".
        t.add("r%d:%s0x%08lx  r%d:%s0x%08lx  r%d:%s0x%08lx  r%d:%s0x%08lx\n", i,
              i < 10 ? "  " : " ", word_arg(regs->r[i]), i + 1, i + 1 < 10 ? "  " : " ",
              word_arg(regs->r[i + 1]), i + 2, i + 2 < 10 ? "  " : " ", word_arg(regs->r[i + 2]),
              i + 3, i + 3 < 10 ? "  " : " ", word_arg(regs->r[i + 3]));
    }
    t.add("oldSP:   0x%08lx\n", word_arg(regs->oldSP));
    t.add("oldLR:   0x%08lx\n", word_arg(regs->oldLR));
    t.add("ctr:     0x%08lx\n", word_arg(regs->ctr));
    t.add("xer:     0x%08lx\n", word_arg(regs->xer));
    t.add("cr:      0x%08lx\n", word_arg(regs->cr));
    t.add("lr:      0x%08lx\n", word_arg(regs->lr));
    t.add("srr0:    0x%08lx (faulting pc)\n", word_arg(regs->srr0));
    t.add("srr1:    0x%08lx (The state of MSR at time of exception)\n", word_arg(regs->srr1));
    t.add("dar:     0x%08lx (Address of the last (fault) access)\n", word_arg(regs->dar));
    t.add("vec:     0x%08lx (vector offset in exception vector)\n", word_arg(regs->vec));
    // The room left is the size less the text length, with the terminator not deducted, or 0 once
    // a piece did not fit.
    return t.room();
}
