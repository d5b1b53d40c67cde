/*
 * Runs the stack-trace functions over hand-made memory: an array of instruction words stands for
 * the program and an array of linked frames for its stack, so the whole text of a trace can be
 * compared on hosts of either byte order. The address tables handed to dumpStack point into those
 * arrays, which must stay in place during the call. Nested functions that note their own return
 * addresses then check a walk over the real stack. A 32-bit PowerPC build also traces its live
 * stack and classifies live code; other builds check the message given when registers cannot be
 * captured.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/be.h"
#include "utils/src/oseUtil/dumps.h"

#if defined(__powerpc__) && !defined(__powerpc64__)
#include <pthread.h>
// Symbols that the linker defines: their addresses, not their contents, mark the start and the end
// of the program's code.
extern "C" char __executable_start[];
extern "C" char etext[];
#endif

namespace {

constexpr std::uint32_t kBlr = 0x4E800020;
constexpr std::uint32_t kMflr = 0x7C0802A6;
constexpr std::uint32_t kNop = 0x60000000;

// Same format as the address lines of dumpStack, padded to at least eight digits: 0x20 becomes
// 0x00000020. The messages about corrupted values print without padding, so the tests spell those
// out.
std::string hex(PpcWord w) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(w));
    return text;
}

// Big-endian instruction words: a function that saves the link register
// (words 1..4), a leaf (5..7), and more code to return into.
struct Code {
    alignas(4) unsigned char bytes[16 * 4];
    AddrRange ranges[2];
    // Stored big-endian because getFunctionType loads code words that way whatever the host's byte
    // order. The range holds addresses inside this object, so a copy would still refer to the
    // original's bytes.
    Code() {
        const std::uint32_t words[16] = {kBlr,  kMflr, kNop, kNop, kBlr, kNop, kNop, kBlr,
                                         kMflr, kNop,  kNop, kNop, kNop, kNop, kNop, kBlr};
        for (int i = 0; i < 16; ++i) ose::store_be32(bytes + 4 * i, words[i]);
        ranges[0] = {at(0), at(16)};
        ranges[1] = {0, 0};
    }
    PpcWord at(int word) const { return reinterpret_cast<PpcWord>(bytes) + 4 * word; }
};

// The scan goes back byte by byte to the nearest blr, and the word after it decides. From at(3) it
// stops at word 0 and finds mflr in word 1: normal. From at(6) it stops at word 4 and finds a nop
// in word 5: leaf.
TEST(FunctionType, FindsTheStartOfTheFunction) {
    Code code;
    // Leaves out the blr of word 0, so a scan from at(3) runs off the start of the range before it
    // meets a return instruction.
    const AddrRange from_word1[] = {{code.at(1), code.at(16)}, {0, 0}};
    struct Case {
        PpcWord address;
        const AddrRange* ranges;
        int type;
    };
    const Case cases[] = {
        {code.at(3), code.ranges, kNormalFunction},
        {code.at(3) + 2, code.ranges, kNormalFunction},  // inside an instruction
        {code.at(1), code.ranges, kNormalFunction},      // its link-register save
        {code.at(6), code.ranges, kLeafFunction},
        {code.at(5), code.ranges, kLeafFunction},
        {code.at(3), from_word1, kNotInCode},  // the scan leaves the code
        {code.at(16), code.ranges, kNotInCode},
        {0x10, code.ranges, kNotInCode},
        {code.at(3), nullptr, kNotInCode},
    };
    for (const Case& c : cases) {
        // Names a failing case by its byte offset from word 0, for example 14 for at(3) + 2.
        SCOPED_TRACE(c.address - code.at(0));
        EXPECT_EQ(getFunctionType(c.address, c.ranges), c.type);
    }
}

TEST(ValidAddress, EndsAtTheFirstEmptyPair) {
    // The end is exclusive, so {0x400, 0x401} holds a single address. {5, 5} is empty and closes
    // the table, which hides the pair after it: 0x1000 is not found.
    const AddrRange table[] = {{0x100, 0x200}, {0x400, 0x401}, {5, 5}, {0x1000, 0x2000}};
    const std::pair<PpcWord, int> cases[] = {{0x100, 1}, {0x1FF, 1}, {0x200, 0}, {0x400, 1},
                                             {0x401, 0}, {0xFF, 0},  {0x1000, 0}};
    for (auto [address, valid] : cases) EXPECT_EQ(validAddress(address, table), valid) << address;
}

// Four frames of eight words; each links to the next, the last to none.
// Frame k + 1 holds the return address into the function of frame k.
struct Stack {
    PpcWord words[32] = {};
    AddrRange ranges[2];
    // The words not set here stay 0: frame 3 has no link, which ends the walk. The links and the
    // range are addresses into this object, so a copy would still lead into the original.
    explicit Stack(const Code& code) {
        for (int f = 0; f < 3; ++f) word(f, 0) = frame(f + 1);
        word(1, 1) = code.at(9);
        word(2, 1) = code.at(10);
        word(3, 1) = code.at(11);
        ranges[0] = {frame(0), reinterpret_cast<PpcWord>(words + 32)};
        ranges[1] = {0, 0};
    }
    PpcWord frame(int f) const { return reinterpret_cast<PpcWord>(words + 8 * f); }
    PpcWord& word(int f, int i) { return words[8 * f + i]; }
};

std::string trace(const PpcRegs& regs, const Code& code, const Stack& stack) {
    char buf[4096];
    dumpStack(buf, sizeof buf, &regs, code.ranges, stack.ranges);
    return buf;
}

TEST(DumpStack, WalksTheBackChainFromTheFaultingFunction) {
    Code code;
    Stack stack(code);
    PpcRegs regs{};
    regs.r[1] = stack.frame(0);
    // dumpStack prints lr - 4, the call itself, so the leaf and invalid cases below expect at(12).
    // The normal case does not print lr.
    regs.lr = code.at(13);
    const std::string tail =
        hex(code.at(9)) + "\n" + hex(code.at(10)) + "\n" + hex(code.at(11)) + "\nEnd Stack Trace\n";

    regs.srr0 = code.at(3);
    EXPECT_EQ(trace(regs, code, stack), "\nBegin Stack Trace\n" + hex(code.at(3)) + "\n" + tail);

    regs.srr0 = code.at(6);
    EXPECT_EQ(trace(regs, code, stack), "\nBegin Stack Trace\n" + hex(code.at(6)) +
                                            " - This is a leaf function.\n" + hex(code.at(12)) +
                                            "\n" + tail);

    // A jump to nowhere: the first frame's own return address is shown too.
    regs.srr0 = 0x10;
    stack.word(0, 1) = code.at(14);
    const std::string invalid_head =
        "\nBegin Stack Trace\n0x00000010 - This is an invalid function.\n" + hex(code.at(12)) +
        "\n";
    EXPECT_EQ(trace(regs, code, stack), invalid_head + hex(code.at(14)) + "\n" + tail);
    stack.word(0, 1) = 0xC50;  // an exception frame keeps it five words in
    // 0x20 is not code, yet the trace goes on: a bad return address in the first frame is only
    // marked as invalid, while one met later in the walk ends the trace.
    stack.word(0, 5) = 0x20;
    EXPECT_EQ(trace(regs, code, stack),
              invalid_head + "0x00000020 - This is an invalid function.\n" + tail);

    // Exception frames further up are followed the same way.
    regs.srr0 = code.at(3);
    // Frame 2 now yields at(14) from its word 5 in place of at(10). The mark left in frame 0 has
    // no effect, because that frame's return address is not read once srr0 is back in the code.
    stack.word(2, 1) = 0xC50;
    stack.word(2, 5) = code.at(14);
    EXPECT_EQ(trace(regs, code, stack), "\nBegin Stack Trace\n" + hex(code.at(3)) + "\n" +
                                            hex(code.at(9)) + "\n" + hex(code.at(14)) + "\n" +
                                            hex(code.at(11)) + "\nEnd Stack Trace\n");
}

TEST(DumpStack, EndsAtACorruptedLinkOrReturnAddress) {
    Code code;
    PpcRegs regs{};
    regs.srr0 = code.at(3);
    const std::string head = "\nBegin Stack Trace\n" + hex(code.at(3)) + "\n";
    {
        Stack stack(code);
        // Outside the stack range, so the trace ends before a frame is read.
        regs.r[1] = 0x40;
        EXPECT_EQ(trace(regs, code, stack),
                  head + "End Stack Trace\ndumpStack: Encountered corrupted stack pointer 0x40.\n");
    }
    {
        Stack stack(code);
        regs.r[1] = stack.frame(0);
        // Frame 1's return address at(9) still prints: it is read when frame 0's link is followed,
        // before the bad link in frame 1 is looked at.
        stack.word(1, 0) = 0x40;  // leaves the stack
        EXPECT_EQ(trace(regs, code, stack),
                  head + hex(code.at(9)) +
                      "\nEnd Stack Trace\ndumpStack: Encountered corrupted stack pointer 0x40.\n");
    }
    {
        // The link passes the check for one readable word, but the return address would start at
        // the end of the range, so frame_return fails. The message names the link, not the address
        // that could not be read.
        Stack stack(code);
        regs.r[1] = stack.frame(0);
        // The last word of the stack: its return word would lie beyond.
        stack.word(1, 0) = stack.ranges[0].end - sizeof(PpcWord);
        char expected[128];
        std::snprintf(expected, sizeof expected,
                      "\nEnd Stack Trace\ndumpStack: Encountered corrupted stack pointer 0x%lx.\n",
                      static_cast<unsigned long>(stack.ranges[0].end - sizeof(PpcWord)));
        EXPECT_EQ(trace(regs, code, stack), head + hex(code.at(9)) + expected);
    }
    {
        Stack stack(code);
        regs.r[1] = stack.frame(0);
        stack.word(2, 1) = 0x44;  // not code
        EXPECT_EQ(
            trace(regs, code, stack),
            head + hex(code.at(9)) +
                "\nEnd Stack Trace\ndumpStack: Encountered corrupted program counter 0x44.\n");
    }
}

// Frames 0 and 1 link to each other. The first step reaches frame 1 and prints at(9), the second
// returns to frame 0 and prints at(10), and so on. At the limit the trace closes with the plain
// end line and no error text.
TEST(DumpStack, ALoopingBackChainEndsAfterFiftyFrames) {
    Code code;
    Stack stack(code);
    stack.word(1, 0) = stack.frame(0);
    stack.word(0, 1) = code.at(10);
    PpcRegs regs{};
    regs.srr0 = code.at(3);
    regs.r[1] = stack.frame(0);
    const std::string text = trace(regs, code, stack);
    std::string expected = "\nBegin Stack Trace\n" + hex(code.at(3)) + "\n";
    for (int i = 0; i < 50; ++i) expected += hex(code.at(i % 2 == 0 ? 9 : 10)) + "\n";
    EXPECT_EQ(text, expected + "End Stack Trace\n");
}

TEST(DumpStack, SmallBufferLeavesNoRoom) {
    Code code;
    Stack stack(code);
    PpcRegs regs{};
    regs.srr0 = code.at(3);
    regs.r[1] = stack.frame(0);
    char buf[24];
    // The heading takes 19 of the 24 bytes. The address line needs at least 11 characters, so it
    // does not fit, the room drops to 0 and later pieces are skipped.
    EXPECT_EQ(dumpStack(buf, sizeof buf, &regs, code.ranges, stack.ranges), 0u);
    EXPECT_EQ(std::string(buf).rfind("\nBegin Stack Trace\n", 0), 0u);
}

// A nested call whose levels note their own return addresses: the raw stack
// of the innermost holds them, innermost first, behind the return into it.
PpcWord noted[3];
// Longer than the 50 entries rawDumpStack may store, so that a write beyond the limit would show
// in raw[50].
PpcWord raw[60];
std::size_t raw_count = 0;
std::size_t raw_stored = 0;

// Each level has to keep a frame of its own: noinline stops it from merging into its caller, and
// the asm after the call keeps that call from becoming a tail call, which would drop a return
// address from the chain.
__attribute__((noinline)) void level3() {
    noted[2] = reinterpret_cast<PpcWord>(__builtin_return_address(0));
    raw_stored = rawDumpStack(raw, raw_count);
    asm volatile("" ::: "memory");
}
__attribute__((noinline)) void level2() {
    noted[1] = reinterpret_cast<PpcWord>(__builtin_return_address(0));
    level3();
    asm volatile("" ::: "memory");
}
__attribute__((noinline)) void level1() {
    noted[0] = reinterpret_cast<PpcWord>(__builtin_return_address(0));
    level2();
    asm volatile("" ::: "memory");
}

TEST(RawDumpStack, HoldsTheReturnAddressesOfANestedCall) {
    std::fill(std::begin(raw), std::end(raw), PpcWord{0xA5A5});
    raw_count = 8;
    level1();
    EXPECT_GE(raw_stored, 4u);
    // The return into level3 is not noted anywhere, so the test only checks that the filler was
    // overwritten.
    EXPECT_NE(raw[0], 0xA5A5u);
    EXPECT_EQ(raw[1], noted[2]);
    EXPECT_EQ(raw[2], noted[1]);
    EXPECT_EQ(raw[3], noted[0]);

    // At most count entries, and the ones behind keep their values.
    std::fill(std::begin(raw), std::end(raw), PpcWord{0xA5A5});
    raw_count = 2;
    level1();
    EXPECT_EQ(raw_stored, 2u);
    EXPECT_EQ(raw[1], noted[2]);
    EXPECT_EQ(raw[2], 0xA5A5u);

    // Never more than 50.
    raw_count = 60;
    level1();
    // The number stored depends on how deep the test runner's own calls go, so only the upper
    // bound is fixed.
    EXPECT_LE(raw_stored, 50u);
    EXPECT_EQ(raw[50], 0xA5A5u);
}

#if defined(__powerpc__) && !defined(__powerpc64__)
std::string live_trace;

__attribute__((noinline)) void trace_level3() {
    noted[2] = reinterpret_cast<PpcWord>(__builtin_return_address(0));
    pthread_attr_t attr;
    void* stack_base = nullptr;
    std::size_t stack_size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &stack_base, &stack_size);
    pthread_attr_destroy(&attr);
    const AddrRange code[] = {
        {reinterpret_cast<PpcWord>(__executable_start), reinterpret_cast<PpcWord>(etext)}, {0, 0}};
    // pthread_attr_getstack gives the lowest address and the size, so base + size is the exclusive
    // end the table needs.
    const AddrRange stack[] = {
        {reinterpret_cast<PpcWord>(stack_base), reinterpret_cast<PpcWord>(stack_base) + stack_size},
        {0, 0}};
    static char buf[4096];
    dumpStack(buf, sizeof buf, nullptr, code, stack);
    live_trace = buf;
    asm volatile("" ::: "memory");
}
__attribute__((noinline)) void trace_level2() {
    noted[1] = reinterpret_cast<PpcWord>(__builtin_return_address(0));
    trace_level3();
    asm volatile("" ::: "memory");
}
__attribute__((noinline)) void trace_level1() {
    noted[0] = reinterpret_cast<PpcWord>(__builtin_return_address(0));
    trace_level2();
    asm volatile("" ::: "memory");
}

TEST(DumpStack, TracesTheLiveStackOfANestedCall) {
    trace_level1();
    // The three noted addresses must be adjacent and innermost first, but lines for inner frames
    // may come before them.
    const std::string chain =
        "\n" + hex(noted[2]) + "\n" + hex(noted[1]) + "\n" + hex(noted[0]) + "\n";
    EXPECT_EQ(live_trace.rfind("\nBegin Stack Trace\n0x", 0), 0u) << live_trace;
    EXPECT_NE(live_trace.find(chain), std::string::npos) << live_trace;
    // Only the end line is required: a return address outside this program's code, such as one in
    // a shared library, ends the trace with a message after it.
    EXPECT_NE(live_trace.find("End Stack Trace\n"), std::string::npos) << live_trace;
}

// Two functions in the program's code whose first instructions are known:
// one saves its link register, the other is a leaf.
asm(R"(
    .text
    .align 2
    blr
probe_normal_start:
    mflr 0
    stwu 1,-16(1)
    stw 0,20(1)
    .globl probe_normal_body
probe_normal_body:
    lwz 0,20(1)
    addi 1,1,16
    mtlr 0
    blr
    .globl probe_leaf_body
probe_leaf_body:
    li 3,0
    blr
)");
// The blr ahead of probe_normal_start gives the backward scan its stopping point, and the blr that
// ends the normal function does the same for the leaf.
extern "C" char probe_normal_body[];
extern "C" char probe_leaf_body[];

TEST(FunctionType, ClassifiesLiveCode) {
    const AddrRange code[] = {
        {reinterpret_cast<PpcWord>(__executable_start), reinterpret_cast<PpcWord>(etext)}, {0, 0}};
    EXPECT_EQ(getFunctionType(reinterpret_cast<PpcWord>(probe_normal_body) + 4, code),
              kNormalFunction);
    EXPECT_EQ(getFunctionType(reinterpret_cast<PpcWord>(probe_leaf_body), code), kLeafFunction);
    // An address of data lies outside the code range, so the first read already fails.
    EXPECT_EQ(getFunctionType(reinterpret_cast<PpcWord>(&noted), code), kNotInCode);
}
#else
// Without a record dumpStack tries the capture first and returns when that fails, so the empty
// tables are not consulted.
TEST(DumpStack, SaysWhenTheLiveStackCannotBeWalked) {
    char buf[256];
    const AddrRange none[] = {{0, 0}};
    dumpStack(buf, sizeof buf, nullptr, none, none);
    EXPECT_STREQ(buf,
                 "\nBegin Stack Trace\nEnd Stack Trace\n"
                 "dumpStack: the registers of this processor cannot be captured.\n");
}
#endif

}  // namespace
