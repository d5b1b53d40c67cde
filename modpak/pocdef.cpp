// Process definition records and the load-module definition record.
#include <cstddef>

#include "modpak/lm_config.h"

void modpak_main(int argc, char** argv);

namespace {

const std::uint32_t kModpakBufSizes[] = {32, 64, 128, 256, 1024, 4096, 8192, 32768, 0};

// The records sit at the distance their link-time numbers give, so that the
// relocation measured on the anchor also moves the tool's record.
struct ImageData {
    PocDef modpak_main;
    std::uint8_t gap[kAnchorLinkAddr - kModpakMainLinkAddr - sizeof(PocDef)];
    PocDef anchor;
};
static_assert(offsetof(ImageData, anchor) - offsetof(ImageData, modpak_main) ==
              kAnchorLinkAddr - kModpakMainLinkAddr);

ImageData image = {
    {"modpak",
     "1.0",
     0,
     modpak_main,
     32768,
     20,
     {},
     0,
     262144,
     kModpakBufSizes,
     0x20000,
     0,
     "%p:%s.%r"},
    {},
    {"VUDE", "0.1", 0, vude_relocation_anchor, 4096, 20, {}, 0, 0, nullptr, 0, 0, "%p:%s.%r"},
};

}  // namespace

PocDef& __modpak_main__pocdef__ = image.modpak_main;
PocDef& __vude_relocation_anchor__pocdef__ = image.anchor;
LmDefRecord __main__lmdef__ = {"modpak", "V2_0R3", "Modpak Tool"};
