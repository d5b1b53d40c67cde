#include "modpak/free_space.h"

#include <cstring>

#include "modpak/fss_signals.h"

namespace modpak {

namespace {

constexpr char kVolume[] = "/ftl0";
// The servers answer at once; one that does not within this time is gone,
// and waiting for ever would hang the batch.
constexpr ose::OSTIME kReplyTimeoutMs = 10000;

}  // namespace

ose::PROCESS resolv_vol(ose::PROCESS server, const char* path) {
    const std::size_t len = std::strlen(path);
    ose::SIGNAL* sig =
        ose::alloc(static_cast<ose::OSBUFSIZE>(fss_resolve_size(len)), FSS_RESOLVE_VOLUME);
    auto* req = reinterpret_cast<FssResolveVolume*>(sig);
    // Nothing of the buffer's earlier use goes out with it.
    std::memset(reinterpret_cast<char*>(sig) + sizeof req->sig_no, 0,
                fss_resolve_size(len) - sizeof req->sig_no);
    req->kind = kFssResolveKind;
    req->zero = 0;
    std::memcpy(req->path, path, len + 1);

    // The volume's server answers in the file-system server's stead.
    const ose::SIGSELECT sel[] = {1, FSS_RESOLVE_VOLUME_R};
    ose::send(&sig, server);
    ose::SIGNAL* reply = ose::receive_w_tmo(kReplyTimeoutMs, sel);
    if (reply == nullptr) return 0;
    ose::PROCESS volume = 0;
    const auto* r = ose::view<FssResolveVolumeReply>(reply);
    if (r != nullptr && r->status == 0) volume = ose::sender(&reply);
    ose::free_buf(&reply);
    return volume;
}

bool enoughFreeSpace(std::uint32_t bytes) {
    ose::PROCESS fss = 0;
    if (!ose::hunt(kFssName, 0, &fss, nullptr)) return false;
    const ose::PROCESS volume = resolv_vol(fss, kVolume);
    if (volume == 0) return false;

    ose::SIGNAL* sig = ose::alloc(sizeof(FssVolumeInfo), FSS_VOLUME_INFO);
    const ose::SIGSELECT sel[] = {1, FSS_VOLUME_INFO_R};
    ose::send(&sig, volume);
    ose::SIGNAL* reply = ose::receive_from(kReplyTimeoutMs, sel, volume);
    if (reply == nullptr) return false;
    bool enough = false;
    const auto* r = ose::view<FssVolumeInfoReply>(reply);
    // A zero block size is a broken answer, not an endless volume.
    if (r != nullptr && r->status == 0 && r->block_size != 0)
        enough = bytes / r->block_size < r->free_blocks;
    ose::free_buf(&reply);
    return enough;
}

}  // namespace modpak
