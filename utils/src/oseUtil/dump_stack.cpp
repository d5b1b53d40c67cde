// Stack traces over the PowerPC back chain: each frame's first word links to
// the caller's frame, whose second word holds the return address that the
// callee saved there. An exception frame stores 0xC50 in that word and the
// return address five words in.
#include <cstring>

#include "platform/be.h"
#include "utils/src/oseUtil/dump_text.h"
#include "utils/src/oseUtil/ppc_capture.h"

#if !(defined(__powerpc__) && !defined(__powerpc64__))
#include <execinfo.h>
#endif

namespace {

constexpr std::uint32_t kReturnInsn = 0x4E800020;  // blr
constexpr std::uint32_t kSaveLrInsn = 0x7C0802A6;  // mflr r0
constexpr PpcWord kExceptionMark = 0xC50;
constexpr int kMaxFrames = 50;

// Every byte of [address, address + bytes) lies in the table.
bool valid_span(PpcWord address, std::size_t bytes, const AddrRange* table) {
    return address + bytes - 1 >= address && validAddress(address, table) &&
           validAddress(address + bytes - 1, table);
}

bool code_word(PpcWord address, const AddrRange* code, std::uint32_t* word) {
    if (!valid_span(address, 4, code)) return false;
    *word = ose::load_be32(reinterpret_cast<const void*>(address));
    return true;
}

bool stack_word(PpcWord address, const AddrRange* stack, PpcWord* word) {
    if (!valid_span(address, sizeof *word, stack)) return false;
    std::memcpy(word, reinterpret_cast<const void*>(address), sizeof *word);
    return true;
}

// The return address a frame holds; false when the frame cannot be read.
bool frame_return(PpcWord frame, const AddrRange* stack, PpcWord* ret) {
    if (!stack_word(frame + sizeof(PpcWord), stack, ret)) return false;
    if (*ret == kExceptionMark && !stack_word(frame + 5 * sizeof(PpcWord), stack, ret))
        return false;
    return true;
}

}  // namespace

int getFunctionType(PpcWord address, const AddrRange* code) {
    std::uint32_t word = 0;
    PpcWord at = address;
    for (;;) {
        if (!code_word(at, code, &word)) return kNotInCode;
        if (word == kReturnInsn) break;
        if (at == 0) return kNotInCode;
        --at;
    }
    if (!code_word(at + 4, code, &word)) return kNotInCode;
    return word == kSaveLrInsn ? kNormalFunction : kLeafFunction;
}

std::size_t dumpStack(char* buf, std::size_t size, const PpcRegs* regs, const AddrRange* code,
                      const AddrRange* stack) {
    DumpText t(buf, size);
    t.add("\nBegin Stack Trace\n");
    PpcRegs now;
    bool first_frame_pending = false;
    if (regs != nullptr) {
        switch (getFunctionType(regs->srr0, code)) {
            case kLeafFunction:
                t.add("0x%08lx - This is a leaf function.\n", word_arg(regs->srr0));
                t.add("0x%08lx\n", word_arg(regs->lr - 4));
                break;
            case kNotInCode:
                t.add("0x%08lx - This is an invalid function.\n", word_arg(regs->srr0));
                t.add("0x%08lx\n", word_arg(regs->lr - 4));
                first_frame_pending = true;
                break;
            default:
                t.add("0x%08lx\n", word_arg(regs->srr0));
                break;
        }
    } else {
        if (!capture_registers(&now)) {
            t.add("End Stack Trace\n");
            t.add("dumpStack: the registers of this processor cannot be captured.\n");
            return t.room();
        }
        regs = &now;
    }

    PpcWord frame = regs->r[1];
    if (!valid_span(frame, sizeof(PpcWord), stack)) {
        t.add("End Stack Trace\n");
        t.add("dumpStack: Encountered corrupted stack pointer 0x%lx.\n", word_arg(frame));
        return t.room();
    }
    if (first_frame_pending) {
        PpcWord ret = 0;
        if (!frame_return(frame, stack, &ret)) {
            t.add("End Stack Trace\n");
            t.add("dumpStack: Encountered corrupted stack pointer 0x%lx.\n", word_arg(frame));
            return t.room();
        }
        if (validAddress(ret, code))
            t.add("0x%08lx\n", word_arg(ret));
        else
            t.add("0x%08lx - This is an invalid function.\n", word_arg(ret));
    }
    for (int frames = 0; frames < kMaxFrames; ++frames) {
        PpcWord link = 0;
        stack_word(frame, stack, &link);  // readable: checked when it became the frame
        if (link == 0) {
            t.add("End Stack Trace\n");
            return t.room();
        }
        PpcWord ret = 0;
        if (!valid_span(link, sizeof(PpcWord), stack) || !frame_return(link, stack, &ret)) {
            t.add("End Stack Trace\n");
            t.add("dumpStack: Encountered corrupted stack pointer 0x%lx.\n", word_arg(link));
            return t.room();
        }
        if (!validAddress(ret, code)) {
            t.add("End Stack Trace\n");
            t.add("dumpStack: Encountered corrupted program counter 0x%lx.\n", word_arg(ret));
            return t.room();
        }
        t.add("0x%08lx\n", word_arg(ret));
        frame = link;
    }
    t.add("End Stack Trace\n");
    return t.room();
}

#if defined(__powerpc__) && !defined(__powerpc64__)
__attribute__((noinline)) std::size_t rawDumpStack(PpcWord* words, std::size_t count) {
    // Clobbering lr makes this function save its return address in the
    // caller's frame like every other non-leaf function, so the walk finds
    // the caller's own return address first.
    asm volatile("" ::: "lr");
    const std::size_t limit = count < kMaxFrames ? count : kMaxFrames;
    std::size_t stored = 0;
    auto frame = reinterpret_cast<const PpcWord*>(__builtin_frame_address(0));
    while (stored < limit) {
        frame = reinterpret_cast<const PpcWord*>(frame[0]);
        if (frame == nullptr) break;
        words[stored++] = frame[1];
    }
    return stored;
}
#else
// The host's unwinder reads the frames the compiler describes. The frames
// of the unwinder itself (and of a sanitizer's wrapper round it) come first:
// the walk starts at our own return address.
__attribute__((noinline)) std::size_t rawDumpStack(PpcWord* words, std::size_t count) {
    const std::size_t limit = count < kMaxFrames ? count : kMaxFrames;
    constexpr int kSkipMost = 8;
    void* found[kMaxFrames + kSkipMost];
    const int n = backtrace(found, static_cast<int>(limit) + kSkipMost);
    void* const own_return = __builtin_return_address(0);
    int first = 0;
    while (first < n && found[first] != own_return) ++first;
    if (first == n) first = 1;  // not found: only this function's own frame is left out
    std::size_t stored = 0;
    for (int i = first; i < n && stored < limit; ++i)
        words[stored++] = reinterpret_cast<PpcWord>(found[i]);
    return stored;
}
#endif
