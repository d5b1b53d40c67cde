// Any registration and any event signal: the first byte splits the input
// into a format registration and an event signal, which is then rendered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "peers/event_mgr/event_render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t split = std::min<std::size_t>(size - 1, std::size_t{data[0]} * 4);
    // Copies, so that reading one byte too far is seen.
    const std::vector<std::uint8_t> reg(data + 1, data + 1 + split);
    const std::vector<std::uint8_t> sig(data + 1 + split, data + size);
    peers::FormatStore formats;
    std::string why;
    if (auto f = peers::parse_format_register(reg.data(), reg.size(), &why)) {
        if (sig.size() >= 16)
            f->id =
                static_cast<std::uint32_t>(sig[12]) << 24 | sig[13] << 16 | sig[14] << 8 | sig[15];
        formats.add(*f);
    }
    peers::render_event(sig.data(), sig.size(), formats);
    return 0;
}
