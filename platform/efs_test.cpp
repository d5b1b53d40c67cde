/*
 * Runs the file calls inside a board process against a real temporary directory, then checks from
 * the host what happened on disk. The fixture builds a volume next to a directory that must stay
 * out of reach, with one link leading out and one staying inside. Most tests hand their body to
 * run_process, whose options mount the volume before the body runs; one calls open_beneath
 * directly to bypass path resolution. Checks on the host side come after the run, once the body
 * has finished or been ended.
 */
#include "platform/efs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/internal.h"
#include "platform/kernel.h"

namespace ose {
namespace {

namespace fs = std::filesystem;

struct OseVolume : ::testing::Test {
    fs::path root;
    fs::path outside;
    HarnessOptions opts;
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/efs_test_XXXXXX";
        fs::path base = mkdtemp(tmpl);
        root = base / "ftl0";
        outside = base / "outside";
        fs::create_directories(root / "dist");
        fs::create_directories(outside);
        std::ofstream(outside / "secret") << "secret";
        std::ofstream(root / "dist" / "a.toc") << "line\n";
        // "escape" leaves the volume and "inner" stays in it. Both targets are absolute, so an
        // absolute link alone is no reason for refusal.
        fs::create_symlink(outside, root / "escape");
        fs::create_symlink(root / "dist", root / "inner");
        // A test that assigns its own setup replaces this one and has to add the volume again.
        opts.setup = [this](Kernel& k) { k.add_volume("/ftl0", root.string()); };
    }
    // The parent holds both root and outside, so one call removes everything.
    void TearDown() override { fs::remove_all(root.parent_path()); }
};

TEST_F(OseVolume, PathsAreConfinedToTheVolume) {
    fs::create_directories(root / "empty");
    auto r = run_process(
        [] {
            struct ::stat st;
            // Covers climbing with "..", going through a link, naming the link itself, an absolute
            // path in no volume, and a relative path from the starting directory.
            const char* refused[] = {"/ftl0/../outside/secret",
                                     "/ftl0/dist/../../outside/secret",
                                     "/ftl0/escape/secret",
                                     "/ftl0/escape",
                                     "/etc/passwd",
                                     "../outside/secret"};
            for (const char* p : refused) {
                errno = 0;
                EXPECT_EQ(ose::stat(p, &st), -1) << p;
                EXPECT_TRUE(errno == EACCES || errno == ENOENT) << p;
                EXPECT_EQ(ose::fopen(p, "r"), nullptr) << p;
                // Had this got through, the mode 0 would show in the owner_read check after the
                // run.
                EXPECT_EQ(ose::chmod(p, 0), -1) << p;
                EXPECT_EQ(ose::remove(p), -1) << p;
            }
            // Moving a file out through the link and bringing one in must both fail; either side
            // alone is enough to refuse the rename.
            EXPECT_EQ(ose::rename("/ftl0/dist/a.toc", "/ftl0/escape/a.toc"), -1);
            EXPECT_EQ(ose::rename("/ftl0/escape/secret", "/ftl0/dist/got"), -1);
            EXPECT_EQ(ose::remove("/ftl0/empty"), 0);  // a directory goes too
            EXPECT_EQ(ose::fopen("/ftl0/escape/new", "w"), nullptr);
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(ose::stat("/ftl0/inner/a.toc", &st), 0);  // a link that stays inside
            // ".." is fine as long as it stays in the volume: from dist it leads to the root and
            // back down.
            EXPECT_EQ(ose::stat("/ftl0/dist/./../dist/a.toc", &st), 0);
            // Linux file systems commonly limit a name to 255 bytes, so 300 is too long, and that
            // errno must reach the caller unchanged.
            std::string longname(300, 'n');
            EXPECT_EQ(ose::stat(("/ftl0/" + longname).c_str(), &st), -1);
            EXPECT_EQ(errno, ENAMETOOLONG);
            EXPECT_EQ(ose::remove("/ftl0"), -1);
        },
        opts);
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(fs::exists(outside / "secret"));
    EXPECT_EQ(fs::status(outside / "secret").permissions() & fs::perms::owner_read,
              fs::perms::owner_read);
    EXPECT_FALSE(fs::exists(outside / "a.toc"));
    EXPECT_TRUE(fs::exists(root / "dist" / "a.toc"));
    EXPECT_FALSE(fs::exists(root / "empty"));
}

// A link swapped in after the path was checked: the open itself must still
// refuse to leave the volume, while links that stay inside keep working.
TEST_F(OseVolume, OpenAfterTheCheckStaysInside) {
    // Only real_root is filled in, as open_beneath is called here without resolve, the way it
    // would meet a link that changed after the check.
    detail::Volume vol;
    vol.real_root = fs::canonical(root).string();
    struct Case {
        const char* rel;
        int flags;
        bool opens;
    } cases[] = {
        {"/escape/secret", O_RDONLY, false},
        {"/escape", O_RDONLY | O_DIRECTORY, false},
        {"/escape/new", O_WRONLY | O_CREAT | O_TRUNC, false},
        {"/inner/a.toc", O_RDONLY, true},  // absolute link, inside
        {"/inner/made", O_WRONLY | O_CREAT, true},
        {"/dist/a.toc", O_PATH, true},
        {"", O_RDONLY | O_DIRECTORY, true},
    };
    for (const Case& c : cases) {
        errno = 0;
        int fd = detail::open_beneath(vol, vol.real_root + c.rel, c.flags, 0666);
        EXPECT_EQ(fd >= 0, c.opens) << c.rel;
        if (fd >= 0)
            ::close(fd);
        else
            EXPECT_EQ(errno, EACCES) << c.rel;
    }
    // The refused open carried O_CREAT and O_TRUNC, so it must not have left a file behind either.
    EXPECT_FALSE(fs::exists(outside / "new"));
    EXPECT_EQ(std::ifstream(outside / "secret").get(), 's');
    errno = 0;
    // A host path that does not lie below real_root is refused as well.
    EXPECT_EQ(detail::open_beneath(vol, "/etc/passwd", O_RDONLY, 0), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(OseVolume, PerProcessCurrentDirectoryAndFileCalls) {
    auto r = run_process(
        [] {
            char buf[64];
            ASSERT_NE(ose::getcwd(buf, sizeof buf), nullptr);
            EXPECT_STREQ(buf, "/");
            EXPECT_EQ(ose::chdir("/ftl0/dist"), 0);
            EXPECT_STREQ(ose::getcwd(buf, sizeof buf), "/ftl0/dist");
            // The path needs 11 bytes with its terminator, so 5 must fail instead of cutting it
            // short.
            EXPECT_EQ(ose::getcwd(buf, 5), nullptr);
            EXPECT_EQ(errno, ERANGE);
            // A failed chdir must keep the old directory; the relative "new.txt" below depends on
            // it.
            EXPECT_EQ(ose::chdir("a.toc"), -1);
            EXPECT_EQ(errno, ENOTDIR);
            std::FILE* f = ose::fopen("new.txt", "w");
            ASSERT_NE(f, nullptr);
            std::fputs("hello\n", f);
            std::fclose(f);
            EXPECT_EQ(ose::rename("new.txt", "/ftl0/moved.txt"), 0);
            f = ose::fopen("../moved.txt", "r");
            ASSERT_NE(f, nullptr);
            EXPECT_NE(std::fgets(buf, sizeof buf, f), nullptr);
            EXPECT_STREQ(buf, "hello\n");
            // Seeking goes through vf_seek; offset 1 of "hello" is 'e'.
            EXPECT_EQ(std::fseek(f, 1, SEEK_SET), 0);
            EXPECT_EQ(std::fgetc(f), 'e');
            std::fclose(f);
            EXPECT_EQ(ose::chmod("/ftl0/moved.txt", 0600), 0);
            std::set<std::string> names;
            DIR* d = ose::opendir("/ftl0");
            ASSERT_NE(d, nullptr);
            while (dirent* e = ose::readdir(d)) names.insert(e->d_name);
            ose::closedir(d);
            EXPECT_TRUE(names.count("moved.txt") && names.count("dist"));
            EXPECT_EQ(ose::remove("/ftl0/moved.txt"), 0);
            EXPECT_EQ(ose::efs_sync("/ftl0"), 0);
            std::string host;
            EXPECT_TRUE(ose::resolve_path("a.toc", host));
            // "dist/a.toc" has 10 characters. The host part before it varies with the temporary
            // directory.
            EXPECT_EQ(host.substr(host.size() - 10), "dist/a.toc");

            // Another process has its own directory until efs_clone gives it ours.
            std::string seen;
            // Priority 5 lets this process run ahead of the test body: on start it records "/" and
            // stops in receive. The directory is cloned while it waits, and the signal then lets
            // it record the second path before send returns to the body.
            PROCESS p = create_process_fn(
                "other",
                [&] {
                    char b[64];
                    seen = ose::getcwd(b, sizeof b);
                    receive(nullptr);
                    seen += std::string(" ") + ose::getcwd(b, sizeof b);
                },
                5);
            start(p);
            EXPECT_EQ(efs_clone(p), 0);
            SIGNAL* s = alloc(4, 1);
            send(&s, p);
            EXPECT_EQ(seen, "/ /ftl0/dist");
        },
        opts);
    EXPECT_TRUE(r.body_finished);
}

TEST_F(OseVolume, StreamsAreCapturedForTheTestAndItsClones) {
    auto r = run_process(
        [] {
            ose::printf("from test %d\n", 1);
            ose::eprintf("err\n");
            PROCESS p = create_process_fn(
                "clone", [] { ose::printf("from clone\n"); }, 5);
            // The clone has to come before start, or the text would go to the streams the new
            // process began with.
            efs_clone(p);
            start(p);
        },
        opts);
    EXPECT_EQ(r.out, "from test 1\nfrom clone\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST_F(OseVolume, FileHookKillsInsideTheCall) {
    int ops = 0;
    std::vector<std::string> seen;
    opts.setup = [&](Kernel& k) {
        k.add_volume("/ftl0", root.string());
        // The hook counts calls and returns true on the third, so stat and chdir pass and rename
        // ends the process.
        k.board().set_file_op_hook([&](const char* op, const char*) {
            seen.push_back(op);
            return ++ops == 3;
        });
    };
    bool after = false;
    auto r = run_process(
        [&] {
            struct ::stat st;
            ose::stat("/ftl0/dist", &st);
            ose::chdir("/ftl0");
            ose::rename("dist/a.toc", "dist/b.toc");
            after = true;
        },
        opts);
    // The body never gets past rename, and since the hook runs before the host call, a.toc keeps
    // its name.
    EXPECT_FALSE(after);
    EXPECT_EQ(seen, (std::vector<std::string>{"stat", "chdir", "rename"}));
    EXPECT_TRUE(fs::exists(root / "dist" / "a.toc"));
}

TEST_F(OseVolume, BudgetMakesTheVolumeFull) {
    opts.setup = [&](Kernel& k) {
        k.add_volume("/ftl0", root.string());
        // Of the 10 bytes the first flush takes 8 and leaves 2, so the second 8 do not fit.
        k.set_volume_budget("/ftl0", 10);
    };
    auto r = run_process(
        [] {
            std::FILE* f = ose::fopen("/ftl0/full", "w");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(std::fwrite("12345678", 1, 8, f), 8u);
            EXPECT_EQ(std::fflush(f), 0);
            // The stream buffers this text, so the refusal only shows at the flush, when vf_write
            // is called.
            std::fwrite("12345678", 1, 8, f);
            EXPECT_NE(std::fflush(f), 0);
            EXPECT_EQ(errno, ENOSPC);
            EXPECT_TRUE(std::ferror(f));
            std::fclose(f);
        },
        opts);
    EXPECT_TRUE(r.body_finished);
    // The refused write is dropped whole: the file has 8 bytes, not the 10 the budget would have
    // allowed.
    EXPECT_EQ(fs::file_size(root / "full"), 8u);
}

}  // namespace
}  // namespace ose
