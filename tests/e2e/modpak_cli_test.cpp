// The modpak executable as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/e2e/lm_board.h"

namespace {

namespace fs = std::filesystem;

// Runs the modpak executable through the system shell and judges it by its exit status, its output
// and the files it leaves behind. The fixture gives each test a fresh temporary directory, which
// the test fills and hands over with --ftl0, so that /ftl0/ in the output stands for that
// directory. Runs with --arg X read shell commands from standard input, while runs without it go
// through the TOCs in dist. Results come back through sh, which captures one stream, or run_apart,
// which keeps standard error separate. Files that must not appear in the volume are placed beside
// it.
struct ShellRun {
    // The exit code of the command line, or -1 if it could not be started or did not exit by
    // itself. For a pipeline this is the last command's code.
    int status;
    std::string out;
};

// Runs a shell command line, returning its exit status and standard output.
ShellRun sh(const std::string& cmd) {
    // The result starts as a failure, so a popen that fails is never mistaken for exit status 0.
    ShellRun r{-1, ""};
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // pclose waits for the command to end, so the files it wrote are complete when sh returns.
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string exe() {
    return MODPAK_EXE;
}

// Owns one temporary directory per test. Only what lies inside it is removed at the end, so a test
// that writes beside it must delete that file itself.
class Volume : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = e2e::make_temp_dir();
        // A fatal failure here keeps the test body from running with an empty path, where dir_ +
        // "/dist" would mean /dist on the host.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(Volume, BatchRunCompressesTheDistributionAndExitsZero) {
    // A small distribution of this machine's own executables, two TOCs.
    fs::create_directories(dir_ + "/V2_0R3/bin");
    fs::create_directories(dir_ + "/dist");
    const char* const sources[] = {"/bin/sh", "/usr/bin/env", "/usr/bin/md5sum", "/usr/bin/gzip"};
    for (int t = 0; t < 2; ++t) {
        std::ofstream toc(dir_ + "/dist/part" + std::to_string(t) + ".toc");
        toc << "# part " << t << "\n";
        // Deals the sources out alternately: part0.toc lists tool0 and tool2, part1.toc lists
        // tool1 and tool3.
        for (int i = t; i < 4; i += 2) {
            const std::string name = "V2_0R3/bin/tool" + std::to_string(i) + ".elf";
            fs::copy_file(sources[i], dir_ + "/" + name);
            // The digest is cut to 32 characters once more because the output of cut ends in a
            // newline, which would split the TOC line.
            toc << name << ": "
                << sh("md5sum < " + dir_ + "/" + name + " | cut -c1-32").out.substr(0, 32)
                << " x86_64 1.0\n";
        }
    }
    // What each listed file holds before the run, by its TOC path.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir_ + "/dist")) {
        std::ifstream toc(e.path());
        for (std::string line; std::getline(toc, line);) {
            const auto colon = line.find(": ");
            if (colon == std::string::npos || line[0] == '#') continue;
            const std::string path = line.substr(0, colon);
            // A TOC path may carry a suffix after a comma that is not part of the file looked up
            // here: "bin/a.elf,2" gives "bin/a.elf". Without a comma rfind returns npos and substr
            // keeps the whole path.
            const std::string plain = path.substr(0, path.rfind(','));
            if (plain.ends_with(".elf") && path.find("appMgr-sa") == std::string::npos) {
                // The stored digest keeps its trailing newline, so it can be compared directly
                // with the output of sh after the run.
                before[path] = sh("md5sum < '" + dir_ + "/" + plain + "' | cut -c1-32").out;
            }
        }
    }
    // With nothing recorded, the final count would compare 0 with 0 and the test would pass
    // without checking a file.
    ASSERT_FALSE(before.empty());

