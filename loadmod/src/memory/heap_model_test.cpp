// Random sequences of the malloc family in several processes sharing their
// block's heap, checked against a reference model of the live blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/heap_testing.h"
#include "loadmod/src/memory/lm_malloc.h"

namespace {

// One block as the model sees it: the size asked for, not the rounded block size, and the byte
// value that fills it.
struct Live {
    std::size_t size;
    int worker;
    unsigned char fill;
};

struct Model {
    VudeHeap* heap = nullptr;
    std::map<char*, Live> live;
    std::size_t baseline = 0;
    int failures = 0;

    // While the live blocks are disjoint, only the two neighbours of p in address order can
    // overlap it. With p = 1000 and size = 100, a next block at 1099 or a previous one of 300
    // bytes at 701 is a failure; blocks that just touch are not.
    void check_free_of_overlap(char* p, std::size_t size) {
        auto next = live.lower_bound(p);
        if (next != live.end() && next->first < p + size) ++failures;
        if (next != live.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second.size > p) ++failures;
        }
    }

    void add(char* p, std::size_t size, int worker, unsigned char fill) {
        check_free_of_overlap(p, size);
        std::memset(p, fill, size);
        live[p] = Live{size, worker, fill};
    }

    bool intact(char* p, const Live& l, std::size_t n) const {
        for (std::size_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(p[i]) != l.fill) return false;
        return true;
    }

    // Heap bytes the model accounts for: the heap must agree exactly.
    void check_totals() {
        std::size_t bytes = baseline;
        // The size comes from each block's own header, so rounding and leftovers too small to
        // split off are counted as the heap counts them.
        for (auto& [p, l] : live) bytes += block_size(header_of(p));
        EXPECT_EQ(heap->allocated, bytes);
        heaptest::Walk w = heaptest::walk(*heap);
        EXPECT_TRUE(w.ok) << w.why;
    }
};

// Of 100 draws about 70 give 1 to 256 bytes, 27 give 1 to 4096 and 3 give 1 to 30000; zero is
// never asked for.
std::size_t random_size(std::mt19937& rng) {
    unsigned r = rng() % 100;
    if (r < 70) return rng() % 256 + 1;
    if (r < 97) return rng() % 4096 + 1;
    return rng() % 30000 + 1;
}

void run_worker(Model& m, int id, unsigned seed, int ops) {
    std::mt19937 rng(seed);
    // Registered first: an allocation that waits for VUDE lets the others
    // change the free list between the expected fit and the allocation.
    ASSERT_NE(getmc(), nullptr);
    // Only this worker's blocks are candidates, so no worker frees or resizes a block that another
    // one is using.
    auto pick = [&]() -> char* {
        std::vector<char*> mine;
        for (auto& [p, l] : m.live)
            if (l.worker == id) mine.push_back(p);
        return mine.empty() ? nullptr : mine[rng() % mine.size()];
    };
    for (int i = 0; i < ops; ++i) {
        const unsigned op = rng() % 100;
        // The low bit keeps the pattern non-zero, so a calloc that hands out a reused block
        // uncleared is noticed.
        const auto fill = static_cast<unsigned char>(rng() | 1);
        if (op < 38) {
            std::size_t n = random_size(rng);
            // The expected address is taken right before the call, while the free list is still
            // the one malloc will search.
            void* fit = heaptest::plain_first_fit(*m.heap, n);
            auto* p = static_cast<char*>(lm::malloc(n));
            if (fit != nullptr) {
                EXPECT_EQ(p, fit);  // else it took an extension
            }
            if (p == nullptr) continue;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
            m.add(p, n, id, fill);
        } else if (op < 46) {
            std::size_t count = rng() % 20 + 1, each = rng() % 40 + 1;
            void* fit = heaptest::plain_first_fit(*m.heap, count * each);
            auto* p = static_cast<char*>(lm::calloc(count, each));
            if (fit != nullptr) {
                EXPECT_EQ(p, fit);
            }
            if (p == nullptr) continue;
            for (std::size_t k = 0; k < count * each; ++k)
                if (p[k] != 0) {
                    ++m.failures;
                    break;
                }
            m.add(p, count * each, id, fill);
        } else if (op < 66) {
            char* old = pick();
            if (old == nullptr) continue;
            // A copy, because the map entry is erased before the old size and fill are compared.
            Live l = m.live[old];
            std::size_t n = random_size(rng);
            auto* p = static_cast<char*>(lm::realloc(old, n));
            if (p == nullptr) {
                // A failed realloc must leave the old block whole, and its entry stays in the
                // model.
                if (!m.intact(old, l, l.size)) ++m.failures;
                continue;
            }
            // Erased before add, or a block resized in place would count as overlapping itself.
            m.live.erase(old);
            // Only the common part survives: 300 bytes cut to 100 and 100 grown to 300 both
            // compare 100.
            if (!m.intact(p, l, std::min(n, l.size))) ++m.failures;
            m.add(p, n, id, fill);
        } else {
            char* p = pick();
            if (p == nullptr) continue;
            if (!m.intact(p, m.live[p], m.live[p].size)) ++m.failures;
            // The entry goes first: once freed, the address may be handed to another worker.
            m.live.erase(p);
            lm::free(p);
        }
        if (i % 53 == 0) m.check_totals();
        if (i % 7 == 0) ose::delay(1);  // let the others in
    }
    // Whatever is still live is left for VUDE to reclaim at the end.
}

TEST(HeapModel, RandomMixInSeveralProcessesMatchesTheModel) {
    heaptest::Board b;
    Model m;
    constexpr int kWorkers = 3;
    auto r = heaptest::run(b, [&] {
        m.heap = heaptest::become_vude(0x10000);
        // Taken before the workers start, so the same figure must come back once they have ended.
        m.baseline = m.heap->allocated;
        for (int w = 0; w < kWorkers; ++w)
            heaptest::start_worker("worker" + std::to_string(w),
                                   [&m, w] { run_worker(m, w, 1234u + w, 2500); });
        heaptest::serve_heap(kWorkers);
        // Each worker's end released everything it still owned.
        std::erase_if(m.live, [](const auto& e) { return e.second.worker >= 0; });
        m.check_totals();
        EXPECT_EQ(m.heap->allocated, m.baseline);
        int regions = 0;
        for (HeapRegionHeader* r = m.heap->regions; r != nullptr; r = r->next) ++regions;
        EXPECT_GT(regions, 1);  // it grew by regions and went on working
    });
    EXPECT_TRUE(r.body_finished) << r.err;
    EXPECT_EQ(m.failures, 0);
}

}  // namespace
