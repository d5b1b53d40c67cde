// Signals of the platform's file-system server "ose_fss" and its volume
// servers, as the tool and the host peer exchange them.
#pragma once

#include <cstddef>

#include "platform/be.h"

namespace modpak {

inline constexpr char kFssName[] = "ose_fss";
inline constexpr std::uint32_t FSS_RESOLVE_VOLUME = 30006;
inline constexpr std::uint32_t FSS_RESOLVE_VOLUME_R = 30007;
inline constexpr std::uint32_t FSS_VOLUME_INFO = 30114;
inline constexpr std::uint32_t FSS_VOLUME_INFO_R = 30115;
inline constexpr std::uint32_t kFssResolveKind = 3;

// 30006, followed by the volume path and its NUL; size = path length + 20.
struct FssResolveVolume {
    ose::be_u32 sig_no;
    ose::be_u32 reserved;
    ose::be_u32 kind;  // 3
    ose::be_u32 zero;
    char path[1];
};
static_assert(offsetof(FssResolveVolume, kind) == 8 && offsetof(FssResolveVolume, zero) == 12 &&
              offsetof(FssResolveVolume, path) == 16);
inline constexpr std::size_t fss_resolve_size(std::size_t path_len) {
    return path_len + 20;
}

// 30007, sent by the volume's server when found.
struct FssResolveVolumeReply {
    ose::be_u32 sig_no;
    ose::be_u32 status;  // 0: found
};
static_assert(sizeof(FssResolveVolumeReply) == 8);

// 30114: the signal number only.
struct FssVolumeInfo {
    ose::be_u32 sig_no;
};
static_assert(sizeof(FssVolumeInfo) == 4);

struct FssVolumeInfoReply {
    ose::be_u32 sig_no;
    ose::be_u32 status;  // 0: success
    ose::be_u32 reserved[4];
    ose::be_u32 free_blocks;
    ose::be_u32 block_size;  // bytes
};
static_assert(offsetof(FssVolumeInfoReply, status) == 4 &&
              offsetof(FssVolumeInfoReply, free_blocks) == 24 &&
              offsetof(FssVolumeInfoReply, block_size) == 28 && sizeof(FssVolumeInfoReply) == 32);

}  // namespace modpak
