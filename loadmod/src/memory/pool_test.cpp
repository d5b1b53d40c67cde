/*
 * Runs nalloc and the pool allocator inside processes of a test kernel and checks what they leave
 * behind. Where a second process does the work, it sets flags or counters that are checked once it
 * is done, because a process that ended early would otherwise skip its checks unnoticed. The
 * secure-block test looks at the raw buffer after the free, while the last test needs no process
 * and calls round_in_pool on a table built by hand.
 */
#include "loadmod/src/memory/pool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/heap_testing.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "loadmod/src/memory/nalloc.h"

namespace {

TEST(Nalloc, GivesANumberedBufferOfTheAskedSize) {
    auto r = ose::run_process([] {
        ose::SIGNAL* sig = nalloc(16, 512);
        ASSERT_NE(sig, nullptr);
        EXPECT_EQ(sig->sig_no, 512u);
        EXPECT_EQ(ose::sigsize(&sig), 16u);
        ose::free_buf(&sig);
        nalloc_reserve(96);
        ose::OSADDRESS v = 0;
        EXPECT_TRUE(ose::get_envp(ose::current_process(), "ZEPALLOC_RESERVE", &v));
        EXPECT_EQ(v, 96u);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(Nalloc, ExhaustedPoolGivesNullAndTheCallerLivesOn) {
    alignas(4096) static unsigned char memory[16384];
    int got = 0;
    bool survived = false;
    auto r = ose::run_process([&] {
        ose::PROCESS bid = ose::create_block("tiny", 0, false, 0, false);
        const ose::OSADDRESS sizes[] = {1, 64};
        const ose::OSADDRESS stacks[] = {1, 1024};
        ASSERT_NE(ose::create_pool(bid, memory, sizeof memory, sizes, stacks), 0u);
        ose::PROCESS w = ose::create_process_fn(
            "filler",
            [&] {
                // Nothing is freed inside the loop, so the buffers pile up until nalloc returns
                // null, which is what ends the loop.
                std::vector<ose::SIGNAL*> held;
                while (ose::SIGNAL* s = nalloc(48, 7)) held.push_back(s);
                got = static_cast<int>(held.size());
                for (ose::SIGNAL* s : held) ose::free_buf(&s);
                // Reached only if the failed request returned to the caller instead of ending the
                // process.
                survived = true;
            },
            16, bid);
        // Attached before it starts, so that the end of the filler sends the signal the receive
        // below waits for; got and survived are final by then.
        ose::attach(nullptr, w);
        ose::start(w);
        const ose::SIGSELECT sel[] = {1, ose::OS_ATTACH_SIG};
        ose::SIGNAL* end = ose::receive(sel);
        ose::free_buf(&end);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
    EXPECT_TRUE(survived);
    EXPECT_GT(got, 10);
}

TEST(VudePool, PoolTypeProcessAllocatesFromSignalsAndSecureBlocksAreScribbled) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        heaptest::become_vude();
        bool checked = false;
        heaptest::start_worker(
            "pooled",
            [&] {
                ose::OS_pcb* pcb = ose::get_pcb(ose::current_process());
                ASSERT_EQ(pcb->type, ose::OS_INT_PROC);
                auto* rec = reinterpret_cast<ose::SIGNAL*>(pcb);
                ose::free_buf(&rec);

                auto* p = static_cast<char*>(lm::malloc(100));
                ASSERT_NE(p, nullptr);
                MemoryClient* mc = getmc();
                ASSERT_EQ(mc->allocator->magic, Allocator::kPoolMagic);
                ose::SIGNAL* buf = pool_buffer_of(p);
                EXPECT_EQ(buf->sig_no, kPoolBlockSig);
                std::memset(p, 'x', 100);
                lm::free(p);
                EXPECT_EQ(mc->bytes_owned, 0u);

                auto* s = static_cast<char*>(vude_malloc_secure_pool(200));
                ASSERT_NE(s, nullptr);
                buf = pool_buffer_of(s);
                EXPECT_EQ(buf->sig_no, kSecurePoolBlockSig);
                std::memset(s, 's', 200);
                // The size has to be read before the free, as the loop below needs it when the
                // buffer is no longer owned.
                ose::SIGNAL* view = buf;
                const std::size_t bytes = ose::sigsize(&view);
                lm::free(s);
                // The pool keeps the buffer's memory: its whole user area is '*'.
                const auto* raw = reinterpret_cast<const unsigned char*>(buf);
                // Starts at 8 because free leaves the signal number and the cleared word alone.
                for (std::size_t i = 8; i < bytes; ++i) ASSERT_EQ(raw[i], '*') << i;
                checked = true;
            },
            16, ose::OS_INT_PROC);
        heaptest::serve_heap(1);
        // A failed ASSERT only leaves the worker's lambda, so this flag shows that the worker got
        // to its end.
        EXPECT_TRUE(checked);
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(VudePool, RoundInPoolPicksTheFirstLargerSize) {
    ose::OS_poolcb cb{};
    cb.sig_size_count = 3;
    cb.sig_sizes[0] = 32;
    cb.sig_sizes[1] = 256;
    cb.sig_sizes[2] = 1024;
    struct Case {
        ose::OSADDRESS size, want;
    } cases[] = {{0, 32}, {31, 32}, {32, 256}, {1000, 1024}, {1024, 0}, {5000, 0}};
    // An exact match moves on to the next entry, so 32 gives 256, and 1024, the largest, gives 0.
    for (const Case& c : cases) EXPECT_EQ(round_in_pool(&cb, c.size), c.want) << c.size;
    EXPECT_EQ(heap_shared_mode(7), 7);
}

}  // namespace
