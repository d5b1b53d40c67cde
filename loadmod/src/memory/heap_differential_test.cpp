// Long random runs of the heap against a plain walk of its free list from the
// newest end: every allocation, also after the heap grew by a region and
// after a client's blocks were all reclaimed at once, must take the block
// the walk names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "loadmod/src/memory/heap.h"
#include "loadmod/src/memory/heap_testing.h"

namespace {

enum class Mix { uniform, typical, bimodal, fragmenting };

std::size_t request(std::mt19937& rng, Mix mix, unsigned op) {
    switch (mix) {
        case Mix::uniform:
            return 16 + rng() % 497;
        case Mix::typical: {
            unsigned r = rng() % 100;
            if (r < 60) return 8 + rng() % 57;
            if (r < 90) return 65 + rng() % 192;
            if (r < 99) return 257 + rng() % 768;
            return 1025 + rng() % 3072;
        }
        case Mix::bimodal:
            return rng() % 8 == 0 ? 2000 + rng() % 30000 : 1 + rng() % 100;
        case Mix::fragmenting:
            // Phases of small blocks, then large requests that none of the
            // small free ones fits.
            return op % 2000 < 1000 ? 32 : 3000 + rng() % 2000;
    }
    return 1;
}

struct Regions {
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    std::vector<std::unique_ptr<char, Free>> memory;
    char* add(std::size_t bytes) {
        memory.emplace_back(static_cast<char*>(std::aligned_alloc(4096, bytes)));
        return memory.back().get();
    }
};

struct MixRun {
    Mix mix;
    const char* name;
    int ops;
};

TEST(HeapDifferential, EveryAllocationTakesTheBlockThePlainWalkNames) {
    const MixRun runs[] = {{Mix::uniform, "uniform", 120000},
                           {Mix::typical, "typical", 120000},
                           {Mix::bimodal, "bimodal", 60000},
                           {Mix::fragmenting, "fragmenting", 40000}};
    for (const MixRun& run : runs) {
        Regions regions;  // outlive the heap
        VudeHeap heap;
        heap.extendable = 0;  // grown here, the way VUDE grows it
        heap.add_memory(regions.add(0x10000), 0x10000, nullptr);
        constexpr int kClients = 4;
        std::vector<std::unique_ptr<MemoryClient>> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.push_back(std::make_unique<MemoryClient>(&heap));
            heap.register_client();
        }
        std::vector<std::vector<void*>> live(kClients);
        std::mt19937 rng(99);
        int mismatches = 0, extensions = 0, reclaims = 0;
        std::size_t most_entries = 0;
        // An allocation of `n` for client `c`, growing the heap by a region
        // when nothing fits; both tries checked against the walk.
        auto allocate = [&](int c, std::size_t n) {
            void* expect = heaptest::plain_first_fit(heap, n);
            void* p = clients[c]->allocate(n);
            if (p != expect) ++mismatches;
            if (p == nullptr) {
                const std::size_t ext =
                    (std::max<std::size_t>(0x10000, n + 4096) + 4095) & ~std::size_t{4095};
                heap.add_memory(regions.add(ext), ext, nullptr);
                ++extensions;
                expect = heaptest::plain_first_fit(heap, n);
                p = clients[c]->allocate(n);
                if (p != expect || p == nullptr) ++mismatches;
            }
            return p;
        };
        std::vector<std::pair<int, void*>> gone;
        for (int op = 0; op < run.ops; ++op) {
            const int c = static_cast<int>(rng() % kClients);
            std::vector<void*>& mine = live[c];
            const int phase_op = op % 2000;
            if (op % 15000 == 14999) {
                clients[c]->release();  // as when its process ends
                mine.clear();
                std::erase_if(gone, [c](const auto& g) { return g.first == c; });
                ++reclaims;
            } else if (run.mix == Mix::fragmenting && phase_op < 1000) {
                // Every other small block is freed together later: a long
                // list of free blocks that do not merge.
                gone.emplace_back(c, allocate(c, request(rng, run.mix, op)));
                mine.push_back(allocate(c, request(rng, run.mix, op)));
            } else if (run.mix == Mix::fragmenting && phase_op == 1000) {
                for (auto [owner, p] : gone) clients[owner]->free(p);
                gone.clear();
            } else if (rng() % 2 == 0 || mine.empty()) {
                mine.push_back(allocate(c, request(rng, run.mix, op)));
            } else {
                const std::size_t k = rng() % mine.size();
                clients[c]->free(mine[k]);
                mine[k] = mine.back();
                mine.pop_back();
            }
            most_entries = std::max(most_entries, heap.free_index().entries());
            if (op % 5000 == 0) {
                heaptest::Walk w = heaptest::walk(heap);
                ASSERT_TRUE(w.ok) << run.name << " op " << op << ": " << w.why;
            }
        }
        EXPECT_EQ(mismatches, 0) << run.name;
        EXPECT_GT(extensions, 0) << run.name;
        EXPECT_GT(reclaims, 0) << run.name;
        EXPECT_GT(most_entries, 100u) << run.name;
        for (auto& client : clients) {
            client->release();
            heap.deregister_client(client.get());
        }
        heaptest::Walk w = heaptest::walk(heap);
        EXPECT_TRUE(w.ok) << run.name << ": " << w.why;
        EXPECT_EQ(heap.allocated, 0u) << run.name;
        EXPECT_EQ(w.free_blocks, static_cast<std::size_t>(extensions) + 1) << run.name;
    }
}

}  // namespace
