// Host stand-in for the platform's file-system server "ose_fss" and the
// servers of its volumes.
//
// "ose_fss" answers a volume look-up (30006) with 30007, sent in the name of
// the volume's server; that server answers a space request (30114) with
// 30115: the free blocks and block size of the host file system under the
// volume's directory, or fixed figures for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace peers {

struct FssSpace {
    std::uint32_t free_blocks = 0;
    std::uint32_t block_size = 0;
};

struct OseFssOptions {
    // Volume prefixes of the kernel that get a server.
    std::vector<std::string> volumes{"/ftl0"};
    // Figures every volume server reports instead of the host's.
    std::optional<FssSpace> fixed_space;
    ose::OSPRIORITY priority = 10;
};

struct OseFss {
    ose::PROCESS server = 0;
    std::vector<ose::PROCESS> volume_servers;  // in the order of the options
};

// Spawns "ose_fss" and one server per volume, named volume_server_name().
OseFss start_ose_fss(ose::Kernel& kernel, const OseFssOptions& options = {});
// "fss_volume:" and the prefix without its slashes ("fss_volume:ftl0").
std::string volume_server_name(const std::string& prefix);
// Space of the host file system holding `host_dir`, clamped to 32 bits
// (blocks of the file system's fragment size); nullopt when it cannot be read.
std::optional<FssSpace> host_space(const std::string& host_dir);

}  // namespace peers
