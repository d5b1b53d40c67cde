/*
 * Runs region code inside a test board and checks it from the manager's side, by looking up base
 * addresses in its table of regions. The cases cover page rounding and the byte limit, refusal by
 * the manager, the order and refill of instance slots, and pool-backed regions that wait for
 * ticks. Bodies that make regions call pre_init first, because the lists and the total are static.
 * The body_finished checks catch a body that did not run to its end.
 */
#include "loadmod/src/memory/mms_region.h"

#include <gtest/gtest.h>

#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/heap_testing.h"
#include "loadmod/src/memory/nalloc.h"

namespace {

bool listed(const heaptest::Board& b, const void* base) {
    return b.mms->regions().count(reinterpret_cast<std::uintptr_t>(base)) != 0;
}

TEST(MMSRegion, SizesArePagesAndTheLimitRefusesWithoutAsking) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        MMSRegion::pre_init();
        MMSRegion::post_init();
        const std::size_t start = MMSRegion::total_allocated_;
        auto* one = new MMSRegion("one", 1, false);
        ASSERT_NE(one->base, nullptr);
        EXPECT_EQ(one->size, 4096u);
        EXPECT_EQ(MMSRegion::total_allocated_ - start, 4096u);
        EXPECT_EQ(b.mms->regions().at(reinterpret_cast<std::uintptr_t>(one->base)).name, "one");
        void* base = one->base;
        delete one;
        EXPECT_FALSE(listed(b, base));
        EXPECT_EQ(MMSRegion::total_allocated_, start);

        // With start at 0 this asks for 0x3FFF000 bytes, leaving room for exactly one more page;
        // last takes it and brings the total to 0x4000000.
        auto* big = new MMSRegion("big", 0x4000000 - 4096 - start, false);
        auto* last = new MMSRegion("last", 4096, false);
        ASSERT_NE(big->base, nullptr);
        ASSERT_NE(last->base, nullptr);
        EXPECT_EQ(MMSRegion::total_allocated_, 0x4000000u);  // 64 MiB held
        // An unchanged request count shows that the constructor gave up on the limit before
        // sending anything.
        const unsigned asked = b.mms->requests();
        auto* refused = new MMSRegion("refused", 4096, false);
        EXPECT_EQ(refused->base, nullptr);
        EXPECT_EQ(b.mms->requests(), asked);
        delete refused;
        delete last;
        delete big;

        // Here the manager itself refuses, after the limit check has passed. The total must not
        // move, since it is raised only once a base is in hand.
        b.mms->set_refuse(true);
        auto* no = new MMSRegion("no", 4096, false);
        EXPECT_EQ(no->base, nullptr);
        EXPECT_EQ(MMSRegion::total_allocated_, start);
        delete no;
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(MMSRegion, NoPageForInstancesGivesNoRegion) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        // Refusing before pre_init leaves the free list empty, so the new below asks for a page,
        // fails and yields null without running the constructor.
        b.mms->set_refuse(true);
        MMSRegion::pre_init();
        EXPECT_TRUE(heaptest::log_has(b.kernel, "VUDE_MMS: Cannot allocate memory for MMSRegions"));
        EXPECT_EQ(new MMSRegion("x", 4096, false), nullptr);
        VudeHeap heap;
        EXPECT_EQ(vude_extend_heap_local(ose::current_process(), 4096, &heap), 1);
        // The next new finds the list still empty and stokes it again, so one failed page does not
        // end region creation.
        b.mms->set_refuse(false);
        auto* later = new MMSRegion("later", 4096, false);
        ASSERT_NE(later, nullptr);
        EXPECT_NE(later->base, nullptr);
        delete later;
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(MMSRegion, InstancesComeFromPagesLowestFirst) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        MMSRegion::pre_init();
        std::vector<MMSRegion*> made;
        // 128 instances per page on a 64-bit host: the 129th comes from a
        // second page.
        const int per_page = static_cast<int>(MMSRegion::kPageSize / sizeof(MMSRegion));
        // Two more than a page holds: pre_init supplied the first page, and the next is fetched
        // when the list runs out.
        for (int i = 0; i < per_page + 2; ++i) made.push_back(new MMSRegion("x", 4096, false));
        EXPECT_EQ(reinterpret_cast<char*>(made[1]) - reinterpret_cast<char*>(made[0]),
                  static_cast<std::ptrdiff_t>(sizeof(MMSRegion)));
        int pages = 0;
        for (const auto& [addr, reg] : b.mms->regions())
            pages += reg.name.rfind("VUDE:MMSRegion-", 0) == 0;
        EXPECT_EQ(pages, 2);
        for (MMSRegion* m : made) delete m;
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

// Two regions backing the pools of blocks "a" and "b", freed while the pools
// still exist.
struct PoolRegions {
    MMSRegion* regions[2];
    ose::PROCESS blocks[2];
    void* bases[2];

