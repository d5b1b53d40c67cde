// The modpak load module's image: its configuration section and its process
// and load-module definition records.
#pragma once

#include "loadmod/src/core/lm_image.h"

// The section, initialised before main runs.
extern LmConfigSection& lm_config_section_ref;
extern LmDefRecord __main__lmdef__;
extern PocDef& __modpak_main__pocdef__;

// Link-time numbers of the records, as the "LMPOC_" keys give them.
inline constexpr std::uintptr_t kModpakMainLinkAddr = 1573012;
inline constexpr std::uintptr_t kAnchorLinkAddr = 1573332;
