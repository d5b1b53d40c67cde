/*
 * Runs the tool's entry on a simulated board over a temporary volume and checks what it leaves
 * behind: files, process ends, notifications and output. Batch runs are told from shell mode by
 * the argument text given to start_tool; a batch ends by killing its segment, so those tests look
 * at the board's end state and the stored batch result after the run. In shell mode the tool stays
 * alive, and the test body itself drives the commands and then returns.
 */
#include "modpak/modpak_main.h"

#include <gtest/gtest.h>

#include <string>

#include "modpak/batch_result.h"
#include "modpak/tool_testing.h"
#include "platform/efs.h"

namespace modpak {
namespace {

using testing::run_on_volume;
using testing::TempVolume;

// Only a space can open an argument, so "modpak\tx" has none, while in "modpak \t x" the space is
// found and the tab skipped.
TEST(HasArgument, NeedsABlankThenAnotherCharacter) {
    const struct {
        const char* argv;
        bool shell;
    } cases[] = {
        {nullptr, false},        {"", false},           {"modpak", false},
        {"modpak ", false},      {"modpak \t ", false}, {"modpak x", true},
        {"modpak \t x", true},   {"modpak\tx", false},  {" x", true},
        {"modpak  --arg", true}, {"a b c", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_argument(c.argv), c.shell) << (c.argv ? c.argv : "(null)");
}

using testing::serve_heap_for_ever;
using testing::start_tool;

// serve_heap_for_ever keeps the body going until modpak_main kills its segment, which is the end
// expected below.
TEST(ModpakMain, BatchRunCompressesNotifiesAndEndsTheLoadModule) {
    TempVolume vol;
    vol.write("V1/bin/a.elf", "aaaa");
    vol.write("dist/one.toc", "V1/bin/a.elf: d r\n");
    const auto run = run_on_volume(vol, [] {
        start_tool("modpak");
        serve_heap_for_ever();
    });
    EXPECT_EQ(run.result.end, ose::BoardEnd::segment_killed);
    EXPECT_EQ(vol.zcat("V1/bin/a.elf.gz"), "aaaa");
    EXPECT_EQ(run.notifications(), std::vector<std::string>{"/"});
    EXPECT_NE(run.result.out.find("\nNotifying appMgr ...done\n"), std::string::npos)
        << run.result.out;
    EXPECT_TRUE(last_batch_result().ok());
    EXPECT_EQ(last_batch_result().zip_lms, 0);
}

// A listed file that is missing counts in files_failed but leaves zip_lms at 0, so zip_lms alone
// does not tell whether a batch went well.
TEST(ModpakMain, BatchResultTellsFailures) {
    TempVolume vol;
    vol.write("dist/one.toc", "V1/bin/missing.elf: d r\n");
    testing::BoardOptions opts;
    opts.app_mgr = false;
    const auto run = run_on_volume(
        vol,
        [&] {
            start_tool("modpak");
            serve_heap_for_ever();
        },
        opts);
    EXPECT_EQ(run.result.end, ose::BoardEnd::segment_killed);
    EXPECT_NE(run.result.out.find("Notifying appMgr ...could not locate appMgr\n"),
              std::string::npos);
    const BatchResult r = last_batch_result();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.zip_lms, 0);
    EXPECT_EQ(r.files_failed, 1u);

    // No room: zip_lms's own result.
    opts.space = peers::FssSpace{10, 4096};
    run_on_volume(
        vol,
        [&] {
            start_tool("modpak");
            serve_heap_for_ever();
        },
        opts);
    EXPECT_EQ(last_batch_result().zip_lms, 2);
}

TEST(ModpakMain, ShellModeRegistersTheCommandsAndServes) {
    TempVolume vol;
    vol.write("f.txt", "hello");
    ose::Kernel* kernel = nullptr;
    testing::BoardOptions opts;
    opts.setup = [&](ose::Kernel& k) { kernel = &k; };
    ose::PROCESS tool = 0;
    // Both start at values that differ from the expected 0 and 1, so a command that never ran
    // fails the checks.
    int gzip_rc = -1, unknown_rc = 0;
    std::vector<ose::Kernel::ShellEntry> commands;
    bool alive_after = false;
    const auto run = run_on_volume(
        vol,
        [&] {
            tool = start_tool("modpak x");
            // Gives the tool time to register its commands before they are read.
            ose::delay(10);
            commands = kernel->shell_commands();
            gzip_rc = ose::shell_run("gzip /ftl0/f.txt", nullptr, ose::std_out(), ose::std_err());
            unknown_rc = ose::shell_run("zip_lms extra", nullptr, ose::std_out(), ose::std_err());
            // The tool takes and frees whatever it is sent.
            ose::SIGNAL* s = ose::alloc(8, 4242);
            ose::send(&s, tool);
            ose::delay(10);
            alive_after = kernel->alive(tool);
        },
        opts);
    EXPECT_TRUE(run.result.body_finished);
    // A fatal check, since the loop below indexes three entries; the loop also pins the order of
    // registration.
    ASSERT_EQ(commands.size(), 3u);
    const char* names[] = {"gzip", "gunzip", "zip_lms"};
    const char* usages[] = {"gzip <filename>", "gunzip <filename>", "zip_lms <toc_file>"};
    const char* descriptions[] = {"Compress a file", "Uncompress a file", "Compress load modules"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(commands[i].name, names[i]);
        EXPECT_EQ(commands[i].usage, usages[i]);
        EXPECT_EQ(commands[i].description, descriptions[i]);
        EXPECT_EQ(commands[i].priority, 20u);
        EXPECT_EQ(commands[i].stack_size, 32768u);
        EXPECT_EQ(commands[i].proc_type, static_cast<std::uint32_t>(ose::OS_PRI_PROC));
    }
    EXPECT_EQ(gzip_rc, 0);
    EXPECT_EQ(vol.zcat("f.txt.gz"), "hello");
    EXPECT_EQ(unknown_rc, 1);
    EXPECT_NE(run.result.err.find("Error: unexpected arg \"extra\"\nUsage: zip_lms\n"),
              std::string::npos);
    EXPECT_TRUE(alive_after);
    // Shell mode waits for signals for ever, so modpak_main does not reach notify_appMgr.
    EXPECT_TRUE(run.notifications().empty());
}

}  // namespace
}  // namespace modpak
