// The modpak executable as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

struct ShellRun {
    int status;
    std::string out;
};

// Runs a shell command line, returning its exit status and standard output.
ShellRun sh(const std::string& cmd) {
    ShellRun r{-1, ""};
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string exe() {
    return MODPAK_EXE;
}

class Volume : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = e2e::make_temp_dir();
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
        for (int i = t; i < 4; i += 2) {
            const std::string name = "V2_0R3/bin/tool" + std::to_string(i) + ".elf";
            fs::copy_file(sources[i], dir_ + "/" + name);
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
            const std::string plain = path.substr(0, path.rfind(','));
            if (plain.ends_with(".elf") && path.find("appMgr-sa") == std::string::npos) {
                before[path] = sh("md5sum < '" + dir_ + "/" + plain + "' | cut -c1-32").out;
            }
        }
    }
    ASSERT_FALSE(before.empty());

    const ShellRun r = sh(exe() + " --ftl0 " + dir_ + " --virtual-clock 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;

    int checked = 0;
    for (const auto& e : fs::directory_iterator(dir_ + "/dist")) {
        std::ifstream toc(e.path());
        for (std::string line; std::getline(toc, line);) {
            const auto colon = line.find(": ");
            if (colon == std::string::npos || line[0] == '#') continue;
            const std::string path = line.substr(0, colon);
            const std::string plain = path.substr(0, path.rfind(','));
            if (!plain.ends_with(".gz")) continue;
            const std::string orig = plain.substr(0, plain.size() - 3);
            // The TOC digest is the compressed file's; its content is the original's.
            const std::string digest = line.substr(colon + 2, 32);
            EXPECT_EQ(sh("md5sum < '" + dir_ + "/" + plain + "' | cut -c1-32").out, digest + "\n")
                << path;
            const std::string suffix = path.size() > plain.size() ? path.substr(plain.size()) : "";
            const auto it = before.find(orig + suffix);
            ASSERT_NE(it, before.end()) << path;
            EXPECT_EQ(sh("zcat '" + dir_ + "/" + plain + "' | md5sum | cut -c1-32").out, it->second)
                << path;
            EXPECT_FALSE(fs::exists(dir_ + "/" + orig)) << orig;
            ++checked;
        }
    }
    EXPECT_EQ(checked, static_cast<int>(before.size()));
}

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
        {"--ftl0 " + dir_ + " --board " + dir_ + "/none", "board description"},
        {"--ftl0 " + dir_ + " --board " + dir_ + "/bad.board", "line 2"},
        {"--ftl0 " + dir_ + " --event-log " + dir_ + "/none/events", "cannot write"},
    };
    std::ofstream(dir_ + "/bad.board") << "board_type 3\nslot 99\n";
    for (const auto& c : cases) {
        const ShellRun r = sh(exe() + " " + c.args + " 2>&1 >/dev/null");
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
}

TEST_F(Volume, BatchWithoutDistributionFails) {
    const ShellRun r = sh(exe() + " --ftl0 " + dir_ + " --virtual-clock 2>&1");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("modpak: batch failed"), std::string::npos) << r.out;
}

TEST_F(Volume, MissingMemoryManagerIsAFailureNotAHang) {
    const ShellRun r =
        sh("timeout 60 " + exe() + " --ftl0 " + dir_ + " --virtual-clock --no-ose_mms 2>&1");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.status, 124) << "timed out";
    EXPECT_NE(r.out.find("modpak:"), std::string::npos) << r.out;
}

TEST_F(Volume, ShellModeRunsCommandsFromStandardInput) {
    std::ofstream(dir_ + "/note.txt") << "hello, volume\n";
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
    EXPECT_EQ(r.out,
              "/ftl0\n/ftl0/sub\ncd: /nowhere: No such file or directory\n/ftl0/sub\n"
              "cd: ..: Permission denied\n/ftl0\n/ftl0\n")
        << r.out;
    EXPECT_EQ(sh("zcat " + dir_ + "/top.txt.gz").out, "top\n");
    EXPECT_EQ(sh("zcat " + dir_ + "/sub/low.txt.gz").out, "low\n");
}

TEST_F(Volume, EventAndDebugLogsAreWritten) {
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
    EXPECT_NE(r.out.find("modpak: batch failed"), std::string::npos) << r.out;
    EXPECT_NE(sh("sqlite3 " + dir_ + "/m.db .tables").out.find("mgmt_rows"), std::string::npos);
}
