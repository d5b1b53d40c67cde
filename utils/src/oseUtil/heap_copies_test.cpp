// strdup, bmalloc and bfree take their memory from the load module's heap.
#include <gtest/gtest.h>

#include <cstring>

#include "loadmod/src/memory/heap_testing.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "utils/src/oseUtil/ose_util.h"
#include "utils/src/strings/strutil.h"

namespace {

TEST(HeapCopies, StrdupAndBmallocUseTheHeapAndGiveItBack) {
    heaptest::Board b;
    auto r = heaptest::run(b, [] {
        VudeHeap* heap = heaptest::become_vude();
        ASSERT_NE(heap, nullptr);
        // The count is taken before the first allocation, so comparing with it at the end shows
        // that both the string copy and the two zeroed blocks went back to the heap.
        const std::size_t base = heap->allocated;

        char* copy = lm::strdup("modpak:255.0");
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, "modpak:255.0");
        // Growth of the count shows that the copy came from this heap and not from the host's own
        // allocator.
        EXPECT_GT(heap->allocated, base);
        EXPECT_EQ(lm::strdup(nullptr), nullptr);

        auto* z = static_cast<unsigned char*>(bmalloc(1000));
        ASSERT_NE(z, nullptr);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(z[i], 0) << i;
        // The nonzero fill makes stale bytes visible: if bmalloc reused this block without
        // clearing it, the second loop would meet 0x5A.
        std::memset(z, 0x5A, 1000);
        bfree(z);
        // A block freed and taken again comes back zeroed.
        z = static_cast<unsigned char*>(bmalloc(1000));
        ASSERT_NE(z, nullptr);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(z[i], 0) << i;
        bfree(z);
        // A null block must be accepted and must leave the count unchanged.
        bfree(nullptr);

        lm::free(copy);
        EXPECT_EQ(heap->allocated, base);
        EXPECT_TRUE(heaptest::walk(*heap).ok);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

}  // namespace
