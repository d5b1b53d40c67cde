// Fuzzes sscanf with arbitrary input text against a fixed set of formats.
// Every destination is larger than the input, so no conversion can overrun
// it whatever the text; ASan checks that the engine stays inside them and
// never reads past the input's terminator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/src/format/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The text ends at its first NUL, like any C string.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* formats[] = {
        "%d %i %u %o %x %p", "%hd%hu%ld%lx%hi%lu",  "%s %s %s",         "%[a-z0-9]%n%c%[^]]",
        "%5c%*d%3s%2i",      "%[^]=]=%[^;];%d%%%n", "%i,%i,%i%%%n",     " %39d %40i %41x",
        "%[^\n]\n%[]-^]%s",  "%*[ \t]%n%2[-+]%o",   "%c%c%c%c%c%c%c%c", "x%dy%uz%s",
    };
    constexpr int kSlots = 8;
    for (const char* fmt : formats) {
        std::vector<std::vector<long>> slots(kSlots,
                                             std::vector<long>(text.size() / sizeof(long) + 4));
        void* p[kSlots];
        for (int i = 0; i < kSlots; ++i) p[i] = slots[static_cast<std::size_t>(i)].data();
        const int n = lm::sscanf(text.c_str(), fmt, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
        if (n < -1 || n > kSlots) std::abort();
    }
    return 0;
}
