// IPv4 dotted-quad text conversions.
#include "utils/src/format/format.h"
#include "utils/src/oseUtil/ose_util.h"

std::uint32_t charToIpAddr(const char* text) {
    constexpr std::uint32_t kBad = 0xFFFFFFFF;
    if (text == nullptr) return kBad;
    std::uint32_t addr = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        // Parts 1 to 3 need one dot in front; the digit test that follows then refuses an empty
        // part, as in "10..0.1".
        if (part > 0 && *p++ != '.') return kBad;
        if (*p < '0' || *p > '9') return kBad;
        std::uint32_t value = 0;
        // Stop at 255 so that a long digit run cannot overflow.
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(*p++ - '0');
            if (value > 255) return kBad;
        }
        addr = (addr << 8) | value;
    }
    return *p == '\0' ? addr : kBad;
}

const char* ipAddrToChar(std::uint32_t addr) {
    // All calls share this buffer, so a result holds only until the next call.
    static char text[16];  // "255.255.255.255" and its terminator
    lm::snprintf(text, sizeof(text), "%d.%d.%d.%d", static_cast<int>(addr >> 24),
                 static_cast<int>((addr >> 16) & 0xFF), static_cast<int>((addr >> 8) & 0xFF),
                 static_cast<int>(addr & 0xFF));
    return text;
}
