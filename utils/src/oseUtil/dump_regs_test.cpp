/*
 * Checks register records from three sources, namely the text in a process record, an exception
 * record and the running processor, and the printing of such a record. The filling tests set the
 * record to a byte pattern first, so an expected 0 proves that the function cleared the field.
 * Printing is compared with one literal text, in full and cut short by small buffers. Live capture
 * has a test for 32-bit PowerPC builds, and other builds check the refusal instead.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "utils/src/oseUtil/dumps.h"

namespace {

PpcRegs patterned() {
    PpcRegs regs{};
    // Register i holds its own number in all four bytes, so a value printed under the wrong name
    // stands out: r10 is 0x0a0a0a0a.
    for (int i = 0; i < 32; ++i) regs.r[i] = 0x01010101u * static_cast<PpcWord>(i);
    regs.oldSP = 0x1000;
    regs.oldLR = 0x2000;
    regs.ctr = 0xC;
    regs.xer = 0x20000000;
    regs.cr = 0x44000022;
    regs.lr = 0x10004;
    regs.srr0 = 0x10008;
    regs.srr1 = 0x2032;
    regs.dar = 0xDEAD;
    regs.vec = 0x300;
    return regs;
}

const char kPatternedText[] =
    "General Registers:\n"
    "r0:  0x00000000  r1:  0x01010101  r2:  0x02020202  r3:  0x03030303\n"
    "r4:  0x04040404  r5:  0x05050505  r6:  0x06060606  r7:  0x07070707\n"
    "r8:  0x08080808  r9:  0x09090909  r10: 0x0a0a0a0a  r11: 0x0b0b0b0b\n"
    "r12: 0x0c0c0c0c  r13: 0x0d0d0d0d  r14: 0x0e0e0e0e  r15: 0x0f0f0f0f\n"
    "r16: 0x10101010  r17: 0x11111111  r18: 0x12121212  r19: 0x13131313\n"
    "r20: 0x14141414  r21: 0x15151515  r22: 0x16161616  r23: 0x17171717\n"
    "r24: 0x18181818  r25: 0x19191919  r26: 0x1a1a1a1a  r27: 0x1b1b1b1b\n"
    "r28: 0x1c1c1c1c  r29: 0x1d1d1d1d  r30: 0x1e1e1e1e  r31: 0x1f1f1f1f\n"
    "oldSP:   0x00001000\n"
    "oldLR:   0x00002000\n"
    "ctr:     0x0000000c\n"
    "xer:     0x20000000\n"
    "cr:      0x44000022\n"
    "lr:      0x00010004\n"
    "srr0:    0x00010008 (faulting pc)\n"
    "srr1:    0x00002032 (The state of MSR at time of exception)\n"
    "dar:     0x0000dead (Address of the last (fault) access)\n"
    "vec:     0x00000300 (vector offset in exception vector)\n";

TEST(DumpRegs, PrintsEveryWordInOrder) {
    const PpcRegs regs = patterned();
    char buf[2048];
    const std::size_t room = dumpRegs(buf, sizeof buf, &regs);
    EXPECT_STREQ(buf, kPatternedText);
    // The terminator is not deducted from the room.
    EXPECT_EQ(room, sizeof buf - std::strlen(kPatternedText));
}

// A buffer too small for the whole text holds as much of it as the pieces
// that fit, and the room left is 0 from the first piece that does not fit.
TEST(DumpRegs, SmallBufferStopsAddingAndLeavesNoRoom) {
    const PpcRegs regs = patterned();
    const std::size_t full = std::strlen(kPatternedText);
    // Sizes on both sides of each limit. The first line has 19 characters, so a size of 19 lacks
    // the byte for the terminator and 20 just holds it. In the same way the whole text fits from
    // full + 1 on, with 1 as the room left.
    for (std::size_t size :
         {std::size_t{1}, std::size_t{19}, std::size_t{20}, std::size_t{200}, full, full + 1}) {
        SCOPED_TRACE(size);
        // One byte more than dumpRegs is told about, to catch a write past the end.
        std::vector<char> buf(size + 1, '#');
        const std::size_t room = dumpRegs(buf.data(), size, &regs);
        EXPECT_EQ(buf[size], '#');  // nothing beyond the size given
        const std::string got(buf.data());
        EXPECT_LT(got.size(), size);
        // Whatever was kept must be an unbroken beginning of the full text.
        EXPECT_EQ(std::string(kPatternedText).compare(0, got.size(), got), 0);
        EXPECT_EQ(room, size > full ? size - full : 0u);
    }
    // With size 0 not even a terminator may be written.
    char none = '#';
    EXPECT_EQ(dumpRegs(&none, 0, &regs), 0u);
    EXPECT_EQ(none, '#');
}

// A process record whose register text sits at byte 76 plus the offset at
// byte 68.
struct PcbWithText {
    unsigned char bytes[400] = {};
    PcbWithText(std::uint32_t offset, const char* text) {
        std::memcpy(bytes + 68, &offset, sizeof offset);
        // Copies the terminator too, which the search through the text needs. Offset and text
        // together must fit into the bytes from 76 on.
        std::memcpy(bytes + 76 + offset, text, std::strlen(text) + 1);
    }
};

TEST(DumpRegs, RegistersComeFromTheProcessRecordText) {
    // The offset is not 0, so the test fails if it is ignored. R10 stands before R3 to show that
    // the order in the text does not matter.
    const PcbWithText pcb(12,
                          "R0=10 R1=7ffe0 R10=aa R3=3 R31=ffffffff CTR=c0 XER=e0000000 "
                          "CR=28 LR=1234 PC=5678 MSR=d032 ");
    PpcRegs regs;
    std::memset(&regs, 0x5A, sizeof regs);
    ASSERT_EQ(initPpcRegPcb(&regs, pcb.bytes), &regs);
    EXPECT_EQ(regs.r[0], 0x10u);
    EXPECT_EQ(regs.r[1], 0x7ffe0u);  // not taken from "R10="
    EXPECT_EQ(regs.r[10], 0xAAu);
    EXPECT_EQ(regs.r[3], 3u);
    EXPECT_EQ(regs.r[31], 0xFFFFFFFFu);
    EXPECT_EQ(regs.r[2], 0u);  // no "R2=" in the text
    EXPECT_EQ(regs.ctr, 0xC0u);
    EXPECT_EQ(regs.xer, 0xE0000000u);
    EXPECT_EQ(regs.cr, 0x28u);
    EXPECT_EQ(regs.lr, 0x1234u);
    EXPECT_EQ(regs.srr0, 0x5678u);
    EXPECT_EQ(regs.srr1, 0xD032u);
    // The text has no entry for these four, so they keep the cleared value.
    EXPECT_EQ(regs.oldSP, 0u);
    EXPECT_EQ(regs.oldLR, 0u);
    EXPECT_EQ(regs.dar, 0u);
    EXPECT_EQ(regs.vec, 0u);

    std::memset(&regs, 0x5A, sizeof regs);
    initPpcRegPcb(&regs, nullptr);
    const PpcRegs zero{};
    EXPECT_EQ(std::memcmp(&regs, &zero, sizeof regs), 0);
}

TEST(DumpRegs, FindRegReadsTheHexNumberAfterThePattern) {
    // "LR=" does not match inside "CTR=", and the 0x prefix is skipped.
    EXPECT_EQ(findReg("LR=", "CTR=1 LR=0x1f PC=2"), 0x1Fu);
    EXPECT_EQ(findReg("PC=", "PC=deadBEEF"), 0xDEADBEEFu);
    // A missing name and a value without hex digits both read as 0.
    EXPECT_EQ(findReg("MSR=", "PC=1"), 0u);
    EXPECT_EQ(findReg("PC=", "PC=zz"), 0u);
}

TEST(DumpRegs, ExceptionRecordFillsTheRecord) {
    PpcWord saved[kPpcSavedWords];
    // Each word carries its index, so the expected values show the layout: cr is 0x120 from word
    // 32, then xer, lr and ctr from words 33 to 35, with oldLR repeating lr.
    for (std::size_t i = 0; i < kPpcSavedWords; ++i) saved[i] = 0x100 + i;
    PpcException exc{};
    exc.srr0 = 0x4000;
    exc.sp = 0x8000;
    exc.srr1 = 0x9032;
    exc.vec = 0x700;
    exc.saved = saved;
    PpcRegs regs;
    std::memset(&regs, 0x5A, sizeof regs);
    ASSERT_EQ(convertPpcReg(&regs, &exc), &regs);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(regs.r[i], 0x100u + static_cast<unsigned>(i));
    EXPECT_EQ(regs.cr, 0x120u);
    EXPECT_EQ(regs.xer, 0x121u);
    EXPECT_EQ(regs.lr, 0x122u);
    EXPECT_EQ(regs.ctr, 0x123u);
    EXPECT_EQ(regs.oldLR, 0x122u);
    EXPECT_EQ(regs.srr0, 0x4000u);
    EXPECT_EQ(regs.oldSP, 0x8000u);
    EXPECT_EQ(regs.srr1, 0x9032u);
    EXPECT_EQ(regs.vec, 0x700u);
    // The exception record supplies no dar, so it stays 0.
    EXPECT_EQ(regs.dar, 0u);
}

#if defined(__powerpc__) && !defined(__powerpc64__)
#include <ucontext.h>

// Kept out of line so that it has a stack frame of its own. The capture and the read of register 1
// happen in that same frame, which lets the test expect equal stack pointers.
__attribute__((noinline)) void capture_here(PpcRegs* regs, PpcWord* sp, PpcWord* resume) {
    initPpcReg(regs);
    *resume = reinterpret_cast<PpcWord>(__builtin_return_address(0));
    asm volatile("mr %0,1" : "=r"(*sp));
}

TEST(DumpRegs, CapturesTheLiveRegisters) {
    PpcRegs regs{};
    PpcWord sp = 0, resume = 0;
    capture_here(&regs, &sp, &resume);
    EXPECT_EQ(regs.r[1], sp);
    EXPECT_NE(regs.lr, 0u);
    // A live capture has no faulting instruction; srr0 repeats lr.
    EXPECT_EQ(regs.srr0, regs.lr);
    ucontext_t context;
    ASSERT_EQ(getcontext(&context), 0);
    EXPECT_EQ(regs.srr1, context.uc_mcontext.uc_regs->gregs[33]);  // the machine state
    EXPECT_NE(regs.srr1, 0u);
    // The live capture leaves ctr, xer and dar at 0.
    EXPECT_EQ(regs.ctr, 0u);
    EXPECT_EQ(regs.xer, 0u);
    EXPECT_EQ(regs.dar, 0u);
    char buf[2048];
    // A null record makes dumpRegs capture the registers itself.
    EXPECT_GT(dumpRegs(buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(std::strncmp(buf, "General Registers:\n", 19), 0);
}
#else
TEST(DumpRegs, SaysWhenTheRegistersCannotBeCaptured) {
    PpcRegs regs;
    std::memset(&regs, 0x5A, sizeof regs);
    // The refusal is a null result, but the record is cleared all the same.
    EXPECT_EQ(initPpcReg(&regs), nullptr);
    const PpcRegs zero{};
    EXPECT_EQ(std::memcmp(&regs, &zero, sizeof regs), 0);
    char buf[256];
    // With no record given and no capture possible, the message is the whole output and no
    // register table follows.
    dumpRegs(buf, sizeof buf, nullptr);
    EXPECT_STREQ(buf, "dumpRegs: the registers of this processor cannot be captured.\n");
}
#endif

}  // namespace
