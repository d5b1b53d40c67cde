/*
 * Checks the shell commands from the outside: each test fills a temporary volume, calls an entry
 * point through one helper and compares the return code, the error text and the files left behind.
 * Inputs for gunzip are mostly made with the host's gzip, so the two directions are not only
 * tested against each other. The recurring rule is that a failed command keeps its input. The
 * codes tell the failures apart: 1 for refused arguments, 2 for input already compressed, 3 and 4
 * for file errors.
 */
#include "modpak/shell_commands.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "modpak/tool_testing.h"
#include "platform/efs.h"

namespace modpak {
namespace {

using testing::run_on_volume;
using testing::TempVolume;

// Runs a shell entry point with `args` (argv[0] included) in a process of a
// board on `vol`; its return code lands in *rc.
testing::ToolRun run_command(const TempVolume& vol, ose::ShellCommand* entry,
                             std::vector<std::string> args, int* rc) {
    // The arguments are captured by value, and `mutable` makes the copies writable, because argv
    // needs plain char pointers. Only `rc` points back to the caller's variable, which must
    // outlive the run.
    return run_on_volume(vol, [entry, args, rc]() mutable {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        // argv ends with a null pointer as in main; argc is taken from `args` and does not count
        // it.
        argv.push_back(nullptr);
        // The tests pass relative names, which resolve against the volume's root from here on.
        ose::chdir("/ftl0");
        *rc = entry(static_cast<int>(args.size()), argv.data());
    });
}

// The same `n` gives the same bytes on every run, so no seed has to be reported with a failure.
// One byte in seven is pseudo-random and the rest cycle through 13 letters: the text shrinks, but
// its compressed size still grows with `n`.
std::string binary_content(std::size_t n) {
    std::string s;
    unsigned x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>(i % 7 == 0 ? (x >> 16) : 'a' + i % 13);
    }
    return s;
}

TEST(Gzip, CompressesToAValidStreamAndRemovesTheInput) {
    // Size 0 matters: an empty file must still become a complete gzip stream, not an empty output.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{16384}, std::size_t{100000}}) {
        TempVolume vol;
        const std::string content = binary_content(size);
        vol.write("f.bin", content);
        int rc = -1;
        const auto run = run_command(vol, gzip_entrypoint, {"gzip", "f.bin"}, &rc);
        EXPECT_EQ(rc, 0) << run.result.err;
        EXPECT_FALSE(vol.exists("f.bin"));
        // Fatal, unlike the checks around it: unpacking a broken stream would tell nothing more.
        ASSERT_TRUE(vol.gzip_ok("f.bin.gz")) << size;
        EXPECT_EQ(vol.zcat("f.bin.gz"), content);
        EXPECT_EQ(run.result.err, "");
    }
}

TEST(Gzip, AlreadyCompressedInputIsKeptAndNothingWritten) {
    TempVolume vol;
    // Only the first two bytes, the gzip magic number, are genuine. That is enough for the
    // refusal, so input is judged by its start and not by its name or by unpacking it.
    vol.write("a", std::string("\x1f\x8b") + "not really");
    int rc = -1;
    const auto run = run_command(vol, gzip_entrypoint, {"gzip", "a"}, &rc);
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(run.result.err, "gzip: a is already compressed\n");
    EXPECT_TRUE(vol.exists("a"));
    EXPECT_FALSE(vol.exists("a.gz"));
}