    const ShellRun r = sh(exe() + " --ftl0 " + dir_ + " --virtual-clock 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;

    int checked = 0;
    // Reads the TOCs again, since the run is expected to have rewritten their lines to the
    // compressed names and new digests.
    for (const auto& e : fs::directory_iterator(dir_ + "/dist")) {
        std::ifstream toc(e.path());
        for (std::string line; std::getline(toc, line);) {
            const auto colon = line.find(": ");
            if (colon == std::string::npos || line[0] == '#') continue;
            const std::string path = line.substr(0, colon);
            const std::string plain = path.substr(0, path.rfind(','));
            if (!plain.ends_with(".gz")) continue;
            // Drops the three characters of ".gz": "V2_0R3/bin/tool0.elf.gz" becomes
            // "V2_0R3/bin/tool0.elf".
            const std::string orig = plain.substr(0, plain.size() - 3);
            // The TOC digest is the compressed file's; its content is the original's.
            const std::string digest = line.substr(colon + 2, 32);
            EXPECT_EQ(sh("md5sum < '" + dir_ + "/" + plain + "' | cut -c1-32").out, digest + "\n")
                << path;
            // The map is keyed by the full TOC path, so a comma suffix has to be put back:
            // "a.elf.gz,2" is looked up as "a.elf,2".
            const std::string suffix = path.size() > plain.size() ? path.substr(plain.size()) : "";
            const auto it = before.find(orig + suffix);
            // Must be fatal, because the next check dereferences the iterator.
            ASSERT_NE(it, before.end()) << path;
            EXPECT_EQ(sh("zcat '" + dir_ + "/" + plain + "' | md5sum | cut -c1-32").out, it->second)
                << path;
            // Compression replaces the file; the original may not stay beside the .gz.
            EXPECT_FALSE(fs::exists(dir_ + "/" + orig)) << orig;
            ++checked;
        }
    }
    // Catches entries that were left uncompressed: those lines do not end in .gz and were skipped
    // above. Here all four must have been counted.
    EXPECT_EQ(checked, static_cast<int>(before.size()));
}

// Each case must fail before any work is done, with a single line on standard error that contains
// the given words.
TEST_F(Volume, UnusableVolumeOrOptionsGiveOneLineAndNonZero) {
    const struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"--ftl0 " + dir_ + "/missing", "volume directory"},
        {"--ftl0 /etc/hostname", "not a directory"},
        {"--bogus", "unknown option"},
        {"--no-nosuchpeer", "unknown peer"},
        {"--ftl0", "needs a value"},
        {"--ftl0 " + dir_ + " --identity", "needs a value"},
        {"--ftl0 " + dir_ + " --board " + dir_ + "/none", "board description"},
        {"--ftl0 " + dir_ + " --board " + dir_ + "/bad.board", "line 2"},
        {"--ftl0 " + dir_ + " --event-log " + dir_ + "/none/events", "cannot write"},
    };
    std::ofstream(dir_ + "/bad.board") << "board_type 3\nslot 99\n";
    for (const auto& c : cases) {
        // The order of the redirections matters: standard error takes over the pipe first, then
        // standard output is thrown away. The other way round, both would be lost.
        const ShellRun r = sh(exe() + " " + c.args + " 2>&1 >/dev/null");
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
}

// The volume is left empty, so there is no dist directory to read.
TEST_F(Volume, BatchWithoutDistributionFails) {
    const ShellRun r = sh(exe() + " --ftl0 " + dir_ + " --virtual-clock 2>&1");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("modpak: batch failed"), std::string::npos) << r.out;
}

// Standard output and standard error of one run, apart.
struct Streams {
    int status;
    std::string out, err;
};
// Standard output comes back through the pipe while standard error goes to the scratch file, which
// is read and then deleted. Choose a scratch path outside any directory whose contents the test
// compares. A run that hangs is ended after 120 seconds and shows up as status 124.
Streams run_apart(const std::string& args, const std::string& scratch) {
    const ShellRun r = sh("timeout 120 " + exe() + " " + args + " 2>" + scratch);
    std::ifstream f(scratch);
    std::stringstream err;
    err << f.rdbuf();
    fs::remove(scratch);
    return {r.status, r.out, err.str()};
}

