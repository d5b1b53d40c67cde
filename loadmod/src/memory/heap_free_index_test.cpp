#include "loadmod/src/memory/heap_free_index.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The free list as a plain sequence, oldest first, and its walk from the
// newest end.
struct PlainList {
    std::vector<std::pair<BlockHeader*, std::size_t>> entries;

    BlockHeader* newest_fit(std::size_t needed) const {
        for (auto e = entries.rbegin(); e != entries.rend(); ++e)
            if (e->second >= needed) return e->first;
        return nullptr;
    }
};

std::size_t random_size(std::mt19937_64& rng) {
    switch (rng() % 8) {
        case 0:
            return 48 + 16 * (rng() % 4096);  // up to 64 KiB
        case 1:
            // 1 MiB up to 512 GiB (up to 1 GiB with a 32-bit size_t)
            return std::size_t{1} << (20 + rng() % (sizeof(std::size_t) == 8 ? 20 : 11));
        default:
            return 48 + 16 * (rng() % 40);  // the many small ones
    }
}

// Grows the list to thousands of entries (several levels of groups), shrinks
// it to a handful and grows it again, with appends, removals, resizes in
// place and searches mixed: every search must name the entry the walk names.
TEST(HeapFreeIndex, NewestFitAgreesWithTheWalkWhileTheListGrowsAndShrinks) {
    std::vector<BlockHeader> pool(12000);
    std::vector<BlockHeader*> unused;
    for (BlockHeader& b : pool) unused.push_back(&b);
    HeapFreeIndex index;
    PlainList plain;
    std::mt19937_64 rng(7);
    std::size_t most_capacity = 0, mismatches = 0;
    const std::size_t targets[] = {3000, 20, 9000, 2, 400};
    for (std::size_t target : targets) {
        for (int step = 0; step < 60000; ++step) {
            const bool grow = plain.entries.size() < target;
            const unsigned op = rng() % 10;
            if (op < (grow ? 6u : 2u) && !unused.empty()) {
                BlockHeader* b = unused.back();
                unused.pop_back();
                std::size_t size = random_size(rng);
                b->head = block_head(kTagFree, size);
                index.append(b, size);
                plain.entries.emplace_back(b, size);
            } else if (op < 8 && !plain.entries.empty()) {
                std::size_t k = rng() % plain.entries.size();
                // Mostly the newest few: those leave and come back most.
                if (rng() % 2)
                    k = plain.entries.size() - 1 -
                        rng() % std::min<std::size_t>(4, plain.entries.size());
                auto& e = plain.entries[k];
                if (rng() % 3 == 0) {
                    e.second = random_size(rng);
                    e.first->head = block_head(kTagFree, e.second);
                    index.resized(e.first, e.second);
                } else {
                    index.remove(e.first);
                    unused.push_back(e.first);
                    plain.entries.erase(plain.entries.begin() + static_cast<std::ptrdiff_t>(k));
                }
            }
            const std::size_t needed = random_size(rng);
            if (index.newest_fit(needed) != plain.newest_fit(needed)) ++mismatches;
            most_capacity = std::max(most_capacity, index.capacity());
        }
        ASSERT_EQ(mismatches, 0u) << "list of " << plain.entries.size();
        ASSERT_EQ(index.entries(), plain.entries.size());
        std::size_t last = 0;
        for (std::size_t i = 0; i < plain.entries.size(); ++i) {
            BlockHeader* b = plain.entries[i].first;
            ASSERT_TRUE(index.holds(b));
            if (i > 0) {
                ASSERT_GT(HeapFreeIndex::slot_of(b), last);
            }
            last = HeapFreeIndex::slot_of(b);
        }
        for (BlockHeader* b : unused) ASSERT_FALSE(index.holds(b));
    }
    EXPECT_GE(most_capacity, std::size_t{8192});  // three levels and more were in use
    // Room is given back once the list is short again.
    EXPECT_LE(index.capacity(), std::max<std::size_t>(64, 16 * plain.entries.size()));
}

TEST(HeapFreeIndex, EmptyIndexFindsNothingAndHoldsNothing) {
    HeapFreeIndex index;
    BlockHeader b{};
    EXPECT_EQ(index.newest_fit(48), nullptr);
    EXPECT_FALSE(index.holds(&b));
    b.head = block_head(kTagFree, 64);
    index.append(&b, 64);
    EXPECT_EQ(index.newest_fit(64), &b);
    EXPECT_EQ(index.newest_fit(80), nullptr);
    index.remove(&b);
    EXPECT_EQ(index.newest_fit(48), nullptr);
    EXPECT_FALSE(index.holds(&b));
}

}  // namespace
