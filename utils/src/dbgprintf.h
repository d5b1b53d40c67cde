// The board-wide debug print log, a ring of text lines kept by the kernel
// service "new_dbgprintf". This is the writer side; every load module of the
// board writes into the same ring.
#pragma once

#include <cstddef>
#include <cstdint>

// Header of the ring, owned by the kernel service. Positions are addresses
// (pointer-sized on the host; 32-bit words at offsets 12..28 on the target,
// storage at 32). The kept text is [readPos, writePos) while readPos <=
// writePos, else [readPos, dataEnd) followed by [storage, writePos); a
// reader starts at readPos, which always follows a newline or is the storage
// start.
struct DbgprintfState {
    std::uint8_t enabled;  // 0: printing off
    std::uint8_t reserved0[3];
    std::uint32_t reserved1;  // kept for the service; not touched here
    std::uint32_t reserved2;
    char* writePos;    // where the next text goes
    char* readPos;     // start of the oldest kept line
    char* wrapLimit;   // once writePos reaches it, writing restarts at the storage
    char* dataEnd;     // end of the text written before the last wrap
    char* storageEnd;  // no text is written past it
    // The storage follows the header.
    char* storage() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(offsetof(DbgprintfState, enabled) == 0);
static_assert(offsetof(DbgprintfState, reserved1) == 4);
static_assert(offsetof(DbgprintfState, reserved2) == 8);
static_assert(offsetof(DbgprintfState, writePos) == 16);
static_assert(offsetof(DbgprintfState, storageEnd) == 48);
static_assert(sizeof(DbgprintfState) == 56);

// 1 when the ring is (now) known, else 0. Looks the service up again on every
// call while it does not exist.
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
