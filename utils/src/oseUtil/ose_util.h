// Small utilities over the kernel calls that the load module's libraries
// share: process names, zero-filled buffers, signal copies, IPv4 address
// text, the watchdog exemption flag, millisecond time, number text and
// stop-on-error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ose.h"

// Copies the name of `pid` (0: the caller) into buf and returns buf; without
// a process record the buffer is left empty and the failure printed.
char* get_proc_name(ose::PROCESS pid, char* buf, std::size_t size);

// A zero-filled signal with `signo` in its first word; `balloc` ends the
// caller when the pool is exhausted, `bnalloc` returns null.
ose::SIGNAL* balloc(ose::OSBUFSIZE size, ose::SIGSELECT signo);
ose::SIGNAL* bnalloc(ose::OSBUFSIZE size, ose::SIGSELECT signo);
// A byte copy of the whole of `sig` (number included) in a new buffer of the
// same size, or null when none can be allocated.
ose::SIGNAL* sig_copy(ose::SIGNAL* sig);

// Zero-filled memory from the load module's heap, or null; `bfree` frees it.
void* bmalloc(std::size_t size);
void bfree(void* block);

// Error handler that prints the caller's name and the error; returns 0.
ose::OSADDRESS genericErrHnd(ose::OSBOOLEAN user_called, ose::OSERRCODE ecode,
                             ose::OSADDRESS extra);

// Dotted-quad text to an address (first number in the top byte), or
// 0xFFFFFFFF for anything but four numbers 0..255 separated by single points.
std::uint32_t charToIpAddr(const char* text);
// "%d.%d.%d.%d" of the address, top byte first, in one static buffer that the
// next call overwrites.
const char* ipAddrToChar(std::uint32_t addr);

// The watchdog exemption of a process: its numeric environment value
// "IMMUNITY" (0 or unset: watched).
void watchdogEnable(ose::PROCESS pid);
void watchdogDisable(ose::PROCESS pid);
int isWatchdogEnabled(ose::PROCESS pid);

// System time in milliseconds (ticks and microseconds into the tick).
double get_systime_milliseconds();

// The integer part of `value` in decimal, written to buf (at least 21 bytes);
// returns buf. Negative values and NaN give "0"; values beyond the unsigned
// 64-bit range give its largest value.
char* double_to_str(double value, char* buf);

// Stops the calling process when bit 0 of the numeric environment value
// "STOP_ON_ERROR" of process 0x10008 is set.
void util_errstop();
