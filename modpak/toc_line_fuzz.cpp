// TOC lines and batch-result texts from outside: split or rejected, never
// read past their end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "modpak/batch_result.h"
#include "modpak/toc_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that any read past the line is caught.
    auto* line = new char[size == 0 ? 1 : size];
    std::memcpy(line, data, size);
    modpak::TocFields f{};
    if (modpak::skipCompression(line, size, &f) == 0) {
        const char* end = line + size;
        if (f.path != line || f.path + f.path_len > end || f.digest + f.digest_len > end ||
            f.digest_len == 0 || (f.rest != nullptr && f.rest + f.rest_len != end))
            __builtin_trap();
        char path[512];
        if (f.path_len < sizeof path - 8) {
            std::memcpy(path, f.path, f.path_len);
            path[f.path_len] = '\0';
            char gz[512];
            if (!modpak::compressedElfName(path, gz, sizeof gz) ||
                std::strlen(gz) != f.path_len + 3)
                __builtin_trap();
        }
    }
    delete[] line;

    const std::string text(reinterpret_cast<const char*>(data), size);
    modpak::BatchResult r;
    if (modpak::parse_batch_result(text.c_str(), &r)) {
        char back[96];
        if (!modpak::format_batch_result(r, back, sizeof back)) __builtin_trap();
    }
    return 0;
}
