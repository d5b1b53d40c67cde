// A TOC that is a FIFO must not freeze the board: opening it would wait for
// a writer while the tool's process holds the only CPU. It is refused like
// any unreadable TOC and the batch goes on with the others.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "modpak/tool_testing.h"
#include "modpak/zip_lms.h"

namespace modpak {
namespace {

TEST(FifoToc, RefusedAndTheBatchGoesOn) {
    testing::TempVolume vol;
    vol.write("V1/bin/a.elf", "aaaa");
    vol.write("dist/good.toc", "V1/bin/a.elf: d r\n");
    ASSERT_EQ(::mkfifo(vol.host("dist/pipe.toc").c_str(), 0600), 0);
    int rc = -1;
    BatchResult stats{0, 0, 0};
    const testing::ToolRun run = testing::run_on_volume(vol, [&] { rc = zip_lms(&stats); });
    EXPECT_TRUE(run.result.body_finished);
    EXPECT_EQ(stats.tocs_failed, 1u);
    EXPECT_EQ(vol.zcat("V1/bin/a.elf.gz"), "aaaa");
    EXPECT_EQ(vol.read("dist/good.toc").rfind("V1/bin/a.elf.gz: ", 0), 0u)
        << vol.read("dist/good.toc");
    EXPECT_EQ(rc, 0) << "a failed TOC is counted, not a failure of the run";
}

}  // namespace
}  // namespace modpak
