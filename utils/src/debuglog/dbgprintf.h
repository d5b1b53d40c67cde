// The board-wide debug print log, a ring of text lines kept by the kernel
// service "new_dbgprintf". This is the writer side; every load module of the
// board writes into the same ring.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/debug_ring.h"

// The ring's header is the kernel service's (platform/debug_ring.h). The
// kept text is [readPos, writePos) while readPos < writePos, else [readPos,
// dataEnd) followed by [storage, writePos); readPos always follows a newline
// or is the storage start, and equals writePos only while the log is empty.
using ose::DbgprintfState;

// 1 when the caller's board has a ring, else 0. Asks the service on every
// call, so that a further board in the same host process gets its own ring.
int get_dbgprintf_state();
// Formats into the ring. Characters produced (also while printing is off), or
// -1 without a ring.
int dbgprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Stores `len` bytes of `text`: bytes stored, or -1 without a ring.
int dbgwrite(const char* text, std::size_t len);
// Appends to the ring at `state`, dropping the oldest whole lines to make
// room: bytes stored (0 when off, for no text or length 0).
int dbgprintf_add(DbgprintfState* state, const char* text, std::size_t len);
// Switches printing on for any non-zero flag, else off. The previous
// `enabled` value, or 0 without a ring.
int dbgprintf_enable(int flag);

// Stand-ins where a component's debug output is switched off at build time:
// they print nothing, change nothing and return 0.
int dbgprintf_stub(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int dbgprintf_enable_stub(int flag);