    void make() {
        MMSRegion::pre_init();
        MMSRegion::post_init();
        // Ticks are addressed to the heap server, so the test body takes that role to receive
        // them.
        vude_set_heap_server(ose::current_process());
        const ose::OSADDRESS sizes[] = {1, 64};
        const ose::OSADDRESS stacks[] = {1, 1024};
        for (int i = 0; i < 2; ++i) {
            regions[i] = new MMSRegion(i == 0 ? "pool.a" : "pool.b", 16384, true);
            ASSERT_NE(regions[i]->base, nullptr);
            bases[i] = regions[i]->base;
            blocks[i] = ose::create_block(i == 0 ? "a" : "b", 0, false, 0, false);
            regions[i]->pool_id =
                ose::create_pool(blocks[i], regions[i]->base, regions[i]->size, sizes, stacks);
            ASSERT_NE(regions[i]->pool_id, 0u);
        }
        // The first call requests the tick and the second finds one on its way, so both regions
        // share it. The pending list then starts with regions[1].
        MMSRegion::free(regions[0]);
        MMSRegion::free(regions[1]);
    }
};

// The first element is the count of signal numbers that follow.
const ose::SIGSELECT kTick[] = {1, kRegionTickSig};

void take_tick() {
    ose::SIGNAL* sig = ose::receive(kTick);
    ASSERT_TRUE(vude_handle_heap_signal(&sig));
    ose::free_buf(&sig);
}

TEST(MMSRegion, PoolRegionsStayPendingWhileTheirPoolsExist) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        const ose::OSTICK t0 = ose::get_ticks();
        PoolRegions p;
        p.make();
        EXPECT_TRUE(listed(b, p.bases[0]) && listed(b, p.bases[1]));
        for (int round = 1; round <= 3; ++round) {
            take_tick();
            // Each pass requests the next tick because both pools remain, so round 3 ends 3000
            // ticks after t0.
            EXPECT_EQ(ose::get_ticks() - t0, 1000u * round);  // once a second
            EXPECT_TRUE(listed(b, p.bases[0]) && listed(b, p.bases[1]));
        }
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(MMSRegion, APoolRegionIsFreedOnTheTickAfterItsPoolHasGone) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        PoolRegions p;
        p.make();
        // regions[1] was deferred last and heads the pending list, so the tick has to unlink the
        // first entry and keep the one behind it.
        ose::kill_proc(p.blocks[1]);
        ASSERT_FALSE(ose::pool_exists(p.regions[1]->pool_id));  // the kernel drops it
        take_tick();
        EXPECT_TRUE(listed(b, p.bases[0]));
        EXPECT_FALSE(listed(b, p.bases[1]));
        take_tick();  // the first is still pending
        EXPECT_TRUE(listed(b, p.bases[0]));
        ose::kill_proc(p.blocks[0]);
        take_tick();
        EXPECT_FALSE(listed(b, p.bases[0]));
        // An emptied list requests no further tick, so a wait of five tick periods ends without a
        // signal.
        EXPECT_EQ(ose::receive_w_tmo(5000, kTick), nullptr);  // nothing left to wait for
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

// A tick that could not be asked for (no signal to be had) is asked for by
// the next deferral, so that the pending regions are not stranded.
TEST(MMSRegion, ATickThatCouldNotBeAskedForIsAskedForLater) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        MMSRegion::pre_init();
        MMSRegion::post_init();
        vude_set_heap_server(ose::current_process());
        const ose::OSADDRESS sizes[] = {1, 64};
        const ose::OSADDRESS stacks[] = {1, 1024};
        MMSRegion* regions[2];
        void* bases[2];
        for (int i = 0; i < 2; ++i) {
            regions[i] = new MMSRegion(i == 0 ? "pool.a" : "pool.b", 16384, true);
            ASSERT_NE(regions[i]->base, nullptr);
            bases[i] = regions[i]->base;
            const ose::PROCESS blk = ose::create_block(i == 0 ? "a" : "b", 0, false, 0, false);
            regions[i]->pool_id =
                ose::create_pool(blk, regions[i]->base, regions[i]->size, sizes, stacks);
            ASSERT_NE(regions[i]->pool_id, 0u);
            // The pools are gone before the regions are freed, but pool_id stays non-zero, so free
            // still defers them.
            ose::kill_proc(blk);
        }
        nalloc_reserve(0x7FFFFFFF);  // the caller's pool gives no signal now
        // request_tick gets no signal here and leaves tick_requested false, yet the region is
        // already on the pending list.
        MMSRegion::free(regions[0]);
        nalloc_reserve(0);
        MMSRegion::free(regions[1]);
        ose::SIGNAL* tick = ose::receive_w_tmo(5000, kTick);
        ASSERT_NE(tick, nullptr);
        ASSERT_TRUE(vude_handle_heap_signal(&tick));
        ose::free_buf(&tick);
        EXPECT_FALSE(listed(b, bases[0]));
        EXPECT_FALSE(listed(b, bases[1]));
    });
    EXPECT_TRUE(r.body_finished) << r.err;
}

TEST(MMSRegion, ARegionWithoutPoolIsFreedAtOnceAndAMissingManagerGivesNone) {
    heaptest::Board b;
    auto r = heaptest::run(b, [&] {
        MMSRegion::pre_init();
        auto* plain = new MMSRegion("plain", 8192, false);
        void* base = plain->base;
        ASSERT_NE(base, nullptr);
        MMSRegion::free(plain);
        EXPECT_FALSE(listed(b, base));
    });
    EXPECT_TRUE(r.body_finished) << r.err;

    // No board is set up here, so there is no manager to hunt. The non-null start value shows that
    // the out pointer is set to null even on failure.
    auto r2 = ose::run_process([] {
        void* where = reinterpret_cast<void*>(1);
        EXPECT_NE(mms_allocate_region(0xFFFFFFFF, 4096, nullptr, false, "x", 2, &where), 0u);
        EXPECT_EQ(where, nullptr);
    });
    EXPECT_TRUE(r2.body_finished) << r2.err;
}

}  // namespace
