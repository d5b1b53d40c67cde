// The loader's reading of a configuration section from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LmConfigSection section{};
    std::memcpy(&section, data, size < sizeof section ? size : sizeof section);
    host::ConfigKeys keys;
    std::string error;
    host::parse_config_section(section, &keys, &error);
    return 0;
}
