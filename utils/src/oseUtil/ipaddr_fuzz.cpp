// Address text from outside: a valid result must print back to a text that
// parses to the same address.
#include <cstdint>
#include <vector>

#include "utils/src/oseUtil/ose_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const std::uint32_t addr = charToIpAddr(text.data());
    if (addr != 0xFFFFFFFF && charToIpAddr(ipAddrToChar(addr)) != addr) __builtin_trap();
    return 0;
}
