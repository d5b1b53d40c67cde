// Scan sets of "%[...]".
#include <cstring>

#include "utils/src/format/format.h"

namespace lm {

const char* compute_scanset(unsigned char table[256], const char* fmt) {
    // Bytes are read as unsigned so that 0x80 and above index the upper half of the table.
    const auto* p = reinterpret_cast<const unsigned char*>(fmt);
    const bool invert = *p == '^';
    if (invert) ++p;
    const unsigned char member = invert ? 0 : 1;
    std::memset(table, invert ? 1 : 0, 256);
    if (*p == '\0') return reinterpret_cast<const char*>(p);

    // The first character is a member even when it is "]".
    unsigned prev = *p++;
    table[prev] = member;
    while (*p != '\0' && *p != ']') {
        // A range needs an end that is not below its start. "d-a" fails this, so "-" and "a" are
        // added singly. After "a-c" prev is "c", so a following "-e" extends the range to "e".
        if (*p == '-' && p[1] != '\0' && p[1] != ']' && p[1] >= prev) {
            for (unsigned c = prev; c <= p[1]; ++c) table[c] = member;
            prev = p[1];
            p += 2;
        } else {
            prev = *p++;
            table[prev] = member;
        }
    }
    if (*p == ']') ++p;
    return reinterpret_cast<const char*>(p);
}

}  // namespace lm
