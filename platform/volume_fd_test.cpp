#include "platform/volume_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/efs.h"
#include "platform/kernel.h"

namespace ose {
namespace {

namespace fs = std::filesystem;

struct VolumeFdTest : ::testing::Test {
    fs::path root;
    HarnessOptions opts;
    void SetUp() override {
        char tmpl[] = "/tmp/volume_fd_test_XXXXXX";
        const fs::path base = ::mkdtemp(tmpl);
        root = base / "ftl0";
        fs::create_directories(root / "dir");
        fs::create_directories(base / "outside");
        std::ofstream(base / "outside" / "secret") << "secret";
        std::ofstream(root / "plain") << "plain";
        fs::create_symlink(base / "outside" / "secret", root / "escape");
        EXPECT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
        opts.setup = [this](Kernel& k) { k.add_volume("/ftl0", root.string()); };
    }
    void TearDown() override { fs::remove_all(root.parent_path()); }
};

TEST_F(VolumeFdTest, OnlyRegularFilesBelowTheRootOpenAndNothingBlocks) {
    const struct {
        const char* path;
        int flags;
        int err;  // 0: opens
    } cases[] = {
        {"/ftl0/plain", O_RDONLY, 0},
        {"plain", O_RDONLY, 0},  // relative to the process's current directory
        {"/ftl0/dir", O_RDONLY, EISDIR},
        {"/ftl0/dir", O_WRONLY | O_CREAT | O_TRUNC, EISDIR},
        // A FIFO without a writer (or reader) would block open(2).
        {"/ftl0/fifo", O_RDONLY, EINVAL},
        {"/ftl0/fifo", O_WRONLY | O_CREAT | O_TRUNC, ENXIO},
        {"/ftl0/escape", O_RDONLY, EACCES},
        {"/ftl0/dir/../plain", O_RDONLY, 0},
        {"/ftl0/../ftl0/plain", O_RDONLY, EACCES},  // above the root for a moment
        {"/ftl0/missing", O_RDONLY, ENOENT},
        {"/elsewhere/plain", O_RDONLY, ENOENT},
    };
    const auto r = run_process(
        [&] {
            ASSERT_EQ(ose::chdir("/ftl0"), 0);
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags));
                errno = 0;
                const VolumeFd f = open_volume_fd(c.path, c.flags);
                EXPECT_EQ(static_cast<bool>(f), c.err == 0);
                if (c.err != 0) {
                    EXPECT_EQ(errno, c.err);
                }
                if (!f) continue;
                // Blocking once open, and named by its load-module path.
                EXPECT_EQ(::fcntl(f.get(), F_GETFL) & O_NONBLOCK, 0);
                EXPECT_EQ(f.path(), "/ftl0/plain");
                char buf[8] = {};
                EXPECT_EQ(::read(f.get(), buf, sizeof buf), 5);
                EXPECT_STREQ(buf, "plain");
            }
        },
        opts);
    EXPECT_TRUE(r.body_finished);
}

// The path is checked before it is opened; a directory swapped for a link
// that leads out between the two steps must not be followed by the open.
TEST_F(VolumeFdTest, DirectorySwappedForAnOutsideLinkAfterTheCheckIsNotFollowed) {
    // Without openat2 (an old host kernel, qemu-user) the path check alone
    // confines the volume, and the swap in between is exactly what it misses.
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY;
    const long probe = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (probe < 0 && errno == ENOSYS) GTEST_SKIP() << "the host kernel has no openat2";
    if (probe >= 0) ::close(static_cast<int>(probe));
    const fs::path outside = root.parent_path() / "outside";
    const fs::path dir = root / "dir";
    opts.setup = [&](Kernel& k) {
        k.add_volume("/ftl0", root.string());
        k.board().set_file_op_hook([&](const char* op, const char*) {
            if (std::string(op) == "open_fd" && !fs::is_symlink(dir)) {
                fs::remove_all(dir);
                fs::create_directory_symlink(outside, dir);
            }
            return false;  // the open goes on
        });
    };
    const struct {
        const char* path;
        int flags;
    } cases[] = {
        {"/ftl0/dir/secret", O_RDONLY},
        {"/ftl0/dir/secret", O_WRONLY | O_TRUNC},
        {"/ftl0/dir/new", O_WRONLY | O_CREAT | O_TRUNC},
    };
    const auto r = run_process(
        [&] {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags));
                // A real directory with the file in it when the path is checked.
                fs::remove(dir);
                fs::create_directory(dir);
                std::ofstream(dir / "secret") << "inside";
                errno = 0;
                const VolumeFd f = open_volume_fd(c.path, c.flags, 0644);
                EXPECT_FALSE(f);
                EXPECT_EQ(errno, EACCES);
                EXPECT_TRUE(fs::is_symlink(dir));  // the swap did happen
            }
        },
        opts);
    EXPECT_TRUE(r.body_finished);
    std::string text;
    std::ifstream(outside / "secret") >> text;
    EXPECT_EQ(text, "secret");
    EXPECT_FALSE(fs::exists(outside / "new"));
}

TEST_F(VolumeFdTest, CreatesWithTheModeGivenAndClosesOnce) {
    const auto r = run_process(
        [&] {
            VolumeFd f = open_volume_fd("/ftl0/dir/new", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_TRUE(f);
            EXPECT_EQ(::write(f.get(), "abc", 3), 3);
            f.written();
            VolumeFd moved = std::move(f);
            EXPECT_FALSE(f);
            EXPECT_EQ(moved.close(), 0);
            EXPECT_EQ(moved.close(), 0);  // nothing open any more
            EXPECT_EQ(efs_sync("/ftl0"), 0);
        },
        opts);
    EXPECT_TRUE(r.body_finished);
    struct ::stat st {};
    ASSERT_EQ(::stat((root / "dir" / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 3);
}

}  // namespace
}  // namespace ose
