// The load module's NTC files as the parser peer and a person at the
// prompt see them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/run.h"
#include "tests/e2e/lm_board.h"

namespace {

using e2e::find;
using e2e::LmBoard;
using e2e::shell_mode;

// Checks which NTC files the load module puts online, in what order, and what the ntc command
// shows of them. The tests start a board and run their checks with drive, inside one of its
// processes. There wait_list polls the parser peer's state until the list is complete, and only
// then are the list and the output of shell compared. The last test instead passes commands to
// host::run_modpak as its standard input.
const std::vector<std::string> kListed = {"toc.help", "shell.help", "modpak.help"};

std::vector<std::string> names(const std::vector<peers::NtcEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name);
    return out;
}

// Polls up to 200 times with a delay of 50, 10000 in all. The state is asked once more at the end,
// so a list completed during the last delay still counts.
bool wait_list(const peers::NtcParserState& state) {
    for (int i = 0; i < 200 && !state.complete(); ++i) ose::delay(50);
    return state.complete();
}

std::string contents(std::FILE* f) {
    // A stream that was just written must be flushed and rewound before it can be read; otherwise
    // reading would start at the end.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    return text;
}

struct ShellRun {
    int rc;
    std::string out, err;
};

// One shell command line, from inside a process of the board.
ShellRun shell(const std::string& line) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // The command runs while r is being set up, so both files are filled before contents reads
    // them.
    ShellRun r{ose::shell_run(line, nullptr, out, err), "", ""};
    r.out = contents(out);
    r.err = contents(err);
    std::fclose(out);
    std::fclose(err);
    return r;
}

TEST(Ntc, TheParserGetsTheFilesEachAfterTheOneItImports) {
    LmBoard b(shell_mode());
    const auto state = b.peers().ntc_parser.state;
    ASSERT_TRUE(b.drive([&] {
        ASSERT_TRUE(wait_list(*state));
        // The order counts: shell.help begins with a line that names toc.help, so toc.help has to
        // come first.
        EXPECT_EQ(names(state->list()), kListed);
        EXPECT_EQ(state->lm_text(), "modpak X");
        EXPECT_EQ(state->slot(), 1u);
    }));
    EXPECT_EQ(b.log_count("NTC files now online in load module modpak X"), 1);
}

TEST(Ntc, ListAndCatAtTheShell) {
    LmBoard b(shell_mode());
    const auto state = b.peers().ntc_parser.state;
    ASSERT_TRUE(b.drive([&] {
        ASSERT_TRUE(wait_list(*state));
        const ShellRun list = shell("ntc list");
        EXPECT_EQ(list.rc, 0) << list.err;
        std::istringstream lines(list.out);
        std::string name;
        std::uint32_t length = 0;
        std::vector<peers::NtcEntry> shown;
        while (lines >> name >> length) shown.push_back({name, length});
        // Compares names, lengths and order with what the parser peer received.
        EXPECT_EQ(shown, state->list());

        // An imported file and the one that imports it, whole.
        for (const peers::NtcEntry& e : state->list()) {
            const ShellRun cat = shell("ntc cat " + e.name);
            EXPECT_EQ(cat.rc, 0) << e.name << cat.err;
            // cat must print the file exactly, with nothing added: the output is as long as the
            // list says.
            EXPECT_EQ(cat.out.size(), e.length) << e.name;
        }
        EXPECT_EQ(shell("ntc cat toc.help").out.rfind("TOC files\n", 0), 0u);
        // The import line is printed as it stands and is not replaced by the text of toc.help.
        EXPECT_EQ(shell("ntc cat shell.help").out.rfind("<ntc file=\"toc.help\">\n", 0), 0u);

        const ShellRun missing = shell("ntc cat nosuch");
        EXPECT_EQ(missing.rc, 1);
        EXPECT_NE(missing.err.find("nosuch: no such NTC file"), std::string::npos) << missing.err;
        EXPECT_EQ(shell("ntc").rc, 1);
    }));
}

TEST(Ntc, ARecreatedVudeServesTheSameList) {
    LmBoard b(shell_mode());
    const auto state = b.peers().ntc_parser.state;
    ASSERT_TRUE(b.drive([&] {
        ASSERT_TRUE(wait_list(*state));
        const ose::PROCESS again = e2e::kill_vude_and_wait(find("vude"));
        // Zero means that no new VUDE was found, and the rest would then prove nothing.
        ASSERT_NE(again, 0u);
        ASSERT_TRUE(wait_list(*state));
        EXPECT_EQ(names(state->list()), kListed);
        EXPECT_EQ(shell("ntc cat toc.help").rc, 0);
    }));
    // Announced once: the new VUDE finds the list already online.
    EXPECT_EQ(b.log_count("NTC files now online in load module"), 1);
}

TEST(Ntc, WithoutTheEventManagerNoFilesGoOnline) {
    host::PeerSet set;
    set.eventMgrService = false;
    LmBoard b(shell_mode(), set);
    const auto state = b.peers().ntc_parser.state;
    ASSERT_TRUE(b.drive([&] {
        // Makes sure that the load module has come up, so the missing list is not just a board
        // that never started.
        ASSERT_NE(e2e::wait_for("modpak:255.0"), 0u);
        // Absence cannot be polled for, so the test waits twice as long as wait_list would before
        // it looks.
        ose::delay(20000);
        EXPECT_FALSE(state->complete());
        const ShellRun list = shell("ntc list");
        EXPECT_EQ(list.rc, 1);
        EXPECT_NE(list.err.find("no NTC files are online"), std::string::npos) << list.err;
    }));
}

// A person at the prompt of the modpak command.
TEST(Ntc, CatOfAnImportedFileAtThePrompt) {
    const std::string dir = e2e::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::FILE* in = std::tmpfile();
    std::fputs("ntc list\nntc cat toc.help\nexit\n", in);
    // Without this, the run would start reading behind the commands and find no input.
    std::rewind(in);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    host::Options o;
    o.ftl0 = dir;
    o.args = {"X"};
    o.virtual_clock = true;
    EXPECT_EQ(host::run_modpak(o, in, out, err), 0);
    const std::string text = contents(out);
    // Standard input is no terminal, so no prompt comes between the lines.
    EXPECT_NE(text.find("toc.help"), std::string::npos) << text;
    // The newline in front shows that the file's first line starts a line of its own after the
    // listing.
    EXPECT_NE(text.find("\nTOC files\n"), std::string::npos) << text;
    EXPECT_NE(text.find("compressed name and its digest.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("modpak> "), std::string::npos) << text;
    EXPECT_EQ(contents(err), "");
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    std::filesystem::remove_all(dir);
}

}  // namespace
