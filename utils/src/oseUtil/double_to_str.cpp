// Decimal text of the integer part of a double, also beyond 32 bits.
#include <cstring>

#include "utils/src/format/format.h"
#include "utils/src/oseUtil/ose_util.h"

char* double_to_str(double value, char* buf) {
    // Converting a negative, NaN or too large double to an unsigned integer
    // is undefined; clamp to the range instead.
    constexpr double kTwo64 = 18446744073709551616.0;
    char work[24];
    if (!(value > 0)) value = 0;  // also NaN
    if (value > 4294967295.0) {
        std::uint64_t n = value >= kTwo64 ? UINT64_MAX : static_cast<std::uint64_t>(value);
        char* p = work + sizeof(work);
        *--p = '\0';
        do {
            *--p = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        std::memmove(work, p, static_cast<std::size_t>(work + sizeof(work) - p));
    } else {
        char small[15];
        if (lm::snprintf(small, sizeof(small), "%u", static_cast<unsigned>(value)) < 0)
            small[0] = '\0';
        std::memcpy(work, small, sizeof(small));
    }
    std::strcpy(buf, work);
    return buf;
}
