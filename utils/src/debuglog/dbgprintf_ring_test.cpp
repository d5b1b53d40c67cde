#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "utils/src/debuglog/dbgprintf.h"

namespace {

// A ring laid out as the service lays it out: header, then exactly `storage`
// bytes (heap-allocated to size, so a write past storageEnd is caught by the
// address sanitizer).
class Ring {
  public:
    Ring(std::size_t storage, std::size_t wrap_at)
        : mem_(new char[offsetof(DbgprintfState, storage) + storage]) {
        st_ = new (mem_.get()) DbgprintfState{};
        st_->enabled = 1;
        char* start = st_->storage_start();
        st_->writePos = st_->readPos = st_->dataEnd = start;
        st_->wrapLimit = start + wrap_at;
        st_->storageEnd = start + storage;
    }
    DbgprintfState* st() { return st_; }
    char* start() { return st_->storage_start(); }
    int add(const std::string& s) { return dbgprintf_add(st_, s.data(), s.size()); }

    // What a reader of the log sees, oldest first.
    std::string kept() const {
        const DbgprintfState* s = st_;
        if (s->readPos <= s->writePos) return std::string(s->readPos, s->writePos);
        if (s->dataEnd < s->readPos) return "<readPos beyond dataEnd>";
        return std::string(s->readPos, s->dataEnd) +
               std::string(s->storage, static_cast<std::size_t>(s->writePos - s->storage));
    }

  private:
    std::unique_ptr<char[]> mem_;
    DbgprintfState* st_;
};

TEST(DebugRing, StoresNothingWhenOffOrForNoText) {
    Ring r(64, 48);
    r.st()->enabled = 0;
    EXPECT_EQ(r.add("hello\n"), 0);
    r.st()->enabled = 1;
    EXPECT_EQ(dbgprintf_add(r.st(), nullptr, 5), 0);
    EXPECT_EQ(dbgprintf_add(r.st(), "x", 0), 0);
    EXPECT_EQ(r.st()->writePos, r.start());
    EXPECT_EQ(r.add("hello\n"), 6);
    EXPECT_EQ(r.kept(), "hello\n");
}

TEST(DebugRing, TextReachingWrapLimitSetsDataEndAndRestartsAtStorage) {
    Ring r(64, 16);
    EXPECT_EQ(r.add("0123456789\n"), 11);
    // Runs past wrapLimit (a line is never split) up to its end.
    EXPECT_EQ(r.add("abcdefghij\n"), 11);
    EXPECT_EQ(r.st()->dataEnd, r.start() + 22);
    EXPECT_EQ(r.st()->writePos, r.start());
    // The next text starts at the storage start, over the oldest line, which
    // is dropped at once.
    EXPECT_EQ(r.kept(), "abcdefghij\n");
    EXPECT_EQ(r.add("xy\n"), 3);
    EXPECT_EQ(std::string(r.start(), 3), "xy\n");
    EXPECT_EQ(r.kept(), "abcdefghij\nxy\n");
}

TEST(DebugRing, TextIsCutAtStorageEnd) {
    Ring r(16, 8);
    EXPECT_EQ(r.add("0123456\n"), 8);  // reaches wrapLimit
    EXPECT_EQ(r.add("abcdefghijklmnopqrstuvwxyz"), 16);
    EXPECT_EQ(r.st()->dataEnd, r.st()->storageEnd);
}

TEST(DebugRing, OverwritingDropsOldestLinesWhole) {
    Ring r(64, 30);
    r.add("aaaaaaa\n");  // 0..7
    r.add("bbbbbbb\n");  // 8..15
    r.add("ccccccc\n");  // 16..23
    r.add("ddddddd\n");  // 24..31: wraps
    ASSERT_EQ(r.st()->writePos, r.start());
    // Wrapping onto the oldest line drops it before it is overwritten.
    EXPECT_EQ(r.kept(), "bbbbbbb\nccccccc\nddddddd\n");
    // Ends exactly on the newline of the b line: the c line stays whole.
    r.add("0123456789abcde");
    EXPECT_EQ(r.st()->readPos, r.start() + 16);
    EXPECT_EQ(r.kept(), "ccccccc\nddddddd\n0123456789abcde");
    // Reaches into the c line: readPos moves to the first whole line after it.
    r.add("\nXY\n");
    EXPECT_EQ(r.st()->readPos, r.start() + 24);
    EXPECT_EQ(r.kept(), "ddddddd\n0123456789abcde\nXY\n");
}

TEST(DebugRing, StorageWithoutNewlineNeverLoops) {
    Ring r(32, 24);
    // One long piece without a newline, then more pieces without one, round
    // and round the ring: each call must end, and the log keeps the newest.
    for (int i = 0; i < 20; ++i) {
        const std::string piece(7, static_cast<char>('a' + i));
        EXPECT_EQ(r.add(piece), 7);
        const std::string kept = r.kept();
        ASSERT_GE(kept.size(), 1u);
        EXPECT_EQ(kept.substr(kept.size() - 1), piece.substr(6));
        EXPECT_LE(kept.size(), 32u);
    }
    EXPECT_EQ(r.add(std::string(40, 'z')), 32 - static_cast<int>(r.st()->writePos - r.start()));
}

// Whatever is written, the reader sees a tail of everything stored so far, and
// with whole lines that tail starts on a line and holds the newest lines.
TEST(DebugRing, RandomTrafficKeepsAConsistentTail) {
    for (int mode = 0; mode < 2; ++mode) {
        std::mt19937 rng(77 + mode);
        Ring r(200, 150);
        std::string stream;
        for (int i = 0; i < 3000; ++i) {
            std::string piece;
            const std::size_t len = 1 + rng() % 40;
            for (std::size_t k = 0; k < len; ++k) piece += static_cast<char>('a' + rng() % 26);
            if (mode == 0 || rng() % 4 == 0) piece.back() = '\n';
            const int n = r.add(piece);
            ASSERT_GT(n, 0);
            stream += piece.substr(0, static_cast<std::size_t>(n));

            const std::string kept = r.kept();
            ASSERT_LE(kept.size(), stream.size());
            ASSERT_EQ(stream.compare(stream.size() - kept.size(), kept.size(), kept), 0)
                << "not a tail of the stream at write " << i;
            if (mode == 0) {
                ASSERT_EQ(kept.substr(kept.size() - n), piece) << i;
                const std::size_t at = stream.size() - kept.size();
                ASSERT_TRUE(at == 0 || stream[at - 1] == '\n') << "partial line at write " << i;
                // Room for at least the newest lines (all lines are < 41 bytes).
                ASSERT_GE(kept.size(), std::min<std::size_t>(stream.size(), 150 - 2 * 41)) << i;
            }
        }
    }
}

TEST(DebugRing, DamagedHeaderIsNotWrittenThrough) {
    Ring r(32, 24);
    r.st()->writePos = r.st()->storageEnd + 100;
    EXPECT_EQ(r.add("x\n"), 0);
    r.st()->writePos = r.start();
    r.st()->wrapLimit = r.st()->storageEnd + 1;
    EXPECT_EQ(r.add("x\n"), 0);
}

}  // namespace
