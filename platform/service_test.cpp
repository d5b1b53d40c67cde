#include <gtest/gtest.h>

#include <cstring>

#include "platform/debug_ring.h"
#include "platform/kernel.h"

namespace ose {
namespace {

// Appends as the writer of the ring does: drop whole oldest lines when the
// writer has wrapped and would overtake the reader.
void append(DbgprintfState* st, const char* text) {
    std::size_t len = std::strlen(text);
    auto n = static_cast<std::size_t>(
        std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(len), st->storageEnd - st->writePos));
    if (st->writePos < st->readPos &&
        n > static_cast<std::size_t>(st->readPos - st->writePos - 1)) {
        char* p = st->writePos + n + 1;
        if (p >= st->wrapLimit) p = st->storage;
        while (*p != '\n') {
            if (++p >= st->wrapLimit) p = st->storage;
        }
        st->readPos = p + 1;
    }
    std::memcpy(st->writePos, text, n);
    if (st->writePos + n >= st->wrapLimit) {
        st->dataEnd = st->writePos + n;
        st->writePos = st->storage;
    } else {
        st->writePos += n;
    }
}

TEST(OseService, RingLinesThroughKernel) {
    Board board;
    KernelConfig c;
    c.debug_ring_bytes = 56 + 200;
    Kernel& k = board.add_kernel(c);
    k.spawn("writer", [] {
        DbgprintfState* st = nullptr;
        biosCall(biosOpen("new_dbgprintf"), 0, &st);
        for (int i = 0; i < 40; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "line %02d\n", i);
            append(st, line);
        }
    });
    EXPECT_EQ(board.run(), BoardEnd::idle);
    auto lines = k.debug_log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "line 39");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].size(), 7u) << lines[i];
        EXPECT_LT(lines[i - 1], lines[i]);
    }
    // 200 bytes of storage keep well over half of it in whole lines.
    EXPECT_GE(lines.size(), 15u);
}

TEST(OseService, DirectoryLookups) {
    HarnessOptions o;
    o.kernel.debug_ring_bytes = 0;
    o.setup = [](Kernel& k) {
        k.add_service("peer_svc", {[](void* arg) {
                          return static_cast<std::intptr_t>(*static_cast<int*>(arg) * 2);
                      }});
    };
    auto r = run_process(
        [] {
            EXPECT_EQ(biosOpen("new_dbgprintf"), 0u);
            EXPECT_EQ(biosList("no such"), 0u);
            EXPECT_NE(biosList("zep_pool_info"), 0u);
            BiosHandle h = biosOpen("peer_svc");
            int v = 21;
            EXPECT_EQ(biosCall(h, 0, &v), 42);
            EXPECT_EQ(biosCall(h, 1, &v), -1);
            EXPECT_EQ(biosCall(999, 0, &v), -1);
        },
        o);
    EXPECT_TRUE(r.body_finished);
}

}  // namespace
}  // namespace ose