TEST_F(Volume, ExitStatusesSayWhatWentWrong) {
    // Beside the volume, so the program under test does not see it.
    const std::string err_file = dir_ + ".err";
    fs::create_directories(dir_ + "/empty/dist");
    fs::create_directories(dir_ + "/nodist");
    fs::create_directories(dir_ + "/one/dist");
    fs::create_directories(dir_ + "/one/V1/bin");
    std::ofstream(dir_ + "/one/V1/bin/a.elf") << "aaaa";
    // One entry exists and one does not. The run must report the missing one with status 1 and
    // still compress the other, which the last check of this test confirms.
    std::ofstream(dir_ + "/one/dist/t.toc") << "V1/bin/a.elf: d r\nV1/bin/gone.elf: d r\n";
    // Covers both spellings, "--ftl0 dir" and "--ftl0=dir", and the statuses 0, 1, 2 and 4.
    // Messages name paths as the load module sees them, under /ftl0/, except for log files, which
    // are host paths.
    const struct {
        std::string args;
        int status;
        std::string err;  // the whole of standard error
    } cases[] = {
        {"--ftl0=" + dir_ + "/empty", 0,
         "modpak: no TOC (*.toc) found in /ftl0/dist/; nothing to do\n"},
        {"--ftl0 " + dir_ + "/nodist", 2,
         "failed to read /ftl0/dist/: No such file or directory\n"
         "modpak: batch failed: the distribution directory /ftl0/dist/ could not be read (see "
         "above)\n"},
        {"--ftl0 " + dir_ + "/empty --debug-log " + dir_ + "/none/debug", 4,
         "modpak: cannot write " + dir_ + "/none/debug: No such file or directory\n"},
        {"--ftl0 " + dir_ + "/empty --event-log " + dir_ + "/none/events", 4,
         "modpak: cannot write " + dir_ + "/none/events: No such file or directory\n"},
        {"--ftl0 " + dir_ + "/empty --jobs 0", 2, ""},
        {"--ftl0 " + dir_ + "/one --jobs=2", 1,
         "V1/bin/gone.elf: No such file or directory\n"
         "modpak: batch failed: 1 listed file was not compressed (see the messages above)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Streams r = run_apart(c.args, err_file);
        EXPECT_EQ(r.status, c.status) << r.err;
        // An empty text means that the message is not compared, not that standard error must be
        // empty.
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        // Standard output carries the load module's own words only.
        EXPECT_EQ(r.out.find("modpak:"), std::string::npos) << r.out;
    }
    EXPECT_EQ(sh("zcat " + dir_ + "/one/V1/bin/a.elf.gz").out, "aaaa");
}

TEST_F(Volume, MissingPeerIsNamedOnceAtTheEnd) {
    const Streams r = run_apart("--ftl0 " + dir_ + " --virtual-clock --no-ose_mms", dir_ + ".err");
    EXPECT_EQ(r.status, 3);
    // Takes the last line with its newline. Searching from size() - 2 skips the final newline: in
    // "a\nb\n" the search starts at 2, finds the newline at 1 and yields "b\n". With a single line
    // rfind gives npos, and npos + 1 is 0, so the whole text is kept.
    const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    EXPECT_EQ(last,
              "modpak: the load module stopped before its batch ended; it ran without ose_mms "
              "(--no-ose_mms)\n")
        << r.err;
    // The failed assertion is reported once, by the kernel.
    const auto first = r.err.find("assertion failed");
    // Has to be fatal: with npos, first + 1 would be 0 and the second search would start from the
    // beginning again.
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("assertion failed", first + 1), std::string::npos) << r.err;
}

