// Header of the board-wide debug text ring handed out by the kernel service
// "new_dbgprintf" (function 0 fills a `DbgprintfState*` whose address it is
// given). The kernel owns the storage; writers append lines and drop the
// oldest whole lines when full; Kernel::debug_log_lines() reads it back.
//
// The target keeps 32-bit words; here the positions are host pointers, so the
// offsets are enabled 0, the two spare words 4 and 8, writePos 16, readPos 24,
// wrapLimit 32, dataEnd 40, storageEnd 48, and the storage from 56.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ose {

struct DbgprintfState {
    std::uint8_t enabled;  // 0: printing off
    std::uint8_t pad[3];
    std::uint32_t spare1;
    std::uint32_t spare2;
    char* writePos;    // where the next text goes
    char* readPos;     // start of the oldest kept line
    char* wrapLimit;   // once writePos reaches it, writing goes on at `storage`
    char* dataEnd;     // end of the text written before the last wrap
    char* storageEnd;  // no text is written past it
    char storage[1];   // text bytes up to storageEnd

    char* storage_start() { return storage; }
};
// With 4-byte pointers the layout is the target's: writePos 12, then a word each.
inline constexpr std::size_t kRingWord = sizeof(char*);
inline constexpr std::size_t kRingPositions = kRingWord == 8 ? 16 : 12;
static_assert(offsetof(DbgprintfState, writePos) == kRingPositions &&
              offsetof(DbgprintfState, readPos) == kRingPositions + kRingWord &&
              offsetof(DbgprintfState, wrapLimit) == kRingPositions + 2 * kRingWord &&
              offsetof(DbgprintfState, dataEnd) == kRingPositions + 3 * kRingWord &&
              offsetof(DbgprintfState, storageEnd) == kRingPositions + 4 * kRingWord &&
              offsetof(DbgprintfState, storage) == kRingPositions + 5 * kRingWord);

}  // namespace ose
