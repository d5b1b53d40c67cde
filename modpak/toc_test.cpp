/*
 * Runs processToc against temporary volumes and checks the whole outcome: the rewritten TOC, the
 * files left behind, the messages and the counters. Each test lays out files and a TOC, runs the
 * tool as a process of a fresh board through process(), then reads the volume from the host, using
 * the real gzip, zcat and md5sum as judges. Failures are provoked with odd file types, a volume
 * budget, a file size limit and a heap that cannot grow. Runs with 8 jobs are held against runs
 * with 1, which set the standard.
 */
#include "modpak/toc.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "loadmod/src/memory/heap_service.h"
#include "modpak/tool_testing.h"

namespace modpak {
namespace {

using testing::run_on_volume;
using testing::TempVolume;

// The same seed gives the same bytes, so two volumes can be laid out alike and contents compared
// later. The output hardly compresses, which the full-disk test needs to exceed its limit. The
// unsigned arithmetic wraps, which is well defined.
std::string pseudo_random(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

// rc starts at -1, which neither success (0) nor failure (1) uses, so a run whose body never got
// to its result does not pass for either.
struct TocRun {
    int rc = -1;
    BatchResult stats{0, 0, 0};
    testing::ToolRun run;
};

TocRun process(const TempVolume& vol, const std::string& name, testing::BoardOptions opts = {},
               unsigned jobs = 1) {
    TocRun r;
    // The body writes through references into `r`, which outlives the run because run_on_volume is
    // called and finished within this function.
    r.run = run_on_volume(
        vol, [&] { r.rc = processToc(name.c_str(), &r.stats, jobs); }, opts);
    return r;
}

// "path: <md5 by md5sum> rest" for a file the tool compressed.
std::string compressed_line(const TempVolume& vol, const std::string& gz, const std::string& rest,
                            const std::string& end = "\n") {
    return gz + ": " + vol.md5sum(gz) + rest + end;
}

TEST(ProcessToc, RewritesCandidatesAndCopiesEverythingElse) {
    TempVolume vol;
    // The contents range from a single byte, random or not, to 70000 equal bytes, so both tiny and
    // highly compressible inputs go through the gzip round trip.
    const std::string a = pseudo_random(30000, 1), b = pseudo_random(5000, 2),
                      c = std::string(70000, 'c'), f = "f", g = pseudo_random(1, 3);
    vol.write("V1/bin/a.elf", a);
    vol.write("V1/bin/b.elf,2", b);
    vol.write("V1/bin/c.elf", c);
    vol.write("V1/bin/f.elf", f);
    vol.write("V1/bin/g.elf", g);
    vol.write("V1/bin/appMgr-sa.elf", "keep");
    vol.write("V1/bin/sub/e.elf", "keep");
    vol.write("V1/bin/h.elf", "keep");
    const std::string long_rest(50000, 'r');
    // The explicit length keeps the NUL at index 1, which a plain literal would end at. The line
    // has to come out byte for byte, so it cannot be handled as a C string.
    const std::string garbage = std::string("V\0\xff", 3) + "/bin/zz: d r\n";
    // The "Z" makes this no candidate, and its 100000 characters test that a long line is copied
    // whole.
    const std::string long_other = "Z" + std::string(100000, 'x') + "\n";
    vol.write("dist/t.toc",
              "# comment\n"
              "V1/bin/a.elf: 00000000000000000000000000000000 x86 1.0\n"
              "V1/bin/b.elf,2:\t\tdig\trest\n"
              "V1/bin/appMgr-sa.elf: d r\n"
              "V1/bin/sub/e.elf: d r\n"
              "V1/bin/h.elf: d r/x\n"
              "V1/bin/c.elf: d r\r\n"
              "V1/bin/missing.elf:   d   r\n" +
                  garbage + long_other + "V1/bin/f.elf: d " + long_rest + "\n" +
                  "\n"
                  "V1/bin/g.elf: d");

    const TocRun r = process(vol, "t.toc");
    ASSERT_EQ(r.rc, 0) << r.run.result.err;

    for (const auto& [name, content] : {std::pair{"V1/bin/a.elf", a},
                                        {"V1/bin/b.elf,2", b},
                                        {"V1/bin/c.elf", c},
                                        {"V1/bin/f.elf", f},
                                        {"V1/bin/g.elf", g}}) {
        EXPECT_FALSE(vol.exists(name)) << name;
    }
    for (const auto& [gz, content] : {std::pair{"V1/bin/a.elf.gz", a},
                                      {"V1/bin/b.elf.gz,2", b},
                                      {"V1/bin/c.elf.gz", c},
                                      {"V1/bin/f.elf.gz", f},
                                      {"V1/bin/g.elf.gz", g}}) {
        ASSERT_TRUE(vol.gzip_ok(gz)) << gz;
        EXPECT_EQ(vol.zcat(gz), content) << gz;
        EXPECT_FALSE(vol.exists(std::string(gz) + "_"));
    }
    // A candidate's line is rebuilt from its fields even when its file is missing: the blanks
    // after the colon shrink to one. "missing.elf:   d   r" therefore becomes "missing.elf: d
    // r", as only one blank after the digest is the separator and the others belong to the rest.
    // Lines that are no candidates keep every byte, and the last line stays without a line end.
    const std::string expected =
        "# comment\n" + compressed_line(vol, "V1/bin/a.elf.gz", " x86 1.0") +
        compressed_line(vol, "V1/bin/b.elf.gz,2", " rest") + "V1/bin/appMgr-sa.elf: d r\n" +
        "V1/bin/sub/e.elf: d r\n" + "V1/bin/h.elf: d r/x\n" +
        compressed_line(vol, "V1/bin/c.elf.gz", " r", "\r\n") + "V1/bin/missing.elf: d   r\n" +
        garbage + long_other + compressed_line(vol, "V1/bin/f.elf.gz", " " + long_rest) + "\n" +
        compressed_line(vol, "V1/bin/g.elf.gz", "", "");
    EXPECT_EQ(vol.read("dist/t.toc"), expected);
    EXPECT_EQ(vol.mode("dist/t.toc"), 0444u);
    EXPECT_FALSE(vol.exists("dist/t.toc_"));
    EXPECT_EQ(vol.read("V1/bin/appMgr-sa.elf"), "keep");
    EXPECT_EQ(vol.read("V1/bin/sub/e.elf"), "keep");
    EXPECT_EQ(vol.read("V1/bin/h.elf"), "keep");
    EXPECT_EQ(r.stats.files_failed, 1u);  // missing.elf
    EXPECT_NE(r.run.result.out.find("Compressing V1/bin/a.elf ... done\n"), std::string::npos);
    EXPECT_NE(r.run.result.out.find("Compressing V1/bin/b.elf,2 ... done\n"), std::string::npos);

    // A second run finds nothing to do and leaves the TOC as it is.
    const TocRun again = process(vol, "t.toc");
    EXPECT_EQ(again.rc, 0);
    EXPECT_EQ(vol.read("dist/t.toc"), expected);
    EXPECT_EQ(again.run.result.out.find("Compressing"), std::string::npos);
    // The ".gz" lines are no candidates any more, but the missing file's line still is, so it is
    // tried and counted again.
    EXPECT_EQ(again.stats.files_failed, 1u);
}

TEST(ProcessToc, CompressedFileFromAnEarlierRunIsNamed) {
    TempVolume vol;
    vol.write("V1/bin/a.elf", pseudo_random(1000, 4));
    // The real gzip replaces a.elf with a.elf.gz, so the tool finds only the compressed file and
    // has to name it with its digest.
    ASSERT_EQ(testing::sh("gzip " + testing::quote(vol.host("V1/bin/a.elf"))).status, 0);
    // A run cut between the rename and the removal leaves both files.
    vol.write("V1/bin/b.elf", "bbbb");
    vol.write("V1/bin/b.elf.gz", "stale partial content");
    vol.write("dist/t.toc", "V1/bin/a.elf: old r\nV1/bin/b.elf: old r\n");
    const TocRun r = process(vol, "t.toc");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(vol.read("dist/t.toc"), compressed_line(vol, "V1/bin/a.elf.gz", " r") +
                                          compressed_line(vol, "V1/bin/b.elf.gz", " r"));
    // While the original exists it wins: it is compressed again and replaces the stale ".gz".
    EXPECT_EQ(vol.zcat("V1/bin/b.elf.gz"), "bbbb");
    EXPECT_FALSE(vol.exists("V1/bin/b.elf"));
    EXPECT_EQ(r.stats.files_failed, 0u);
}

TEST(ProcessToc, FilesThatCannotBeReadKeepTheirLines) {
    TempVolume vol;
    // Writing a file below it makes dir.elf a directory.
    vol.write("V1/bin/dir.elf/x", "");
    // The link leads out of the volume, and the tool must refuse to follow it.
    ASSERT_EQ(::symlink("/etc/passwd", vol.host("V1/bin/out.elf").c_str()), 0);
    // 1f 8b is the magic number that opens a gzip stream, so this file counts as compressed
    // despite its name.
    vol.write("V1/bin/gz.elf", std::string("\x1f\x8b") + "already");
    vol.write("dist/t.toc", "V1/bin/dir.elf: d1 r\nV1/bin/out.elf: d2 r\nV1/bin/gz.elf: d3 r\n");
    const TocRun r = process(vol, "t.toc");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(vol.read("dist/t.toc"),
              "V1/bin/dir.elf: d1 r\nV1/bin/out.elf: d2 r\nV1/bin/gz.elf: d3 r\n");
    // exists() uses lstat, so this sees the link itself and not its target.
    EXPECT_TRUE(vol.exists("V1/bin/out.elf"));
    EXPECT_FALSE(vol.exists("V1/bin/out.elf.gz"));
    EXPECT_EQ(vol.read("V1/bin/gz.elf"), std::string("\x1f\x8b") + "already");
    EXPECT_FALSE(vol.exists("V1/bin/gz.elf.gz_"));
    // A file that fails is counted and keeps its line, while the run as a whole still returns 0.
    EXPECT_EQ(r.stats.files_failed, 3u);
    EXPECT_NE(r.run.result.err.find("gzip: V1/bin/gz.elf is already compressed\n"),
              std::string::npos);
}

TEST(ProcessToc, EveryFailureNamesItsFileByItsTocPath) {
    for (const unsigned jobs : {1u, 8u}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        TempVolume vol;
        vol.write("V1/bin/dir.elf/x", "");
        ASSERT_EQ(::symlink("/etc/passwd", vol.host("V1/bin/out.elf").c_str()), 0);
        vol.write("V1/bin/gz.elf", std::string("\x1f\x8b") + "already");
        // Opening a FIFO for reading normally blocks until a writer comes, and there is none here,
        // so the run could hang if the tool opened it that way.
        ASSERT_EQ(::mkfifo(vol.host("V1/bin/fifo.elf").c_str(), 0644), 0);
        vol.write("V1/bin/ok.elf", "fine");
        const std::string toc =
            "V1/bin/missing.elf: d0 r\nV1/bin/dir.elf: d1 r\nV1/bin/out.elf: d2 r\n"
            "V1/bin/gz.elf: d3 r\nV1/bin/fifo.elf: d4 r\nV1/bin/ok.elf: d5 r\n";
        vol.write("dist/t.toc", toc);
        const TocRun r = process(vol, "t.toc", {}, jobs);
        ASSERT_EQ(r.rc, 0);
        // The whole text is compared, so the order counts too: with 8 jobs the messages must still
        // come in TOC order.
        EXPECT_EQ(r.run.result.err,
                  "V1/bin/missing.elf: No such file or directory\n"
                  "V1/bin/dir.elf: Is a directory\n"
                  "V1/bin/out.elf: Permission denied\n"
                  "gzip: V1/bin/gz.elf is already compressed\n"
                  "V1/bin/fifo.elf: not a regular file\n");
        // Only files that get as far as being compressed are announced. gz.elf is found to be
        // compressed after its announcement, so its line ends without "done".
        EXPECT_EQ(r.run.result.out,
                  "Compressing V1/bin/gz.elf ...\nCompressing V1/bin/ok.elf ... done\n");
        EXPECT_EQ(vol.read("dist/t.toc"), toc.substr(0, toc.rfind("V1/bin/ok.elf")) +
                                              compressed_line(vol, "V1/bin/ok.elf.gz", " r"));
        EXPECT_EQ(r.stats.files_failed, 5u);
        EXPECT_EQ(r.stats.files_compressed, 1u);
        // The 4 bytes are "fine"; the 9 bytes of gz.elf are not counted, as it was not compressed.
        EXPECT_EQ(r.stats.bytes_in, 4u);
        EXPECT_EQ(r.stats.bytes_out, vol.read("V1/bin/ok.elf.gz").size());
    }
}

// Runs the TOC laid out by `lay_out` with 1 and with 8 jobs on two volumes
// and expects the same output, result and files byte for byte.
// Returns the sequential run.
TocRun expect_same_with_8_jobs(const std::function<void(const TempVolume&)>& lay_out,
                               const testing::BoardOptions& opts = {}) {
    // A run changes its files, so each job count needs a volume of its own with the same layout.
    TempVolume one, eight;
    lay_out(one);
    lay_out(eight);
    const TocRun a = process(one, "t.toc", opts, 1);
    const TocRun b = process(eight, "t.toc", opts, 8);
    EXPECT_EQ(b.rc, a.rc);
    EXPECT_EQ(b.run.result.out, a.run.result.out);
    EXPECT_EQ(b.run.result.err, a.run.result.err);
    EXPECT_EQ(b.stats.files_failed, a.stats.files_failed);
    EXPECT_EQ(b.stats.files_compressed, a.stats.files_compressed);
    EXPECT_EQ(b.stats.bytes_out, a.stats.bytes_out);
    // Maps each path, relative to the root, to its content. The roots are temporary directories
    // with different names, so full paths would never match. Anything that is not a regular file
    // is entered as "/", so a directory present on one side only still shows up.
    const auto files = [](const TempVolume& v) {
        std::map<std::string, std::string> m;
        for (const auto& e : std::filesystem::recursive_directory_iterator(v.root()))
            m[e.path().string().substr(v.root().size())] =
                e.is_regular_file() ? v.read(e.path().string().substr(v.root().size() + 1)) : "/";
        return m;
    };
    EXPECT_EQ(files(eight), files(one));
    return a;
}

TEST(ProcessToc, ParallelRunPrintsAndLeavesWhatTheSequentialRunDoes) {
    // Lines that meet (the same file twice, a compressed name listed as
    // well), a file compressed before, a path too long, and plenty of work.
    const TocRun plain = expect_same_with_8_jobs([](const TempVolume& vol) {
        std::string toc = "# head\n";
        for (int i = 0; i < 24; ++i) {
            const std::string name = "V1/bin/f" + std::to_string(i) + ".elf";
            vol.write(name, pseudo_random(1000 + 3000 * i, i + 1));
            // These lines end in a lone "\r", so both readings of the TOC must take it as a line
            // end.
            toc += name + ": d" + std::to_string(i) + " r\r";
            // By the time this second line is written f5.elf is gone and its ".gz" is there. The
            // line only names that file, so the count below stays at 24.
            if (i == 5) toc += "V1/bin/f5.elf: again r\n";
            if (i == 9) toc += "V1/bin/f9.elf.gz: named r\n";
            if (i == 12) toc += "V1/bin/missing.elf: m r\n";
        }
        vol.write("V1/bin/old.elf.gz", "old");
        toc += "V1/bin/old.elf,2: dd\n";
        // 7 + 130 = 137 characters, past the longest path taken, which is 123.
        toc += "V1/bin/" + std::string(130, 'x') + ": d r\n";
        vol.write("dist/t.toc", toc);
    });
    EXPECT_EQ(plain.rc, 0);
    EXPECT_EQ(plain.stats.files_compressed, 24u);
    // The new TOC cannot be written to its end: lines never reached are not
    // compressed either, and nothing of the work done ahead is left.
    testing::BoardOptions full;
    // The budget has to run out inside the new TOC. Each file adds 53 or 54 bytes for its
    // rewritten line and 500 of filler, so 16 files need about 8850 bytes, well over 6000.
    full.setup = [](ose::Kernel& k) { k.set_volume_budget("/ftl0", 6000); };
    const TocRun cut = expect_same_with_8_jobs(
        [](const TempVolume& vol) {
            std::string toc;
            for (int i = 0; i < 16; ++i) {
                const std::string name = "V1/bin/g" + std::to_string(i) + ".elf";
                vol.write(name, pseudo_random(5000, i + 7));
                toc += name + ": d r\n";
                for (int j = 0; j < 30; ++j) toc += "# filler line " + std::to_string(j) + "\n";
            }
            vol.write("dist/t.toc", toc);
        },
        full);
    EXPECT_EQ(cut.rc, 1);
    // The cut must fall between the first file and the last. Otherwise there would be no finished
    // work to keep or no prepared work to undo, and the comparison would prove little.
    EXPECT_GT(cut.stats.files_compressed, 0u);
    EXPECT_LT(cut.stats.files_compressed, 16u);
}

TEST(ProcessToc, PathLengthLimit) {
    TempVolume vol;
    // With ".gz", "_" and the NUL the longest path comes to 123 + 3 + 1 + 1 = 128 bytes; one more
    // character is refused, and the line is then copied as it was.
    const std::string longest = "V1/bin/" + std::string(116, 'a');   // 123 characters
    const std::string too_long = "V1/bin/" + std::string(117, 'b');  // 124
    vol.write(longest, "x");
    vol.write(too_long, "y");
    vol.write("dist/t.toc", longest + ": d r\n" + too_long + ": d r\n");
    const TocRun r = process(vol, "t.toc");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(vol.read("dist/t.toc"),
              compressed_line(vol, longest + ".gz", " r") + too_long + ": d r\n");
    EXPECT_EQ(r.run.result.err, "filename '" + too_long + "' too long, skipping compression\n");
    EXPECT_EQ(vol.read(too_long), "y");
}

TEST(ProcessToc, TocThatCannotBeOpenedOrNamed) {
    TempVolume vol;
    vol.write("dist/u.toc", "V1/bin/a.elf: d r\n");
    vol.write("dist/u.toc_/x", "");  // the temporary name is taken by a directory
    vol.write("V1/bin/a.elf", "a");
    // A relative name is put behind "/ftl0/dist/", 11 characters. With "_" and the NUL, 115
    // characters make 128 bytes and are taken, while 116 make 129 and are refused.
    const struct {
        std::string name;
        std::string err;
    } cases[] = {
        {"none.toc", "/ftl0/dist/none.toc: No such file or directory\n"},
        {"u.toc", "/ftl0/dist/u.toc_: Is a directory\n"},
        {std::string(116, 'n'), "TOC filename '" + std::string(116, 'n') + "' is too long.\n"},
        {"/" + std::string(127, 'n'),
         "TOC filename '/" + std::string(127, 'n') + "' is too long.\n"},
    };
    for (const auto& c : cases) {
        const TocRun r = process(vol, c.name);
        EXPECT_EQ(r.rc, 1) << c.name;
        EXPECT_EQ(r.run.result.err, c.err);
    }
    // The cases share one volume, so this shows that none of the refused runs touched the TOC or
    // the file it lists. The last run below also needs a.elf still uncompressed.
    EXPECT_EQ(vol.read("dist/u.toc"), "V1/bin/a.elf: d r\n");
    EXPECT_EQ(vol.read("V1/bin/a.elf"), "a");

    // The longest relative name is taken, and so is an absolute path.
    const std::string longest(115, 'l');
    vol.write("dist/" + longest, "plain\n");
    EXPECT_EQ(process(vol, longest).rc, 0);
    vol.write("other/x.toc", "V1/bin/a.elf: d r\n");
    EXPECT_EQ(process(vol, "/ftl0/other/x.toc").rc, 0);
    EXPECT_EQ(vol.read("other/x.toc"), compressed_line(vol, "V1/bin/a.elf.gz", " r"));
}

TEST(ProcessToc, UnwritableTocIsLeftAndTheNextRunFinishes) {
    TempVolume vol;
    const std::string a = pseudo_random(20000, 5);
    vol.write("V1/bin/a.elf", a);
    std::string toc = "V1/bin/a.elf: d r\n";
    for (int i = 0; i < 200; ++i) toc += "# filler line " + std::to_string(i) + "\n";
    vol.write("dist/t.toc", toc);
    testing::BoardOptions full;
    // 100 bytes hold the rewritten first line but not the 200 filler lines, so the write fails
    // after a.elf has been compressed.
    full.setup = [](ose::Kernel& k) { k.set_volume_budget("/ftl0", 100); };
    const TocRun r = process(vol, "t.toc", full);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.run.result.err.find("/ftl0/dist/t.toc_: No space left on device\n"),
              std::string::npos)
        << r.run.result.err;
    // The new TOC is built under the temporary name, so the old one is still whole when the write
    // fails. It then lists a.elf, which exists only as a.elf.gz.
    EXPECT_EQ(vol.read("dist/t.toc"), toc);
    EXPECT_TRUE(vol.exists("dist/t.toc_"));
    // The content lives on under the compressed name until the TOC says so.
    EXPECT_EQ(vol.zcat("V1/bin/a.elf.gz"), a);

    // Without the budget the run finds a.elf.gz in place of a.elf, names it, and replaces the
    // temporary file left over from the first run.
    const TocRun again = process(vol, "t.toc");
    EXPECT_EQ(again.rc, 0);
    EXPECT_EQ(vol.read("dist/t.toc"),
              compressed_line(vol, "V1/bin/a.elf.gz", " r") + toc.substr(toc.find('#')));
    EXPECT_FALSE(vol.exists("dist/t.toc_"));
}

TEST(ProcessToc, FullDiskWhileCompressingKeepsTheFileAndItsLine) {
    TempVolume vol;
    const std::string big = pseudo_random(1 << 20, 6);
    vol.write("V1/bin/big.elf", big);
    vol.write("V1/bin/small.elf", "small");
    vol.write("dist/t.toc", "V1/bin/big.elf: d r\nV1/bin/small.elf: d r\n");
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default. Ignored, it
    // lets the write fail with an error the tool can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // 64 KiB is far too little for 1 MiB of random bytes but plenty for "small". The hard limit
    // stays infinite so that the soft one can be raised again.
    rlimit lim{64 << 10, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    const TocRun r = process(vol, "t.toc");
    // The limit holds for the whole process and is inherited by child processes, so it is lifted
    // before the checks. A failing ASSERT returns at once and would otherwise leave it in force
    // for later tests.
    lim.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &lim);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(vol.read("V1/bin/big.elf"), big);
    EXPECT_FALSE(vol.exists("V1/bin/big.elf.gz"));
    EXPECT_FALSE(vol.exists("V1/bin/big.elf.gz_"));
    // The failure costs only its own line: the next file is still compressed and the run returns
    // 0.
    EXPECT_EQ(vol.read("dist/t.toc"),
              "V1/bin/big.elf: d r\n" + compressed_line(vol, "V1/bin/small.elf.gz", " r"));
    EXPECT_EQ(r.stats.files_failed, 1u);
}

TEST(ProcessToc, HugeLinesAreCopiedOrTheTocIsLeftWhole) {
    TempVolume vol;
    vol.write("V1/bin/a.elf", "a");
    const std::string huge = "# " + std::string(3 << 20, 'h') + "\n";
    const std::string toc = huge + "V1/bin/a.elf: d r\n";
    vol.write("dist/t.toc", toc);

    // A heap that cannot grow: said so, and nothing changed.
    TocRun r;
    // process() has no place for the heap call, which must come after the main heap is built and
    // before the tool runs, so the body is written out here. That heap is set to 1 MiB, and the
    // first line alone takes 3.
    r.run = run_on_volume(vol, [&] {
        vude_set_heap_extend(0);
        r.rc = processToc("t.toc", &r.stats);
    });
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.run.result.err, "/ftl0/dist/t.toc: Cannot allocate memory\n");
    // The long line comes first, so memory runs out before any file has been compressed, and both
    // TOC and file are as they were.
    EXPECT_EQ(vol.read("dist/t.toc"), toc);
    EXPECT_EQ(vol.read("V1/bin/a.elf"), "a");

    // A heap that grows takes the line whole.
    r = process(vol, "t.toc");
    EXPECT_EQ(r.rc, 0) << r.run.result.err;
    EXPECT_EQ(vol.read("dist/t.toc"), huge + compressed_line(vol, "V1/bin/a.elf.gz", " r"));
}

}  // namespace
}  // namespace modpak
