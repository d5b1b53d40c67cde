// Free space on a volume, asked of the platform's file-system server.
#pragma once

#include <cstdint>

#include "platform/ose.h"

namespace modpak {

// The server of volume `path` as the file-system server names it, or 0.
ose::PROCESS resolv_vol(ose::PROCESS server, const char* path);
// True when "/ftl0" has more than `bytes` free: bytes / block size (unsigned,
// truncated) must be less than the free blocks. No server, no volume or a
// failed answer: false.
bool enoughFreeSpace(std::uint32_t bytes);

}  // namespace modpak
