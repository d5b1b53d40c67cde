/*
 * Answers volume look-ups and space requests in endless receive loops, with one process for the
 * look-ups and one for each volume. start_ose_fss spawns the volume servers first, because the
 * look-up server is given a list of their process ids. A look-up reply carries just a status; the
 * client learns which server to ask from the sender of that reply. It then sends its space request
 * to that process, which measures the host directory anew on each request unless fixed figures
 * were set.
 */
#include "peers/ose_fss/ose_fss.h"

#include <sys/statvfs.h>

#include <cstring>
#include <utility>

#include "modpak/fss_signals.h"
#include "platform/efs.h"

namespace peers {

namespace {

using namespace modpak;

constexpr std::uint32_t kStatusFound = 0;
constexpr std::uint32_t kStatusNoVolume = 2;
constexpr std::uint32_t kStatusIoError = 5;
const ose::SIGSELECT kAny[] = {0};

// "/ram/" becomes "/ram", while a lone "/" stays as it is. Configured prefixes and requested paths
// both pass through here, so they compare equal with or without trailing slashes.
std::string trim_slashes(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// With `from` 0 the reply goes out under the calling process's own id; otherwise it carries `from`
// as its sender, which is how a volume's server is made known to the client.
void reply_resolve(ose::PROCESS from, ose::PROCESS to, std::uint32_t status) {
    ose::SIGNAL* sig = ose::alloc(sizeof(FssResolveVolumeReply), FSS_RESOLVE_VOLUME_R);
    reinterpret_cast<FssResolveVolumeReply*>(sig)->status = status;
    if (from == 0)
        ose::send(&sig, to);
    else
        ose::send_w_s(&sig, from, to);
}

// The volume path of a look-up, or empty for a malformed one.
std::string requested_volume(ose::SIGNAL** sig) {
    const auto* req = ose::view<FssResolveVolume>(*sig);
    if (req == nullptr || req->kind != kFssResolveKind) return {};
    // Limits the search for the NUL to the bytes the signal really has. A 21-byte signal with the
    // path at +16 leaves 5 bytes, so "/ftl0" fills them without a NUL and is refused.
    const std::size_t room = ose::sigsize(sig) - offsetof(FssResolveVolume, path);
    const void* nul = std::memchr(req->path, '\0', room);
    if (nul == nullptr) return {};
    return std::string(req->path, static_cast<const char*>(nul));
}

void serve_fss(std::vector<std::pair<std::string, ose::PROCESS>> volumes) {
    for (;;) {
        ose::SIGNAL* sig = ose::receive(kAny);
        if (sig->sig_no == FSS_RESOLVE_VOLUME) {
            const ose::PROCESS client = ose::sender(&sig);
            const std::string path = trim_slashes(requested_volume(&sig));
            ose::PROCESS server = 0;
            // The loop does not stop at a match, so the last of two equal prefixes wins. An empty
            // path, the mark of a malformed request, matches nothing.
            for (const auto& [prefix, pid] : volumes)
                if (!path.empty() && prefix == path) server = pid;
            if (server != 0)
                reply_resolve(server, client, kStatusFound);
            else
                reply_resolve(0, client, kStatusNoVolume);
        }
        ose::free_buf(&sig);
    }
}

void serve_volume(std::string prefix, std::optional<FssSpace> fixed) {
    for (;;) {
        ose::SIGNAL* sig = ose::receive(kAny);
        if (sig->sig_no == FSS_VOLUME_INFO) {
            const ose::PROCESS client = ose::sender(&sig);
            std::optional<FssSpace> space = fixed;
            std::string host_dir;
            if (!space && ose::resolve_path(prefix.c_str(), host_dir)) space = host_space(host_dir);
            ose::SIGNAL* r = ose::alloc(sizeof(FssVolumeInfoReply), FSS_VOLUME_INFO_R);
            auto* info = reinterpret_cast<FssVolumeInfoReply*>(r);
            // Clears the reply after its first four bytes, which hold the signal number set by
            // alloc. On failure the figures therefore go out as zero.
            std::memset(reinterpret_cast<char*>(info) + 4, 0, sizeof *info - 4);
            info->status = space ? kStatusFound : kStatusIoError;
            if (space) {
                info->free_blocks = space->free_blocks;
                info->block_size = space->block_size;
            }
            ose::send(&r, client);
        }
        ose::free_buf(&sig);
    }
}

}  // namespace

// Slashes are dropped wherever they stand, so "/a/b" and "/ab" would give the same name.
std::string volume_server_name(const std::string& prefix) {
    std::string name = "fss_volume:";
    for (char c : prefix)
        if (c != '/') name += c;
    return name;
}

std::optional<FssSpace> host_space(const std::string& host_dir) {
    struct statvfs st {};
    if (::statvfs(host_dir.c_str(), &st) != 0 || st.f_frsize == 0) return std::nullopt;
    constexpr std::uint64_t kMax = 0xFFFFFFFFu;
    // With 4096-byte blocks and 2^33 of them, two rounds of the loop below give 16384-byte blocks
    // and a count of 2^31. An odd count loses its remainder when halved, so the result can fall
    // slightly short but never exceeds the real space.
    std::uint64_t block = st.f_frsize;
    std::uint64_t blocks = st.f_bavail;
    // Keep the byte count right when the block count does not fit a word.
    while (blocks > kMax && block <= kMax / 2) {
        block *= 2;
        blocks /= 2;
    }
    // The loop cannot push the block size past 32 bits, so this catches a size that was too large
    // from the start.
    if (block > kMax) return std::nullopt;
    return FssSpace{static_cast<std::uint32_t>(blocks > kMax ? kMax : blocks),
                    static_cast<std::uint32_t>(block)};
}

OseFss start_ose_fss(ose::Kernel& kernel, const OseFssOptions& options) {
    OseFss fss;
    std::vector<std::pair<std::string, ose::PROCESS>> volumes;
    for (const std::string& v : options.volumes) {
        // The lambda below captures the prefix and fixed figures by value, since the server keeps
        // running after this function and its options are gone.
        const std::string prefix = trim_slashes(v);
        const ose::PROCESS pid = kernel.spawn(
            volume_server_name(prefix),
            [prefix, fixed = options.fixed_space] { serve_volume(prefix, fixed); },
            options.priority);
        fss.volume_servers.push_back(pid);
        volumes.emplace_back(prefix, pid);
    }
    fss.server = kernel.spawn(
        kFssName, [volumes = std::move(volumes)] { serve_fss(volumes); }, options.priority);
    return fss;
}

}  // namespace peers
