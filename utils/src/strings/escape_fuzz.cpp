// Escape translation of arbitrary text: never grows the text, never reads
// or writes past its terminator.
#include <cstdint>
#include <cstring>
#include <vector>

#include "utils/src/strings/strutil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const std::size_t before = std::strlen(text.data());
    translateEscapeSequences(text.data());
    if (std::strlen(text.data()) > before) __builtin_trap();
    return 0;
}
