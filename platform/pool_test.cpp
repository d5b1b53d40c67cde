/*
 * Exercises pools through the calls a process makes: exhaustion, size classes, the buffer walk,
 * misuse and the removal of a killed block's pool. Test bodies run inside run_process, whose
 * result tells whether the body finished and which errors were reported, so a test can provoke a
 * fatal kernel error and examine it from outside. Tests that need known pool contents create a
 * small pool for a block and start a process in that block, because alloc draws on the pool of the
 * caller's block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/kernel.h"

namespace ose {
namespace {

// A block with its own small pool: classes 16 and 64 bytes.
struct SmallPool {
    // Aligned to 16 so that make_pool skips nothing and all 1024 bytes count. The pool lives in
    // this array, so the tests declare the struct outside run_process to keep it alive throughout.
    alignas(16) unsigned char mem[1024];
    PROCESS bid = 0;
    OSPOOLID pool = 0;
    // Call it from inside run_process, since create_pool needs a calling process.
    void make() {
        bid = create_block("small", 0, false, 0, false);
        // The leading 2 is the count, not a size.
        static const OSADDRESS sizes[] = {2, 16, 64};
        pool = create_pool(bid, mem, sizeof mem, sizes, nullptr);
    }
};

TEST(OsePool, AllocOnExhaustedPoolEndsTheCaller) {
    SmallPool sp;
    int got = 0;
    auto r = run_process([&] {
        sp.make();
        ASSERT_NE(sp.pool, 0u);
        PROCESS p = create_process_fn(
            "eater",
            [&] {
                // The loop has no exit of its own; only the kernel error on the failing alloc ends
                // it.
                for (;;) {
                    SIGNAL* s = alloc(64, 1);
                    ASSERT_NE(s, nullptr);
                    ++got;
                }
            },
            5, sp.bid);
        start(p);
        // Checked straight after start, so it relies on the new process having run to its end by
        // then.
        EXPECT_EQ(get_ptype(p), OS_ZOOMBIE);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_GT(got, 0);
    // Sixteen buffers would fit if they were bare data; headers and end marks must make it fewer.
    EXPECT_LT(got, 1024 / 64);
    ASSERT_EQ(r.error_reports.size(), 1u);
    EXPECT_NE(r.error_reports[0].find("error 0x20"), std::string::npos) << r.error_reports[0];
}

TEST(OsePool, ServiceAnswersNoneAndHonoursReserve) {
    SmallPool sp;
    auto r = run_process([&] {
        sp.make();
        BiosHandle h = biosList("zep_pool_info");
        ASSERT_NE(h, 0u);
        PROCESS p = create_process_fn(
            "svc",
            [&] {
                auto ask = [&](OSBUFSIZE size) {
                    PoolInfoRequest req;
                    req.pid = current_process();
                    req.size = size;
                    EXPECT_EQ(biosCall(h, 0, &req), 0);
                    return req.allocated != 0 ? req.buffer : nullptr;
                };
                std::vector<SIGNAL*> held;
                while (SIGNAL* s = ask(64)) held.push_back(s);
                EXPECT_FALSE(held.empty());
                // No 16-byte buffer has been freed yet, so one could only come from the uncarved
                // tail, which has to be too short. Changing the pool size can upset this.
                EXPECT_EQ(ask(16), nullptr);  // nothing left for any class
                for (SIGNAL*& s : held) free_buf(&s);
                // With a reserve the size of the pool nothing is handed out.
                // Freed buffers stay with their class.
                EXPECT_TRUE(set_envp(0, "ZEPALLOC_RESERVE", 1024));
                EXPECT_EQ(ask(64), nullptr);
                EXPECT_TRUE(set_envp(0, "ZEPALLOC_RESERVE", 0));
                // Fits class 64 and so can reuse a buffer freed above, while the reported size
                // stays the 50 that was asked for.
                SIGNAL* s = ask(50);
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(sigsize(&s), 50u);
                free_buf(&s);
            },
            5, sp.bid);
        start(p);
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

TEST(OsePool, SetSigsizeStaysWithinSizeClass) {
    run_process([] {
        SIGNAL* s = alloc(20, 3);  // system class 32
        EXPECT_TRUE(set_sigsize(&s, 32));
        EXPECT_EQ(sigsize(&s), 32u);
        // A refused size must leave the old one in place, which the sigsize check after the two
        // refusals confirms.
        EXPECT_FALSE(set_sigsize(&s, 33));
        EXPECT_FALSE(set_sigsize(&s, 0));
        EXPECT_EQ(sigsize(&s), 32u);
        EXPECT_TRUE(set_sigsize(&s, 4));
        free_buf(&s);
    });
}

TEST(OsePool, SigInfoWalkAndEndMark) {
    SmallPool sp;
    run_process([&] {
        sp.make();
        PROCESS p = create_process_fn(
            "walker",
            [&] {
                SIGNAL* a = alloc(10, 0x11);
                SIGNAL* b = alloc(40, 0x22);
                SIGNAL* c = alloc(12, 0x33);
                // A freed buffer keeps its index entry and its data, so the walk still finds it,
                // with number 0x33 and an intact mark.
                free_buf(&c);
                // The request was for 40 bytes in a 64-byte class, so these two bytes hit the end
                // mark and stay clear of the next buffer's header.
                std::memset(reinterpret_cast<char*>(b) + 40, 0, 2);  // overrun
                OS_sig_info info{};
                // Passing the pool id as the address starts the walk: the result is 5, but next
                // holds the first buffer.
                EXPECT_EQ(get_sig_info(&info, sp.pool, sp.pool), 5u);
                std::vector<std::uint32_t> results;
                std::vector<SIGSELECT> numbers;
                for (OSADDRESS at = info.next; at != 0; at = info.next) {
                    results.push_back(get_sig_info(&info, sp.pool, at));
                    numbers.push_back(info.sig_no);
                }
                EXPECT_EQ(results, (std::vector<std::uint32_t>{1, 2, 1}));
                EXPECT_EQ(numbers, (std::vector<SIGSELECT>{0x11, 0x22, 0x33}));
                // Two bytes into a buffer is inside the pool but starts nothing, hence 4; the
                // local variable below is in no pool, hence 5.
                EXPECT_EQ(get_sig_info(&info, sp.pool, reinterpret_cast<OSADDRESS>(a) + 2), 4u);
                int local = 0;
                EXPECT_EQ(get_sig_info(&info, sp.pool, reinterpret_cast<OSADDRESS>(&local)), 5u);
                EXPECT_EQ(get_sig_info(&info, sp.pool, reinterpret_cast<OSADDRESS>(a)), 1u);
                EXPECT_EQ(info.owner, current_process());
                EXPECT_EQ(info.sig_size, 10u);
                EXPECT_EQ(info.size_in_pool, 16u);
                // The record comes from the system pool, so it takes nothing from the pool under
                // test, but it still has to be freed.
                OS_poolcb* cb = get_poolcb(sp.pool);
                ASSERT_NE(cb, nullptr);
                EXPECT_EQ(cb->sig_size_count, 2u);
                EXPECT_EQ(cb->sig_sizes[1], 64u);
                SIGNAL* rec = reinterpret_cast<SIGNAL*>(cb);
                free_buf(&rec);
                char copy[4];
                EXPECT_TRUE(get_mem(0, reinterpret_cast<OSADDRESS>(a), copy, 4));
                EXPECT_FALSE(get_mem(0, reinterpret_cast<OSADDRESS>(&local), copy, 4));
                // The overrun buffer is left alone on purpose: freeing it would be an end mark
                // error and end the process.
                free_buf(&a);
            },
            5, sp.bid);
        start(p);
    });
}

// Misuse of buffers: each is a kernel error that ends the caller.
TEST(OsePool, OwnershipViolationsAreKernelErrors) {
    struct Case {
        const char* name;
        void (*misuse)();
        OSERRCODE code;
    };
    static const Case cases[] = {
        {"free twice",
         [] {
             SIGNAL* s = alloc(8, 1);
             // The second copy keeps the address for the repeated call, whatever free_buf does to
             // s.
             SIGNAL* t = s;
             free_buf(&s);
             free_buf(&t);
         },
         OSE_ENOT_SIG_OWNER},
        {"send twice",
         [] {
             SIGNAL* s = alloc(8, 1);
             SIGNAL* t = s;
             send(&s, current_process());
             send(&t, current_process());
         },
         OSE_ENOT_SIG_OWNER},
        {"not a buffer",
         [] {
             static char fake[64];
             // An address that belongs to no pool, so it must be rejected without a header being
             // read in front of it.
             SIGNAL* s = reinterpret_cast<SIGNAL*>(fake + 16);
             free_buf(&s);
         },
         OSE_EBAD_BUFFER},
        {"null",
         [] {
             SIGNAL* s = nullptr;
             send(&s, current_process());
         },
         OSE_EUSED_NIL_POINTER},
        {"overrun",
         [] {
             SIGNAL* s = alloc(8, 1);
             // Index 8 is the first byte past the request and so the first byte of the end mark.
             reinterpret_cast<char*>(s)[8] = 0;
             free_buf(&s);
         },
         OSE_EEND_MARK},
        {"restore of a freed buffer",
         [] {
             SIGNAL* s = alloc(8, 1);
             SIGNAL* t = s;
             free_buf(&s);
             restore(t);
         },
         OSE_ENOT_SIG_OWNER},
        {"size 0", [] { alloc(0, 1); }, OSE_EBAD_BUFSIZE},
        {"too big", [] { alloc(1u << 30, 1); }, OSE_EBAD_BUFSIZE},
        {"illegal pid",
         [] {
             SIGNAL* s = alloc(8, 1);
             send(&s, 0x7ffffff0);
         },
         OSE_EILLEGAL_PROCESS_ID},
        {"long name",
         [] {
             create_process_fn(
                 std::string(64, 'n'), [] {}, 5);
         },
         OSE_ENAME_TOO_LONG},
    };
    for (const Case& c : cases) {
        bool after = false;
        // Each case gets its own run because the misuse ends the calling process; after stays
        // false only if the call did not return.
        auto r = run_process([&] {
            c.misuse();
            after = true;
        });
        EXPECT_FALSE(after) << c.name;
        ASSERT_EQ(r.error_reports.size(), 1u) << c.name;
        char code[16];
        // The comma closes the number, so that a code such as 0x2 cannot match a report of 0x20.
        std::snprintf(code, sizeof code, "error 0x%x,", c.code);
        EXPECT_NE(r.error_reports[0].find(code), std::string::npos)
            << c.name << ": " << r.error_reports[0];
    }
}

}  // namespace
}  // namespace ose

namespace ose {
namespace {

TEST(OsePool, KilledBlockLosesItsPoolOnceNoBufferIsInUse) {
    SmallPool sp;
    auto r = run_process([&] {
        sp.make();
        PROCESS me = current_process();
        PROCESS p = create_process_fn(
            "member",
            [me] {
                SIGNAL* s = alloc(16, 9);
                send(&s, me);
                // Keeps the member waiting, so it is still alive when its block is killed.
                receive(nullptr);
            },
            5, sp.bid);
        start(p);
        SIGNAL* s = receive(nullptr);  // a buffer of the block's pool, now ours
        kill_proc(sp.bid);
        EXPECT_EQ(get_ptype(p), OS_ZOOMBIE);
        // The block is gone, but the buffer now belongs to this live process, so in_use still
        // holds the pool.
        EXPECT_TRUE(pool_exists(sp.pool));
        EXPECT_EQ(sigsize(&s), 16u);
        free_buf(&s);
        // That was the last buffer in use, so pool_free removed the dying pool within the same
        // call.
        EXPECT_FALSE(pool_exists(sp.pool));
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_TRUE(r.error_reports.empty());
}

}  // namespace
}  // namespace ose
