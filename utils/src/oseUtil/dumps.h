// Post-mortem and debugging aids: PowerPC register records and their text,
// stack traces over the PowerPC back chain, a date/time/slot line, hex dumps
// of memory, the signals of a process's pool and a check for corrupt ones.
//
// The text functions write into the caller's buffer with snrprintf and return
// the room left, so that calls chain: the next piece goes to
// buf + size - room. The pool functions print through a printf-like function.
//
// Register and stack words hold addresses, so they are pointer-sized: on the
// 32-bit PowerPC the register record is 42 words of 4 bytes (168 bytes), on a
// 64-bit host 42 words of 8. Register and stack capture work on the live
// processor only when it is a PowerPC; elsewhere initPpcReg says it cannot,
// and the walks work over records and stacks that the caller lays out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ose.h"

using PpcWord = std::uintptr_t;

struct PpcRegs {
    PpcWord oldSP;
    PpcWord oldLR;
    PpcWord r[32];
    PpcWord ctr;
    PpcWord xer;
    PpcWord cr;
    PpcWord lr;
    PpcWord srr0;  // faulting program counter
    PpcWord srr1;  // machine state at the exception
    PpcWord dar;   // address of the faulting access
    PpcWord vec;   // exception vector offset
};
static_assert(sizeof(PpcRegs) == 42 * sizeof(PpcWord));
static_assert(offsetof(PpcRegs, r) == 2 * sizeof(PpcWord));
static_assert(offsetof(PpcRegs, ctr) == 34 * sizeof(PpcWord));
static_assert(offsetof(PpcRegs, srr0) == 38 * sizeof(PpcWord));
static_assert(offsetof(PpcRegs, vec) == 41 * sizeof(PpcWord));

// Exception record of the kernel: program counter, stack pointer, machine
// state and vector in its first words, and at word 10 the saved registers
// r0..r31, cr, xer, lr, ctr (in that order).
struct PpcException {
    PpcWord srr0;
    PpcWord sp;
    PpcWord srr1;
    PpcWord vec;
    PpcWord other[6];
    const PpcWord* saved;
};
static_assert(offsetof(PpcException, vec) == 3 * sizeof(PpcWord));
static_assert(offsetof(PpcException, saved) == 10 * sizeof(PpcWord));
inline constexpr std::size_t kPpcSavedWords = 36;

// Address ranges: start <= address < end; the table ends at the first pair
// whose start is not below its end.
struct AddrRange {
    PpcWord start;
    PpcWord end;
};

extern const char* const monthNames[12];

// 1 when some range of the table holds `address`, else 0.
int validAddress(PpcWord address, const AddrRange* table);

// Captures r0..r31, cr, lr, srr0 (the caller's program counter) and srr1
// (the machine state, as the kernel reports it) as they are in the caller,
// the other words 0, and returns regs. A processor
// whose registers cannot be captured gives a zeroed record and null.
PpcRegs* initPpcReg(PpcRegs* regs);
// Zeroes regs; with a process record, reads the registers from the record's
// register text: it starts at byte 76 plus the 32-bit offset at byte 68.
PpcRegs* initPpcRegPcb(PpcRegs* regs, const void* pcb);
// The hexadecimal number that follows `pattern` in `text`; 0 when the
// pattern is not there.
PpcWord findReg(const char* pattern, const char* text);
// Fills regs from an exception record; returns regs.
PpcRegs* convertPpcReg(PpcRegs* regs, const PpcException* exc);
// The register text; null regs captures the caller's now. Returns room left.
std::size_t dumpRegs(char* buf, std::size_t size, const PpcRegs* regs);

enum PpcFunctionType { kNormalFunction = 0, kLeafFunction = 1, kNotInCode = 2 };
// Scans back from `address` for the return instruction that ends the previous
// function: the function after it saves the link register (0) or not (1, a
// leaf); 2 when the scan leaves the code. Code words are read big-endian.
int getFunctionType(PpcWord address, const AddrRange* code);
// The stack trace of regs (null: the caller's, captured now), at most 50
// frames, walking the back chain within `stack` and checking return
// addresses against `code`. Returns the room left.
std::size_t dumpStack(char* buf, std::size_t size, const PpcRegs* regs, const AddrRange* code,
                      const AddrRange* stack);
// Up to min(count, 50) return addresses of the caller's stack, the caller's
// own first; entries beyond the last one stored keep their values. Returns
// how many were stored.
std::size_t rawDumpStack(PpcWord* words, std::size_t count);

// "Date: ... Time: ... Slot: n" of the real-time clock in local time and the
// local slot. Returns the room left.
std::size_t dumpDateTimeSlot(char* buf, std::size_t size);

using DumpOutFn = int(const char* fmt, ...);

// Hex dump for HTML-capable output in `mode`: '1' bytes, '2' 16-bit, '4'
// 32-bit units with a counter of units; 'L'/'l' 32-bit, 'S'/'s' 16-bit,
// 'P'/'p' 32-bit without spaces, 'r' as 'P' with the counter of units; any
// other mode bytes; 'a' the text column alone. Units are read big-endian.
// `ignored` is not used.
void vHexDump(DumpOutFn* out, PpcWord ignored, const void* address, std::size_t length,
              unsigned long base, const char* title, int mode);
// Up to 10 bytes at `address` as `pid` sees them, as text padded with "."
// to 10 characters, or "??????????" when they cannot be read.
void vDumpAscii(DumpOutFn* out, ose::PROCESS pid, PpcWord address, std::size_t length);
// The 16-column name of `pid` for the pool dump, "(owner)" when it is `owner`.
void vDumpListPidRef(DumpOutFn* out, ose::PROCESS pid, ose::PROCESS owner);
// The name of `pid`; without a process "(krn)" (kind 1) or "(free)" (kind 2).
void vDumpPidNameRef(DumpOutFn* out, ose::PROCESS pid, int kind);
// The table of the signals in the pool of pid's block, with totals; returns
// what `out` returned for the last line.
int dumpPool(DumpOutFn* out, ose::PROCESS pid);
// 1 when a signal of the pool of pid's block stays corrupt over three
// looks 1000 ms apart, else 0.
int corruptPool(ose::PROCESS pid);

// "function+0xoffset (file:line)" of a code address of this program, as far
// as its symbol and line tables tell ("??" when they do not). Returns the
// room left.
std::size_t codeAddressName(PpcWord address, char* buf, std::size_t size);
// One line "0x%08lx name" for each address of words up to count or the first
// 0, for a stack that a person reads. Returns the room left.
std::size_t dumpCallers(char* buf, std::size_t size, const PpcWord* words, std::size_t count);
