/*
 * Checks the free-space test, the volume look-up and the whole batch against a temporary volume.
 * Each body runs inside run_on_volume and writes its results into captured locals, which the test
 * compares after the run has returned. The board options choose the space figures that are
 * reported and which servers run. Results start at values the test would reject where a body that
 * never ran could otherwise pass unnoticed.
 */
#include "modpak/zip_lms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modpak/free_space.h"
#include "modpak/fss_signals.h"
#include "modpak/tool_testing.h"

namespace modpak {
namespace {

using testing::run_on_volume;
using testing::TempVolume;

// The limit is strict: 5120 x 4096 is 20971520, exactly kNeededFreeBytes, and is refused, while
// 5121 blocks make 20975616 and pass. The 1-byte blocks show the same edge one byte apart, and a
// block size of 0 must give a plain "no" however many blocks are reported.
TEST(EnoughFreeSpace, BlocksMustBeMoreThanNeeded) {
    const struct {
        std::uint32_t free_blocks, block_size;
        bool enough;
    } cases[] = {
        {5120, 4096, false},  // exactly 20 MiB is not enough
        {5121, 4096, true},     {0, 4096, false},     {20971521, 1, true},
        {20971520, 1, false},   {1u << 30, 0, false},  // a broken answer
        {41, 512 * 1024, true},
    };
    TempVolume vol;
    for (const auto& c : cases) {
        testing::BoardOptions opts;
        opts.space = peers::FssSpace{c.free_blocks, c.block_size};
        // Starts as the opposite of the expected answer, so the check fails if the body does not
        // run.
        bool enough = !c.enough;
        run_on_volume(
            vol, [&] { enough = enoughFreeSpace(kNeededFreeBytes); }, opts);
        EXPECT_EQ(enough, c.enough) << c.free_blocks << " x " << c.block_size;
    }
}

// Asks for a single byte, so a refusal can only come from the missing server or volume and not
// from the amount.
TEST(EnoughFreeSpace, NoServerOrNoVolumeIsNotEnough) {
    TempVolume vol;
    bool enough = true;
    testing::BoardOptions no_fss;
    no_fss.fss = false;
    run_on_volume(
        vol, [&] { enough = enoughFreeSpace(1); }, no_fss);
    EXPECT_FALSE(enough);

    testing::BoardOptions other_volume;
    other_volume.fss = false;
    // A server named "ose_fss" is started here, but it serves only "/other". The hunt can succeed
    // while the look-up of "/ftl0" must still come back empty.
    other_volume.setup = [&](ose::Kernel& k) {
        k.add_volume("/other", vol.root());
        peers::OseFssOptions o;
        o.volumes = {"/other"};
        peers::start_ose_fss(k, o);
    };
    // The first half left this false, so it is set again to make the second check mean something.
    enough = true;
    // Any value but 0 will do: the 0 expected below must then have come from resolv_vol.
    ose::PROCESS server = 1;
    run_on_volume(
        vol,
        [&] {
            ose::PROCESS fss = 0;
            ose::hunt("ose_fss", 0, &fss, nullptr);
            server = resolv_vol(fss, "/ftl0");
            enough = enoughFreeSpace(1);
        },
        other_volume);
    EXPECT_EQ(server, 0u);
    EXPECT_FALSE(enough);
}

// The look-up goes out with the given words set and nothing else of the
// buffer: words not given are zero, and so is the room after the path.
TEST(ResolvVol, RequestCarriesOnlyItsFields) {
    TempVolume vol;
    std::string request;
    testing::BoardOptions opts;
    opts.fss = false;
    opts.setup = [&](ose::Kernel& k) {
        k.spawn("fake_fss", [&] {
            // A selection list starts with its count: one number, 30006, the look-up request.
            static const ose::SIGSELECT sel[] = {1, 30006};
            ose::SIGNAL* sig = ose::receive(sel);
            // The raw bytes are copied, and the sender read, before the buffer is freed, since
            // neither can be had from it afterwards.
            request.assign(reinterpret_cast<const char*>(sig), ose::sigsize(&sig));
            const ose::PROCESS client = ose::sender(&sig);
            ose::free_buf(&sig);
            ose::SIGNAL* r = ose::alloc(sizeof(FssResolveVolumeReply), FSS_RESOLVE_VOLUME_R);
            reinterpret_cast<FssResolveVolumeReply*>(r)->status = 1;
            ose::send(&r, client);
            // Blocks the process after its one answer instead of letting it return.
            ose::receive(sel);
        });
    };
    run_on_volume(
        vol,
        [&] {
            // A used buffer of the same size, full of ones, is there to be taken.
            ose::SIGNAL* dirty = ose::alloc(25, 1);
            std::memset(reinterpret_cast<char*>(dirty) + 4, 0xFF, 21);
            ose::free_buf(&dirty);
            ose::PROCESS fss = 0;
            ASSERT_TRUE(ose::hunt("fake_fss", 0, &fss, nullptr));
            EXPECT_EQ(resolv_vol(fss, "/ftl0"), 0u);  // status 1: not found
        },
        opts);
    // The request is 4 + 4 + 4 + 4 + 9 = 25 bytes, the size of the dirtied buffer above. It opens
    // with 30006 (0x7536), high byte first, and ends with the five characters of the path and four
    // zeros. A byte left unset would show up as 0xFF.
    const std::string expected = std::string("\0\0\x75\x36", 4) + std::string(4, '\0') +
                                 std::string("\0\0\0\x03", 4) + std::string(4, '\0') +
                                 std::string("/ftl0\0\0\0\0", 9);
    EXPECT_EQ(request, expected);
}

TEST(EnoughFreeSpace, HostFiguresOfTheVolumeDirectory) {
    TempVolume vol;
    testing::BoardOptions host;
    // With no figures given, the server reports those of the host file system that holds the
    // volume directory.
    host.space = std::nullopt;
    bool small = false, huge = true;
    run_on_volume(
        vol,
        [&] {
            small = enoughFreeSpace(4096);
            huge = enoughFreeSpace(0xFFFFFFFFu);
        },
        host);
    EXPECT_TRUE(small);
    const auto space = peers::host_space(vol.root());
    ASSERT_TRUE(space.has_value());
    // The expected answer depends on the host, so it is worked out the same way. With 4096-byte
    // blocks, 0xFFFFFFFF / 4096 is 1048575, so 1048576 free blocks (4 GiB) are needed for a "yes".
    EXPECT_EQ(huge, 0xFFFFFFFFull / space->block_size < space->free_blocks);
}

struct ZipRun {
    // -1 is none of zip_lms's return codes, so a run that did not finish cannot look like a
    // result.
    int rc = -1;
    BatchResult stats{0, 0, 0};
    testing::ToolRun run;
};

ZipRun zip(const TempVolume& vol, testing::BoardOptions opts = {}) {
    ZipRun z;
    z.run = run_on_volume(
        vol, [&] { z.rc = zip_lms(&z.stats); }, opts);
    return z;
}

// Only names that end in ".toc" count: "notes.txt" stays as it was and "left.toc_" is not parsed.
// The missing gone.elf counts as one failed file, yet its TOC does not count as failed.
TEST(ZipLms, ProcessesEveryTocOfTheDistribution) {
    TempVolume vol;
    vol.write("V1/bin/a.elf", "aaaa");
    vol.write("V2/bin/b.elf", "bbbb");
    vol.write("dist/one.toc", "V1/bin/a.elf: d r\n");
    vol.write("dist/two.toc", "V2/bin/b.elf: d r\nV2/bin/gone.elf: d r\n");
    vol.write("dist/notes.txt", "V2/bin/b.elf: d r\n");
    vol.write("dist/left.toc_", "junk");
    const ZipRun z = zip(vol);
    EXPECT_EQ(z.rc, 0);
    EXPECT_EQ(vol.zcat("V1/bin/a.elf.gz"), "aaaa");
    EXPECT_EQ(vol.zcat("V2/bin/b.elf.gz"), "bbbb");
    EXPECT_EQ(vol.read("dist/notes.txt"), "V2/bin/b.elf: d r\n");
    const std::string& out = z.run.result.out;
    EXPECT_EQ(out.rfind("Checking for free space on filesystem ...done\n\n", 0), 0u) << out;
    // Each TOC's output is searched for on its own because the directory order is not fixed.
    for (const char* part : {"Parsing one.toc\nCompressing V1/bin/a.elf ... done\n\n",
                             "Parsing two.toc\nCompressing V2/bin/b.elf ... done\n\n"})
        EXPECT_NE(out.find(part), std::string::npos) << out;
    EXPECT_EQ(out.find("left.toc_"), std::string::npos);
    EXPECT_EQ(z.stats.tocs_failed, 0u);
    EXPECT_EQ(z.stats.files_failed, 1u);
}

// 5120 x 4096 is exactly the needed amount, which is not enough. Both the executable and the TOC
// must be left unchanged.
TEST(ZipLms, NotEnoughSpaceCompressesNothing) {
    TempVolume vol;
    vol.write("V1/bin/a.elf", "aaaa");
    vol.write("dist/one.toc", "V1/bin/a.elf: d r\n");
    testing::BoardOptions opts;
    opts.space = peers::FssSpace{5120, 4096};
    const ZipRun z = zip(vol, opts);
    EXPECT_EQ(z.rc, 2);
    EXPECT_EQ(z.run.result.out,
              "Checking for free space on filesystem ...not enough space left.\n"
              "Need at least 20971520 Bytes\n");
    EXPECT_EQ(vol.read("V1/bin/a.elf"), "aaaa");
    EXPECT_EQ(vol.read("dist/one.toc"), "V1/bin/a.elf: d r\n");
}

// The directory is read before the space check prints its first words, so standard output stays
// empty.
TEST(ZipLms, MissingDistributionDirectory) {
    TempVolume vol;
    const ZipRun z = zip(vol);
    EXPECT_EQ(z.rc, 1);
    EXPECT_EQ(z.run.result.err, "failed to read /ftl0/dist/: No such file or directory\n");
    EXPECT_EQ(z.run.result.out, "");
}

TEST(ZipLms, FailedTocIsCountedAndTheRestGoesOn) {
    TempVolume vol;
    vol.write("V1/bin/a.elf", "aaaa");
    vol.write("dist/bad.toc", "V1/bin/x.elf: d r\n");
    // Makes "bad.toc_" a directory that is not empty, which is what fails this TOC. The missing
    // x.elf would not do it, as gone.elf shows in the test above.
    vol.write("dist/bad.toc_/x", "");
    vol.write("dist/good.toc", "V1/bin/a.elf: d r\n");
    const ZipRun z = zip(vol);
    EXPECT_EQ(z.rc, 0);
    EXPECT_EQ(z.stats.tocs_failed, 1u);
    EXPECT_EQ(vol.zcat("V1/bin/a.elf.gz"), "aaaa");
}

}  // namespace
}  // namespace modpak
