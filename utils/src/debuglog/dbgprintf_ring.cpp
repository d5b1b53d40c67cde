// Appending to the debug ring.
#include <cstring>

#include "utils/src/debuglog/dbgprintf.h"

namespace {

const char* find_newline(const char* from, const char* to) {
    if (from >= to) return nullptr;
    return static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(to - from)));
}

// The header is shared with other writers and the service; positions outside
// the storage would make us write anywhere.
bool header_sane(const DbgprintfState* st, const char* start) {
    return st->storageEnd > start && st->wrapLimit > start && st->wrapLimit <= st->storageEnd &&
           st->writePos >= start && st->writePos < st->storageEnd && st->readPos >= start &&
           st->readPos <= st->storageEnd;
}

}  // namespace

int dbgprintf_add(DbgprintfState* st, const char* text, std::size_t len) {
    if (st == nullptr || st->enabled == 0 || text == nullptr || len == 0) return 0;
    char* const start = st->storage_start();
    if (!header_sane(st, start)) return 0;

    char* const w = st->writePos;
    const auto space = static_cast<std::size_t>(st->storageEnd - w);
    const std::size_t n = len < space ? len : space;
    char* const end = w + n;

    const bool wraps = end >= st->wrapLimit;
    if (w < st->readPos && (end >= st->readPos || wraps)) {
        // The text reaches the oldest line (or the wrap abandons the text
        // before wrapLimit): keep only whole lines after it.
        // The scan looks only at old text that survives (the rest before
        // wrapLimit, then what was written since the wrap), so it ends even
        // when the storage holds no newline; with none, only the new text
        // is kept.
        const char* nl = !wraps ? find_newline(end, st->wrapLimit) : nullptr;
        if (nl == nullptr) nl = find_newline(start, w);
        st->readPos = nl != nullptr ? const_cast<char*>(nl) + 1 : w;
    }

    std::memcpy(w, text, n);

    if (wraps) {
        st->dataEnd = end;
        st->writePos = start;
        // Writing resumes on top of the oldest line; readPos equal to
        // writePos would read as an empty log.
        if (st->readPos == start) {
            // Without a newline only the new text can stay (none if it fills
            // the storage from its start).
            const char* nl = find_newline(start, end);
            st->readPos = nl != nullptr ? const_cast<char*>(nl) + 1 : (w > start ? w : end);
        }
    } else {
        st->writePos = end;
    }
    return static_cast<int>(n);
}
