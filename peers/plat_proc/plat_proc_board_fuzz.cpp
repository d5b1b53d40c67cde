// Board description text: any input is refused or accepted, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "peers/plat_proc/plat_proc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    peers::PlatBoard board;
    std::string error;
    peers::parse_board(std::string(reinterpret_cast<const char*>(data), size), &board, &error);
    return 0;
}