TEST(Gzip, NameLengthLimit) {
    TempVolume vol;
    // The longest accepted name: with ".gz" it has 127 characters, and the NUL fills the 128-byte
    // buffer.
    const std::string ok(124, 'n');
    vol.write(ok, "payload");
    int rc = -1;
    run_command(vol, gzip_entrypoint, {"gzip", ok}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ((ok + ".gz").size(), 127u);
    EXPECT_EQ(vol.zcat(ok + ".gz"), "payload");

    const std::string too_long(125, 'm');
    vol.write(too_long, "payload");
    const auto run = run_command(vol, gzip_entrypoint, {"gzip", too_long}, &rc);
    // Code 1 comes from the entry point's own check, so the file is never opened.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(run.result.err, "filename '" + too_long + "..gz' is too long.\n");
    EXPECT_TRUE(vol.exists(too_long));
}

TEST(Gzip, UsageAndMissingInput) {
    TempVolume vol;
    int rc = -1;
    auto run = run_command(vol, gzip_entrypoint, {"gzip"}, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(run.result.err, "Usage: gzip <filename>\n");
    run = run_command(vol, gzip_entrypoint, {"gzip", "a", "b"}, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(run.result.err, "Usage: gzip <filename>\n");
    // The argument count is right here, so the error comes from opening the file, with code 3
    // instead of 1.
    run = run_command(vol, gzip_entrypoint, {"gzip", "missing"}, &rc);
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(run.result.err, "gzip: missing - No such file or directory\n");
}

TEST(Gzip, UnwritableOutputKeepsTheInput) {
    TempVolume vol;
    vol.write("a", "data");
    vol.write("a.gz/inside", "");  // a directory where the output should go
    int rc = -1;
    const auto run = run_command(vol, gzip_entrypoint, {"gzip", "a"}, &rc);
    EXPECT_EQ(rc, 3);
    // rfind with position 0 is a prefix test; the system's own words after the dash are left open.
    EXPECT_EQ(run.result.err.rfind("gzip: a.gz - ", 0), 0u) << run.result.err;
    EXPECT_EQ(vol.read("a"), "data");
}

TEST(Gzip, FullDiskWhileCompressingKeepsTheInput) {
    TempVolume vol;
    const std::string content = binary_content(1 << 20);
    // Written before the limit is set, which would otherwise stop this write too.
    vol.write("big", content);
    // Writes past 4 KiB fail as on a full volume; zlib writes with the host's
    // calls, so the limit is the process's file size limit.
    std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit drops. The hard one stays unlimited, so the process may raise the soft
    // limit again afterwards.
    rlimit lim{4096, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    int rc = -1;
    const auto run = run_command(vol, gzip_entrypoint, {"gzip", "big"}, &rc);
    // The limit holds for the whole process, so it is lifted before the checks and the tests that
    // follow.
    lim.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &lim);
    EXPECT_EQ(rc, 4) << run.result.err;
    // zlib's words name the output by its volume path.
    EXPECT_EQ(run.result.err.rfind("gzip: gzwrite - /ftl0/big.gz: File too large\n", 0), 0u)
        << run.result.err;
    EXPECT_EQ(vol.read("big"), content);
}

TEST(Gzip, ADirectoryIsRefusedAndLeavesNoOutput) {
    TempVolume vol;
    // Writing a file below "d" creates the directory. POSIX lets a directory be opened for reading
    // and fails only on the read, so the absence of "d.gz" is worth its own check.
    vol.write("d/inside", "x");
    int rc = -1;
    const auto run = run_command(vol, gzip_entrypoint, {"gzip", "d"}, &rc);
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(run.result.err, "gzip: d - Is a directory\n");
    EXPECT_FALSE(vol.exists("d.gz"));
    EXPECT_EQ(vol.read("d/inside"), "x");
}

TEST(GzipAndGunzip, PermissionBitsGoWithTheContent) {
    // 0751 differs in all three classes, so swapped bits would show; 0400 gives a result that even
    // its owner may not write. A failure's trace prints the mode in decimal: 489 is 0751.
    for (const mode_t mode : {mode_t{0751}, mode_t{0400}, mode_t{0644}}) {
        SCOPED_TRACE(mode);
        TempVolume vol;
        vol.write("f", "content");
        // Set explicitly, since the umask shapes the mode of a newly created file.
        ASSERT_EQ(::chmod(vol.host("f").c_str(), mode), 0);
        int rc = -1;
        run_command(vol, gzip_entrypoint, {"gzip", "f"}, &rc);
        ASSERT_EQ(rc, 0);
        struct ::stat st {};
        ASSERT_EQ(::stat(vol.host("f.gz").c_str(), &st), 0);
        // The mask drops the file type and keeps the permission, set-ID and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, mode);
        run_command(vol, gunzip_entrypoint, {"gunzip", "f.gz"}, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(::stat(vol.host("f").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(vol.read("f"), "content");
    }
}

TEST(Gunzip, ExtensionAndLengthChecks) {
    TempVolume vol;
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"gunzip"}, "Usage: gzip <filename>\n"},
        {{"gunzip", "a.gz", "b"}, "Usage: gzip <filename>\n"},
        {{"gunzip", "abc"}, "'abc' must have .gz extension\n"},
        {{"gunzip", "file.txt"}, "'file.txt' must have .gz extension\n"},
        {{"gunzip", ".gz"}, "'.gz' must have .gz extension\n"},
        {{"gunzip", std::string(128, 'x') + ".gz"},
         "filename '" + std::string(128, 'x') + ".gz' is too long.\n"},
    };
    // The volume is empty, and a missing file would give 3. Code 1 therefore shows that the name
    // is checked before anything is opened.
    for (const auto& c : cases) {
        int rc = -1;
        const auto run = run_command(vol, gunzip_entrypoint, c.args, &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(run.result.err, c.err);
    }
}

TEST(Gunzip, RestoresTheFileAndRemovesTheArchive) {
    TempVolume vol;
    const std::string content = binary_content(50000);
    vol.write("a", content);
    // With -n the header carries no file name; the second archive below is made without it and
    // does carry one, so both header forms are read.
    ASSERT_EQ(testing::sh("gzip -n " + testing::quote(vol.host("a"))).status, 0);
    int rc = -1;
    const auto run = run_command(vol, gunzip_entrypoint, {"gunzip", "a.gz"}, &rc);
    EXPECT_EQ(rc, 0) << run.result.err;
    EXPECT_EQ(vol.read("a"), content);
    EXPECT_FALSE(vol.exists("a.gz"));

    // 127 characters before ".gz" is the longest output name.
    const std::string longest(127, 'y');
    vol.write(longest, "z");
    ASSERT_EQ(testing::sh("gzip " + testing::quote(vol.host(longest))).status, 0);
    // The input name has 130 characters here: the limit applies to the name without its ending.
    run_command(vol, gunzip_entrypoint, {"gunzip", longest + ".gz"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(vol.read(longest), "z");
}

TEST(Gunzip, DamagedArchivesAreKept) {
    TempVolume vol;
    vol.write("a", binary_content(200000));
    ASSERT_EQ(testing::sh("gzip " + testing::quote(vol.host("a"))).status, 0);
    const std::string whole = vol.read("a.gz");
    int rc = -1;
    // Cut short: zlib tells it when the input is closed.
    vol.write("a.gz", whole.substr(0, whole.size() / 2));
    // The data up to the cut is intact, so the loss shows only at the end, and the code is 3
    // instead of the 4 for corrupt data below.
    auto run = run_command(vol, gunzip_entrypoint, {"gunzip", "a.gz"}, &rc);
    EXPECT_EQ(rc, 3);
    // zlib's words name the file by its volume path.
    EXPECT_EQ(run.result.err, "gunzip: a.gz - /ftl0/a.gz: unexpected end of file\n");
    EXPECT_TRUE(vol.exists("a.gz"));
    // Corrupt data: the read itself fails.
    std::string bad = whole;
    // The header takes 12 bytes, 10 fixed ones and the stored name "a" with its NUL, so it stays
    // valid and the damage hits only the compressed data.
    for (std::size_t i = 20; i < 400; ++i) bad[i] = static_cast<char>(bad[i] ^ 0x5A);
    vol.write("b.gz", bad);
    run = run_command(vol, gunzip_entrypoint, {"gunzip", "b.gz"}, &rc);
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(run.result.err.rfind("gunzip: gzread - /ftl0/b.gz: ", 0), 0u) << run.result.err;
    // The host directory behind the volume must not show up in the message.
    EXPECT_EQ(run.result.err.find(vol.root()), std::string::npos) << run.result.err;
    EXPECT_TRUE(vol.exists("b.gz"));

    run_command(vol, gunzip_entrypoint, {"gunzip", "missing.gz"}, &rc);
    EXPECT_EQ(rc, 3);
}

TEST(ZipLmsCommand, AnArgumentIsRefusedAndNothingHappens) {
    TempVolume vol;
    vol.write("V1/bin/a.elf", "x");
    // This line would pass as a candidate: "V1/bin/a.elf" is the path, "d" the digest and "r" the
    // rest. Had the batch run, both files would have changed.
    vol.write("dist/a.toc", "V1/bin/a.elf: d r\n");
    int rc = -1;
    const auto run = run_command(vol, zip_lms_entrypoint, {"zip_lms", "a.toc"}, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(run.result.err, "Error: unexpected arg \"a.toc\"\nUsage: zip_lms\n");
    EXPECT_EQ(run.result.out, "");
    EXPECT_TRUE(vol.exists("V1/bin/a.elf"));
    EXPECT_EQ(vol.read("dist/a.toc"), "V1/bin/a.elf: d r\n");
}

}  // namespace
}  // namespace modpak
