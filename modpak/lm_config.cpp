// Configuration text of the load module, as the loader finds it.
#include "modpak/lm_config.h"

#include <cstring>

#include "modpak/ntc_files.h"

namespace {

constexpr char kText[] =
    "OSE_LM_IDENTITY=modpak\n"
    "OSE_LM_STACK_SIZES=4096,8192,32768\n"
    "OSE_LM_SIGNAL_SIZES=0x20,0x40,0x80,0x100,0x400,0x800,0x1000,0x2000\n"
    "OSE_LM_POOL_SIZE=0x18000\n"
    "OSE_LM_SUPERVISOR_MODE=NO\n"
    "OSE_LM_HEAP_SIZE=0x90000\n"
    "OSE_LM_MAIN_NAME=RAROZE:modpak\n"
    "OSE_LM_MAIN_STACK_SIZE=4096\n"
    "OSE_LM_MAIN_PRIORITY=20\n"
    "BUILD=\"$Build: builder@build-host modpak_V2_0R3_50107 Tue Dec  1 10:00:00 2026 $\"\n"
    "VUDE_HEAP_SIZE=73728\n"
    "CHGNO=$ChangeNumber: 50107 $\n"
    "RELNO=$ReleaseVersion: V2_0A50107 $\n"
    "VUDE_STANDALONE=1\n"
    "LMDEF_NAME=modpak\n"
    "LMDEF_DESC=Modpak Tool\n"
    "LMDEF_MAJOR=V2_0R3\n"
    "LMDEF_MINOR=\n"
    "LMPOC_vude_relocation_anchor=1573332 VUDE 0.1 0\n"
    "LMPOC_modpak_main=1573012 modpak 1.0 262144\n"
    "LMDEF=\"modpak 'Modpak Tool' V2_0R3 LMPOC_vude_relocation_anchor LMPOC_modpak_main\"\n";
constexpr std::size_t kTextLength = sizeof kText - 1;
static_assert(kTextLength == 718);
static_assert(kTextLength <= kLmConfigCapacity);

struct SectionInit {
    LmConfigSection section{};
    SectionInit() {
        section.magic = kLmConfigMagic;
        section.capacity = kLmConfigCapacity;
        // Behind the text, the key that lists the image's NTC files.
        section.length = static_cast<std::uint32_t>(
            kTextLength +
            modpak_ntc_files_key(section.text + kTextLength, kLmConfigCapacity - kTextLength));
        // The section's own address, which the loader relocates; a word of it
        // on this 64-bit host.
        section.address =
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&section) & 0xFFFFFFFFu);
        std::memcpy(section.kind, "OSE load module", sizeof "OSE load module");
        std::memcpy(section.text, kText, kTextLength);
    }
};

SectionInit init;

}  // namespace

LmConfigSection& lm_config_section_ref = init.section;
