/*
 * Checks the kernel's service directory and the debug ring from inside processes on a board. One
 * test has a process write text and positions straight into the ring, then compares the lines the
 * kernel reads back once the board is idle. The other looks services up by name and calls them
 * through their handles, refused calls included.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/debug_ring.h"
#include "platform/kernel.h"

namespace ose {
namespace {

// Sets the ring's positions (offsets into the storage) as a writer would
// have left them, over the given storage text.
struct RingState {
    const char* name;
    const char* storage;
    int write, read, data_end;
    std::vector<std::string> lines;
};

TEST(OseService, DebugRingLinesOldestFirst) {
    // In the wrapped case reading starts at offset 5, just past the o of old1, and runs to
    // data_end 14, giving ld1 and old2; the text from 0 up to write 4 then adds new. The broken
    // header puts write far outside the 200 bytes of storage, so no lines come back.
    const RingState cases[] = {
        {"empty", "", 0, 0, 0, {}},
        {"not wrapped", "one\ntwo\n", 8, 0, 0, {"one", "two"}},
        {"oldest dropped", "one\ntwo\n", 8, 4, 0, {"two"}},
        {"wrapped", "new\nold1\nold2\n", 4, 5, 14, {"ld1", "old2", "new"}},
        {"wrapped, old cut", "n1\nn2\nXold\nold2\n", 6, 11, 16, {"old2", "n1", "n2"}},
        {"no final newline", "a\nb", 3, 0, 0, {"a", "b"}},
        {"broken header", "abc\n", 5000, 0, 0, {}},
    };
    for (const RingState& c : cases) {
        Board board;
        KernelConfig cfg;
        cfg.debug_ring_bytes = offsetof(DbgprintfState, storage) + 200;
        Kernel& k = board.add_kernel(cfg);
        k.spawn("writer", [&] {
            DbgprintfState* st = nullptr;
            ASSERT_EQ(biosCall(biosOpen("new_dbgprintf"), 0, &st), 0);
            ASSERT_NE(st, nullptr);
            EXPECT_EQ(st->enabled, 1);
            EXPECT_EQ(st->storageEnd - st->storage, 200);
            EXPECT_LT(st->wrapLimit, st->storageEnd);
            std::memcpy(st->storage, c.storage, std::strlen(c.storage));
            st->writePos = st->storage + c.write;
            st->readPos = st->storage + c.read;
            st->dataEnd = st->storage + c.data_end;
        });
        EXPECT_EQ(board.run(), BoardEnd::idle);
        EXPECT_EQ(k.debug_log_lines(), c.lines) << c.name;
    }
}

TEST(OseService, DirectoryLookups) {
    HarnessOptions o;
    // Without room for a ring the kernel does not register new_dbgprintf, so its lookup below
    // gives 0, the handle for not found.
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
            // peer_svc has a single function, so index 1 is out of range.
            EXPECT_EQ(biosCall(h, 1, &v), -1);
            EXPECT_EQ(biosCall(999, 0, &v), -1);
        },
        o);
    EXPECT_TRUE(r.body_finished);
}

}  // namespace
}  // namespace ose
