// efs_sync syncs what changed through the volume since the last sync: files
// written (by descriptor, so renames and removes cannot lose them), the
// directories whose entries changed, and handed-out paths a library changed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/efs.h"
#include "platform/internal.h"

namespace ose {
namespace {

namespace fs = std::filesystem;
using Synced = std::set<std::string>;

struct VolumeSync : ::testing::Test {
    std::string root;  // canonical, as the descriptors name it
    HarnessOptions opts;
    Synced log;
    detail::SyncSet* set = nullptr;

    void SetUp() override {
        char tmpl[] = "/tmp/volume_sync_test_XXXXXX";
        root = fs::canonical(mkdtemp(tmpl)).string();
        fs::create_directories(root + "/dist");
        fs::create_directories(root + "/sub");
        std::ofstream(root + "/dist/a.toc") << "line\n";
        std::ofstream(root + "/old.bin") << "old";
        std::ofstream(root + "/keep.bin") << "keep";
        opts.setup = [this](Kernel& k) {
            k.add_volume("/ftl0", root);
            set = k.impl().volumes.back().sync.get();
            // The files above were made just now; let their state count as
            // settled so that unchanged ones can be told from written ones.
            set->coarse_clock_ns = 0;
            set->observer = [this](const std::string& what) { log.insert(what); };
        };
    }
    void TearDown() override { fs::remove_all(root); }

    // What one efs_sync of the volume synced.
    Synced sync() {
        log.clear();
        EXPECT_EQ(efs_sync("/ftl0"), 0);
        return log;
    }
    std::string file(const std::string& rel) const { return "file " + root + rel; }
    std::string dir(const std::string& rel) const { return "dir " + root + rel; }
};

void put(const char* path, const char* mode, const char* text) {
    std::FILE* f = ose::fopen(path, mode);
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text, f);
    std::fclose(f);
}

TEST_F(VolumeSync, WrittenFilesAndCreatedEntriesOncePerChange) {
    auto r = run_process(
        [this] {
            put("/ftl0/dist/new.gz", "w", "data");
            std::FILE* open = ose::fopen("/ftl0/old.bin", "a");
            ASSERT_NE(open, nullptr);
            std::fputs("more", open);  // still buffered: the sync flushes it
            std::FILE* read = ose::fopen("/ftl0/keep.bin", "r");
            ASSERT_NE(read, nullptr);
            char buf[8];
            EXPECT_EQ(std::fread(buf, 1, sizeof buf, read), 4u);
            std::fclose(read);
            EXPECT_EQ(sync(), (Synced{file("/dist/new.gz"), dir("/dist"), file("/old.bin")}));

            EXPECT_EQ(sync(), Synced{});  // the open file was not written again
            std::fputs("again", open);
            EXPECT_EQ(sync(), Synced{file("/old.bin")});
            std::fclose(open);
            // Truncating an existing file is a change even with nothing written.
            put("/ftl0/keep.bin", "w", "");
            EXPECT_EQ(sync(), Synced{file("/keep.bin")});
        },
        opts);
    EXPECT_TRUE(r.body_finished) << r.err;
    std::ifstream in(root + "/old.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "oldmoreagain");
}

TEST_F(VolumeSync, RenamesRemovesAndChmodSyncWhatTheyChanged) {
    auto r = run_process(
        [this] {
            EXPECT_EQ(ose::rename("/ftl0/dist/a.toc", "/ftl0/sub/a.toc"), 0);
            EXPECT_EQ(ose::remove("/ftl0/keep.bin"), 0);
            EXPECT_EQ(sync(), (Synced{dir("/dist"), dir("/sub"), dir("")}));

            // Failed calls changed nothing.
            EXPECT_NE(ose::rename("/ftl0/missing", "/ftl0/other"), 0);
            EXPECT_NE(ose::remove("/ftl0/missing"), 0);
            EXPECT_EQ(sync(), Synced{});

            // A written file renamed before the sync is synced under its new name.
            put("/ftl0/x.gz_", "w", "zipped");
            EXPECT_EQ(ose::rename("/ftl0/x.gz_", "/ftl0/sub/x.gz"), 0);
            EXPECT_EQ(ose::chmod("/ftl0/old.bin", 0444), 0);
            EXPECT_EQ(sync(), (Synced{file("/sub/x.gz"), file("/old.bin"), dir(""), dir("/sub")}));
        },
        opts);
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST_F(VolumeSync, HandedOutPathsSyncWhenTheLibraryChangedThem) {
    auto r = run_process(
        [this] {
            std::string keep, fresh, tmp, old;
            ASSERT_TRUE(ose::resolve_path("/ftl0/keep.bin", keep));
            ASSERT_TRUE(ose::resolve_path("/ftl0/dist/fresh.gz", fresh));
            ASSERT_TRUE(ose::resolve_path("/ftl0/t.gz_", tmp));
            ASSERT_TRUE(ose::resolve_path("/ftl0/old.bin", old));
            // The library reads one, creates two, appends to one.
            std::ifstream(keep).get();
            std::ofstream(fresh) << "gz";
            std::ofstream(tmp) << "gz";
            std::ofstream(old, std::ios::app) << "!";
            // The tool renames the temporary before the sync.
            EXPECT_EQ(ose::rename("/ftl0/t.gz_", "/ftl0/sub/t.gz"), 0);
            EXPECT_EQ(sync(), (Synced{file("/dist/fresh.gz"), dir("/dist"), file("/sub/t.gz"),
                                      dir(""), dir("/sub"), file("/old.bin")}));
            // A path the library changed stays watched (it may still be
            // writing) until a sync finds it unchanged.
            std::ofstream(fresh, std::ios::app) << "more";
            EXPECT_EQ(sync(), Synced{file("/dist/fresh.gz")});
            EXPECT_EQ(sync(), Synced{});
            std::ofstream(fresh, std::ios::app) << "after";
            EXPECT_EQ(sync(), Synced{});

            // A path changed within the clock's resolution may have been
            // rewritten unseen, so it is synced; once, not at every sync.
            set->coarse_clock_ns = 3'600'000'000'000;
            ASSERT_TRUE(ose::resolve_path("/ftl0/keep.bin", keep));
            EXPECT_EQ(sync(), Synced{file("/keep.bin")});
            EXPECT_EQ(sync(), Synced{});
        },
        opts);
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST_F(VolumeSync, TooManyChangesSyncTheWholeFileSystemOnce) {
    auto r = run_process(
        [this] {
            set->limit = 2;
            put("/ftl0/dist/a.toc", "a", "1");
            put("/ftl0/old.bin", "a", "2");
            put("/ftl0/keep.bin", "a", "3");
            EXPECT_EQ(sync(), Synced{"volume"});
            put("/ftl0/keep.bin", "a", "4");
            EXPECT_EQ(sync(), Synced{file("/keep.bin")});
        },
        opts);
    EXPECT_TRUE(r.body_finished) << r.err;
}

}  // namespace
}  // namespace ose
