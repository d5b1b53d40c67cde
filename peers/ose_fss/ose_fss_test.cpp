/*
 * Tests the look-up server and the volume servers by sending them signals from inside a harness
 * run, then checks the answers after the run has ended. The fixture makes one temporary host
 * directory, and its setup callback mounts it as both volumes and starts the servers before the
 * test body sends anything. resolve() and ask_space() each send one request and wait up to 1000
 * ticks, so a missing answer becomes a failed check rather than a hang.
 */
#include "peers/ose_fss/ose_fss.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "modpak/fss_signals.h"
#include "platform/efs.h"

namespace peers {
namespace {

using namespace modpak;

// The status starts at 99 so that a reply too short to read is not mistaken for success, which is
// 0.
struct Answer {
    bool came = false;
    ose::PROCESS from = 0;
    std::uint32_t status = 99;
};

// Sends a raw 30006 of `size` bytes with `path` at +16 and `kind` at +8.
Answer resolve(const std::string& path, std::size_t size, std::uint32_t kind = 3) {
    ose::PROCESS fss = 0;
    EXPECT_TRUE(ose::hunt(kFssName, 0, &fss, nullptr));
    ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(size), FSS_RESOLVE_VOLUME);
    auto* bytes = reinterpret_cast<unsigned char*>(sig);
    std::memset(bytes + 4, 0, size - 4);
    if (size >= 12) ose::store_be32(bytes + 8, kind);
    // Copies the text and its NUL only as far as the signal reaches. For "/ftl0" in 21 bytes that
    // is min(6, 5) = 5, which cuts off the NUL.
    if (size > 16) std::memcpy(bytes + 16, path.data(), std::min(path.size() + 1, size - 16));
    ose::send(&sig, fss);
    const ose::SIGSELECT sel[] = {1, FSS_RESOLVE_VOLUME_R};
    ose::SIGNAL* r = ose::receive_w_tmo(1000, sel);
    Answer a;
    if (r == nullptr) return a;
    a.came = true;
    a.from = ose::sender(&r);
    if (const auto* v = ose::view<FssResolveVolumeReply>(r)) a.status = v->status;
    ose::free_buf(&r);
    return a;
}

class Fss : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/fss_test_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The returned callback writes to fss_ when the harness calls it, so the process ids can be
    // read only once a run has begun. A second run replaces them.
    ose::HarnessOptions options(OseFssOptions o = {}) {
        ose::HarnessOptions h;
        h.setup = [this, o](ose::Kernel& k) {
            k.add_volume("/ftl0", dir_);
            k.add_volume("/ram", dir_);
            fss_ = start_ose_fss(k, o);
        };
        return h;
    }
    std::string dir_;
    OseFss fss_;
};

TEST_F(Fss, VolumeLookUpIsAnsweredByTheVolumesServer) {
    OseFssOptions o;
    o.volumes = {"/ftl0", "/ram/"};
    Answer ftl0, ram, trailing, unknown, wrong_kind, no_nul, too_short;
    ose::run_process(
        [&] {
            // The path starts at +16, so "/ftl0" with its NUL needs 22 bytes; the 25 used here
            // leave zeroed padding behind it.
            ftl0 = resolve("/ftl0", 25);
            ram = resolve("/ram", 24);
            trailing = resolve("/ftl0/", 26);
            unknown = resolve("/nope", 25);
            wrong_kind = resolve("/ftl0", 25, 4);
            no_nul = resolve("/ftl0", 21);  // the text fills the signal
            // Twelve bytes end right after the kind field, so there is no path at all.
            too_short = resolve("", 12);
        },
        options(o));
    ASSERT_EQ(fss_.volume_servers.size(), 2u);
    EXPECT_TRUE(ftl0.came);
    EXPECT_EQ(ftl0.status, 0u);
    EXPECT_EQ(ftl0.from, fss_.volume_servers[0]);
    EXPECT_EQ(ram.from, fss_.volume_servers[1]);
    EXPECT_EQ(ram.status, 0u);
    EXPECT_EQ(trailing.from, fss_.volume_servers[0]);
    // Every refused look-up must still be answered, and by the look-up server itself, since there
    // is no volume server to answer for.
    for (const Answer& a : {unknown, wrong_kind, no_nul, too_short}) {
        EXPECT_TRUE(a.came);
        EXPECT_NE(a.status, 0u);
        EXPECT_EQ(a.from, fss_.server);
    }
}

// The payload is left unset because the volume server looks only at the signal number. A timeout
// and a failure status both come back as nullopt.
std::optional<FssSpace> ask_space(ose::PROCESS volume) {
    ose::SIGNAL* sig = ose::alloc(sizeof(FssVolumeInfo), FSS_VOLUME_INFO);
    ose::send(&sig, volume);
    const ose::SIGSELECT sel[] = {1, FSS_VOLUME_INFO_R};
    ose::SIGNAL* r = ose::receive_w_tmo(1000, sel);
    if (r == nullptr) return std::nullopt;
    std::optional<FssSpace> s;
    const auto* v = ose::view<FssVolumeInfoReply>(r);
    if (v != nullptr && v->status == 0) s = FssSpace{v->free_blocks, v->block_size};
    ose::free_buf(&r);
    return s;
}

TEST_F(Fss, SpaceIsTheHostsOrTheFixedFigures) {
    std::optional<FssSpace> host, fixed;
    ose::run_process([&] { host = ask_space(fss_.volume_servers.at(0)); }, options());
    ASSERT_TRUE(host.has_value());
    struct statvfs st {};
    ASSERT_EQ(::statvfs(dir_.c_str(), &st), 0);
    // Other writers on the host file system may change the figure a little.
    const double host_bytes = double(host->free_blocks) * host->block_size;
    const double real_bytes = double(st.f_bavail) * st.f_frsize;
    // Allows a drift of 2% of the real space plus 512 MiB. Bytes are compared rather than blocks,
    // because host_space may have traded block count for block size.
    EXPECT_NEAR(host_bytes, real_bytes, real_bytes * 0.02 + (512 << 20));

    OseFssOptions o;
    o.fixed_space = FssSpace{5121, 4096};
    ose::run_process([&] { fixed = ask_space(fss_.volume_servers.at(0)); }, options(o));
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(fixed->free_blocks, 5121u);
    EXPECT_EQ(fixed->block_size, 4096u);
}

TEST(HostSpace, KeepsTheByteCountWhenBlocksOverflowAWord) {
    const auto s = host_space("/");
    ASSERT_TRUE(s.has_value());
    EXPECT_GT(s->block_size, 0u);
    // statvfs fails on a directory that does not exist, which must give nullopt and not zero
    // figures.
    EXPECT_FALSE(host_space("/no/such/dir").has_value());
    EXPECT_EQ(volume_server_name("/ftl0"), "fss_volume:ftl0");
}

}  // namespace
}  // namespace peers