TEST_F(Volume, HelpListsTheExitStatusesAndVerboseEndsWithASummary) {
    const ShellRun help = sh(exe() + " --help");
    EXPECT_EQ(help.status, 0);
    for (const char* line : {"Exit status:", "  0  the batch fully succeeded", "  4  a log file"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line;

    fs::create_directories(dir_ + "/dist");
    fs::create_directories(dir_ + "/V1/bin");
    // 10000 bytes are about 0.01 MB, so both sizes in the summary are printed as 0.0 MB.
    std::ofstream(dir_ + "/V1/bin/a.elf") << std::string(10000, 'a');
    std::ofstream(dir_ + "/dist/t.toc") << "V1/bin/a.elf: d r\n";
    const Streams r = run_apart("-v --ftl0 " + dir_, dir_ + ".err");
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 tests for a prefix. The text after the bracket is left unchecked.
    EXPECT_EQ(r.err.rfind("modpak: 1 file compressed, 0.0 MB to 0.0 MB (", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(Volume, ErrorLinesKeepTheirPlaceInOnePipe) {
    fs::create_directories(dir_ + "/dist");
    fs::create_directories(dir_ + "/V1/bin");
    std::ofstream(dir_ + "/V1/bin/a.elf") << "a";
    std::ofstream(dir_ + "/dist/t.toc") << "V1/bin/gone.elf: d r\nV1/bin/a.elf: d r\n";
    // Both streams share one pipe, so an error line lands in its place only if earlier standard
    // output has already been written out. The status here is that of cat and says nothing about
    // modpak, so it is not checked.
    const ShellRun r = sh(exe() + " --ftl0 " + dir_ + " 2>&1 | cat");
    EXPECT_NE(r.out.find("Checking for free space on filesystem ...done\n\nParsing t.toc\n"
                         "V1/bin/gone.elf: No such file or directory\n"
                         "Compressing V1/bin/a.elf ... done\n"),
              std::string::npos)
        << r.out;
}

// Every file of a directory tree with its permission bits, by path.
std::map<std::string, std::string> tree(const std::string& root) {
    // Maps each path to "permissions:content", so that comparing two maps compares two trees.
    // Permissions are printed in decimal: mode 0750 appears as "488:".
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Cutting off the root leaves "/dist/part0.toc", so trees under different roots get equal
        // keys.
        const std::string rel = e.path().string().substr(root.size());
        const auto perms = static_cast<unsigned>(fs::status(e.path()).permissions());
        std::string content;
        // A directory has no content to read; it counts by its path and permissions.
        if (e.is_regular_file()) {
            std::ifstream f(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            content = ss.str();
        }
        m[rel] = std::to_string(perms) + ":" + content;
    }
    return m;
}

// Builds one volume, copies it twice and runs the copies with 1 and 8 jobs. Output, errors, status
// and the resulting trees must be equal, so the order in which jobs finish may not show anywhere.
TEST_F(Volume, OneJobAndEightJobsGiveTheSameRunByteForByte) {
    // Real executables, a few broken lines, a file named twice, a suffix.
    const std::string base = dir_ + "/base";
    fs::create_directories(base + "/V2/bin");
    fs::create_directories(base + "/dist");
    // A directory with the name of a listed file; both TOCs list it, so each run meets an entry
    // that exists but is no regular file.
    fs::create_directories(base + "/V2/bin/dir.elf");
    const char* const sources[] = {"/bin/sh",       "/usr/bin/env", "/usr/bin/md5sum",
                                   "/usr/bin/gzip", "/usr/bin/cmp", "/usr/bin/sort"};
    for (int t = 0; t < 2; ++t) {
        std::ofstream toc(base + "/dist/part" + std::to_string(t) + ".toc");
        for (int i = t; i < 6; i += 2) {
            const std::string name = "V2/bin/tool" + std::to_string(i) + ".elf";
            fs::copy_file(sources[i], base + "/" + name);
            // Files of part 0 get mode 0750 and those of part 1 get 0650, so a mix-up of
            // permissions between files would show in the tree comparison.
            fs::permissions(base + "/" + name, fs::perms(0750 - 0100 * t));
            toc << name << ": d" << i << " x86_64 1.0\n";
            // Lists tool2 twice in part 0, so two entries of one TOC compete for the same file.
            if (i == 2) toc << name << ": again x86_64 1.0\n";
        }
        toc << "V2/bin/missing" << t << ".elf: d r\nV2/bin/dir.elf: d r\n";
    }
    std::ofstream(base + "/V2/bin/s.elf,2") << "suffixed";
    // The stream of the loop is closed by now, so this line is appended after everything part 1
    // already holds.
    std::ofstream(base + "/dist/part1.toc", std::ios::app) << "V2/bin/s.elf,2: d r\n";
    fs::copy(base, dir_ + "/one", fs::copy_options::recursive);
    fs::copy(base, dir_ + "/eight", fs::copy_options::recursive);

    // The scratch files lie next to the two volumes, not in them, and so stay out of the tree
    // comparison.
    const Streams one = run_apart("--ftl0 " + dir_ + "/one --jobs 1", dir_ + "/one.err");
    const Streams eight = run_apart("--ftl0 " + dir_ + "/eight --jobs 8", dir_ + "/eight.err");
    // Status 1 is expected because of the entries that cannot be compressed.
    EXPECT_EQ(one.status, 1) << one.err;
    EXPECT_EQ(eight.status, one.status);
    EXPECT_EQ(eight.out, one.out);
    EXPECT_EQ(eight.err, one.err);
    EXPECT_EQ(tree(dir_ + "/eight"), tree(dir_ + "/one"));
    // Equality alone would also hold if neither run had done anything; this line shows that files
    // were compressed.
    EXPECT_NE(one.out.find("Compressing V2/bin/tool5.elf ... done"), std::string::npos) << one.out;
}

TEST_F(Volume, MissingMemoryManagerIsAFailureNotAHang) {
    const ShellRun r =
        sh("timeout 60 " + exe() + " --ftl0 " + dir_ + " --virtual-clock --no-ose_mms 2>&1");
    EXPECT_NE(r.status, 0) << r.out;
    // 124 is what timeout returns when it has to stop the command. It is not zero, so the check
    // above would accept it.
    EXPECT_NE(r.status, 124) << "timed out";
    EXPECT_NE(r.out.find("modpak:"), std::string::npos) << r.out;
}

TEST_F(Volume, ShellModeRunsCommandsFromStandardInput) {
    std::ofstream(dir_ + "/note.txt") << "hello, volume\n";
    // The unknown command in the middle must not end the session: exit is still reached and the
    // status is 0.
    const ShellRun r = sh("printf 'help\\ngzip /ftl0/note.txt\\nnosuch\\nexit\\n' | " + exe() +
                          " --ftl0 " + dir_ + " --arg X 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    // Standard input is a pipe: no prompt.
    EXPECT_EQ(r.out.find("modpak> "), std::string::npos) << r.out;
    for (const char* cmd : {"gzip", "gunzip", "zip_lms"}) {
        EXPECT_NE(r.out.find(cmd), std::string::npos) << cmd;
    }
    EXPECT_EQ(sh("zcat " + dir_ + "/note.txt.gz").out, "hello, volume\n");
}

TEST_F(Volume, ShellNamesResolveAgainstItsCurrentDirectory) {
    fs::create_directories(dir_ + "/sub");
    std::ofstream(dir_ + "/top.txt") << "top\n";
    std::ofstream(dir_ + "/sub/low.txt") << "low\n";
    const ShellRun r =
        sh("printf 'pwd\\ngzip top.txt\\ncd sub\\npwd\\ngzip low.txt\\ncd /nowhere\\npwd\\n"
           "cd ..\\ncd ..\\npwd\\ncd sub\\ncd\\npwd\\nexit\\n' | " +
           exe() + " --ftl0 " + dir_ + " --arg X 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    // The whole output, in order. gzip prints nothing, a failed cd leaves the directory as it was,
    // cd .. cannot climb above /ftl0, and cd without a name goes back to /ftl0.
    EXPECT_EQ(r.out,
              "/ftl0\n/ftl0/sub\ncd: /nowhere: No such file or directory\n/ftl0/sub\n"
              "cd: ..: Permission denied\n/ftl0\n/ftl0\n")
        << r.out;
    EXPECT_EQ(sh("zcat " + dir_ + "/top.txt.gz").out, "top\n");
    EXPECT_EQ(sh("zcat " + dir_ + "/sub/low.txt.gz").out, "low\n");
}

TEST_F(Volume, AtATerminalThePromptHasLineEditingAndHistory) {
    // Without script there is no way here to give the program a terminal.
    if (sh("command -v script >/dev/null").status != 0) GTEST_SKIP() << "script(1) missing";
    // script(1) gives the shell a terminal; the up arrow brings "pwd" back.
    const ShellRun r = sh("printf 'pwd\\n\\033[A\\nexit\\n' | timeout 60 script -qec \"" + exe() +
                          " --ftl0 " + dir_ + " --arg X\" /dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("modpak> "), std::string::npos) << r.out;
    std::size_t runs = 0;
    // Counts lines that consist of the directory alone. The terminal ends lines with a carriage
    // return and a newline, hence the \r in the pattern.
    for (auto at = r.out.find("\n/ftl0\r"); at != std::string::npos;
         at = r.out.find("\n/ftl0\r", at + 1))
        ++runs;
    // One from the typed pwd and one from the line recalled with the up arrow.
    EXPECT_EQ(runs, 2u) << r.out;
}

TEST_F(Volume, EventAndDebugLogsAreWritten) {
    // The logs go beside the volume, so TearDown does not reach them and the test removes them
    // itself.
    const std::string ev = dir_ + "/../" + fs::path(dir_).filename().string() + ".events";
    const std::string dbg = dir_ + "/../" + fs::path(dir_).filename().string() + ".debug";
    sh("printf 'exit\\n' | " + exe() + " --ftl0 " + dir_ + " --arg X --event-log " + ev +
       " --debug-log " + dbg + " >/dev/null 2>&1");
    const std::string events = sh("cat " + ev).out;
    // No event reaches the event manager before the filter tables are
    // replayed; the core's own lines are given under a note saying so.
    EXPECT_EQ(events.rfind("# No event reached eventMgrService", 0), 0u) << events;
    EXPECT_NE(events.find("\nEVENT 0x2000a: VUDE process started\n"), std::string::npos) << events;
    EXPECT_NE(events.find("Create process("), std::string::npos) << events;
    EXPECT_NE(sh("cat " + dbg).out.find("EVENT "), std::string::npos);
    fs::remove(ev);
    fs::remove(dbg);
}

TEST_F(Volume, BoardSystemNameReachesTheManagersAndTheLoadModule) {
    const std::string board = dir_ + "/../" + fs::path(dir_).filename().string() + ".board";
    const std::string dbg = dir_ + "/../" + fs::path(dir_).filename().string() + ".debug";
    std::ofstream(board) << "system_name lab7\nslot 3\n";
    const ShellRun r = sh("printf 'exit\\n' | " + exe() + " --ftl0 " + dir_ + " --arg X --board " +
                          board + " --virtual-clock --debug-log " + dbg + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    // VUDE found "sysLogger-lab7" by the name "main" gave it and registered
    // the event formats there.
    EXPECT_NE(sh("cat " + dbg).out.find("vude_evt: registering event 0x2000a"), std::string::npos);
    fs::remove(board);
    fs::remove(dbg);
}

}  // namespace

// Three unusable files: one that is no database, a valid database with a foreign table, and a path
// whose directory does not exist. Each must end with status 2 and one line.
TEST_F(Volume, ManagementDatabaseThatCannotBeUsedEndsWithStatusTwo) {
    std::ofstream(dir_ + "/text.db") << "plain text, not a database of any kind at all\n";
    sh("sqlite3 " + dir_ + "/other.db 'CREATE TABLE songs(title TEXT)'");
    const struct {
        std::string file;
        const char* says;
    } cases[] = {
        {dir_ + "/text.db", "not a database"},
        {dir_ + "/other.db", "is not a management database"},
        {dir_ + "/none/m.db", "cannot open management database"},
    };
    for (const auto& c : cases) {
        const ShellRun r = sh(exe() + " --ftl0 " + dir_ + " --virtual-clock --mgmt-db " + c.file +
                              " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 2) << c.file;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.file << ": " << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
    // A new file gets the schema; the run goes on to the batch.
    const ShellRun r =
        sh(exe() + " --ftl0 " + dir_ + " --virtual-clock --mgmt-db " + dir_ + "/m.db 2>&1");
    // The volume has no dist directory, so reaching this message shows that the database was
    // accepted and the batch was started.
    EXPECT_NE(r.out.find("modpak: batch failed"), std::string::npos) << r.out;
    EXPECT_NE(sh("sqlite3 " + dir_ + "/m.db .tables").out.find("mgmt_rows"), std::string::npos);
}

TEST_F(Volume, ManagementRowsSetAtThePromptOutliveTheRun) {
    // Both runs use this same command line and therefore the same database file, the only link
    // between them.
    const std::string run =
        exe() + " --ftl0 " + dir_ + " --arg X --virtual-clock --mgmt-db " + dir_ + "/m.db 2>&1";
    // Besides storing one row, the session makes two faulty requests, an unknown table and an
    // unknown field. Both are reported and the shell still exits with 0.
    const ShellRun first =
        sh("printf 'mgmt next embmgt_status\\n"
           "mgmt set embmgt_startup_prof_cfg processName=vude rowProfiling=true\\n"
           "mgmt get nosuch\\nmgmt get embmgt_status processName=vude level=1\\nexit\\n' | " +
           run);
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_NE(first.out.find("processName=vude libState="), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(" brokerPid="), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("mgmt: get nosuch: 33 SMF_ERR_UNKNOWN_TABLE"), std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("table embmgt_status has no field level"), std::string::npos)
        << first.out;

    const ShellRun second = sh("printf 'mgmt tables\\nexit\\n' | " + run);
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("embmgt_startup_prof_cfg id 1 owner vude"), std::string::npos)
        << second.out;
    // The row set in the first run is counted by a new process, so it must have come from the
    // file.
    EXPECT_NE(second.out.find("stored rows 1"), std::string::npos) << second.out;
}

namespace {

TEST_F(Volume, ManagementTablesRegisterWhileThePromptWaits) {
    const std::string db = dir_ + "/m.db";
    const std::string out = dir_ + "/out.txt";
    // Real clock; the shell's input stays open and empty until the tables are in.
    std::FILE* shell = ::popen(("timeout 120 " + exe() + " --ftl0 " + dir_ + " --arg X --mgmt-db " +
                                db + " >" + out + " 2>&1")
                                   .c_str(),
                               "w");
    ASSERT_NE(shell, nullptr);
    // Errors are discarded because early queries may find no database or no table yet; the output
    // is then not "1" and the loop tries again.
    const std::string count = "sqlite3 " + db +
                              " \"SELECT count(*) FROM mgmt_tables WHERE name = "
                              "'embmgt_status'\" 2>/dev/null";
    bool registered = false;
    // 1200 rounds of 50 ms are at least a minute of waiting.
    for (int i = 0; i < 1200 && !registered; ++i) {
        registered = sh(count).out == "1\n";
        if (!registered) ::usleep(50 * 1000);
    }
    // Not fatal, so that the shell is still told to exit and its stream is closed.
    EXPECT_TRUE(registered) << "no table registered while the shell waited";
    // The first command finds the tables there without waiting for them.
    std::fputs("mgmt tables\nexit\n", shell);
    // Closing the stream flushes the commands and waits for the program to end; only then is the
    // output file complete.
    const int st = ::pclose(shell);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    std::ifstream f(out);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("embmgt_status id "), std::string::npos) << text;
}

}  // namespace
