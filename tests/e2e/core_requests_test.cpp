// Further VUDE requests, pool-type definitions, the core's dispatch rows and
// heap scaling, each on a board of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "loadmod/src/core/am_handlers.h"
#include "loadmod/src/core/definitions.h"
#include "loadmod/src/core/process_control.h"
#include "loadmod/src/core/scaling.h"
#include "loadmod/src/core/vude_requests.h"
#include "loadmod/src/memory/allocator.h"
#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "peers/ose_mms/ose_mms.h"
#include "peers/plat_proc/plat_proc.h"
#include "tests/e2e/lm_board.h"
#include "utils/src/messaging/dispatch.h"

namespace {

using e2e::find;
using e2e::LmBoard;
using e2e::shell_mode;
using e2e::wait_for;

// Each request here is answered under its own number plus one, which is the number `e2e::request`
// waits for. It gives null after 10 s, so each answer is checked before it is read, and the tester
// frees it.
TEST(CoreRequests, VersionAndKillOfAnUnknownAddressee) {
    LmBoard b(shell_mode());
    ASSERT_TRUE(b.drive([&] {
        ASSERT_NE(wait_for("modpak:255.0"), 0u);
        const ose::PROCESS vude = find("vude");
        ose::SIGNAL* v = e2e::request(vude, ose::alloc(16, kVersionSig), kVersionSig + 1);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(reinterpret_cast<VudeRequestHeader*>(v)->w12, kSignalVersion);
        ose::free_buf(&v);
        // Addressed to VUDE itself, which is no instance: refused.
        ose::SIGNAL* k = ose::alloc(16, kKillSig);
        // The first 4 bytes hold the signal number set by `alloc`, so clearing starts behind them:
        // 4 + 12 covers all 16 bytes.
        std::memset(reinterpret_cast<char*>(k) + 4, 0, 12);
        k = e2e::request(vude, k, kKillSig + 1);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(reinterpret_cast<VudeRequestHeader*>(k)->status, 1u);
        ose::free_buf(&k);
        // The refusal must also leave the running tool instance alone.
        EXPECT_NE(find("modpak:255.0"), 0u);
    }));
}

// A pool-type definition: malloc is served from signal buffers.
bool pool_malloc_ok = false;
// The result goes into a global because the entry runs as a process of its own. The closing
// receive waits for a number this test never sends, which keeps the instance alive while the
// tester inspects its environment.
void pool_entry(int, char**) {
    void* p = lm::malloc(100);
    pool_malloc_ok = p != nullptr;
    lm::free(p);
    static const ose::SIGSELECT none[] = {1, 0xFFFF};
    ose::receive(none);
}
const std::uint32_t kPoolBufs[] = {32, 256, 1024, 0};
PocDef pool_rec{"pooly", "1.0",  kPoolProcType, pool_entry, 8192, 20,     {},
                0,       0x4000, kPoolBufs,     0x10000,    0,    nullptr};

TEST(CoreRequests, PoolTypeInstanceHasNoBlockHeap) {
    host::LoadOptions lo = shell_mode();
    // The record's address is written into its LMPOC key as a number, so the record has to stay in
    // place as long as the board runs.
    e2e::add_pocs(lo, {{"pooly", &pool_rec}});
    LmBoard b(lo);
    ASSERT_TRUE(b.drive([&] {
        const ose::PROCESS p = wait_for("pooly:255.0");
        ASSERT_NE(p, 0u);
        // The name can be found before the entry function has run; the delay gives it time to
        // reach its malloc.
        ose::delay(100);
        // The instance's environment shows how it was set up: "H" is the text "0" when there is no
        // block heap, while "A" still holds a nonzero client address. The string from `get_env` is
        // given back with `free_env`.
        char* h = ose::get_env(ose::get_bid(p), "H");
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(h, "0");
        ose::free_env(&h);
        ose::OSADDRESS client = 0;
        EXPECT_TRUE(ose::get_envp(p, "A", &client));
        EXPECT_NE(client, 0u);
    }));
    EXPECT_TRUE(pool_malloc_ok);
}

// Each run of a restarted pool-type instance counts a malloc that worked.
int pool_runs_served = 0;
// Counts runs instead of setting a flag, so that a success left over from the first run can't pass
// for one in the second.
void pool_restart_entry(int, char**) {
    void* p = lm::malloc(100);
    if (p != nullptr) ++pool_runs_served;
    lm::free(p);
    static const ose::SIGSELECT none[] = {1, 0xFFFF};
    ose::receive(none);
}
PocDef pool_restart_rec{"poolr", "1.0", kPoolProcType, pool_restart_entry, 8192,    20,
                        {},      0,     0x4000,        kPoolBufs,          0x10000, 0,
                        nullptr};

TEST(CoreRequests, RestartedPoolTypeInstanceKeepsItsPoolAllocator) {
    host::LoadOptions lo = shell_mode();
    e2e::add_pocs(lo, {{"poolr", &pool_restart_rec}});
    LmBoard b(lo);
    ASSERT_TRUE(b.drive([&] {
        const ose::PROCESS first = wait_for("poolr:255.0");
        ASSERT_NE(first, 0u);
        ose::delay(100);
        // Exactly one served run before the kill means that a count of 2 later can only come from
        // the restarted instance.
        ASSERT_EQ(pool_runs_served, 1);
        // Started stand-alone, so it comes back when it ends.
        ose::kill_proc(first);
        ose::PROCESS again = 0;
        // Polls for up to 100 * 50 ms = 5 s. A hunt may still find the old process at first, so
        // finding `first` again counts as not restarted yet.
        for (int i = 0; i < 100 && (again == 0 || again == first); ++i) {
            ose::delay(50);
            again = find("poolr:255.0");
        }
        ASSERT_NE(again, 0u);
        ASSERT_NE(again, first);
        ose::delay(100);
        EXPECT_EQ(pool_runs_served, 2);
        // Served by the instance's own client, which VUDE releases at its end.
        auto it = vudeProcessList.find(again);
        ASSERT_NE(it, vudeProcessList.end());
        ASSERT_NE(it->second->client, nullptr);
        // The client has to use the pool allocator stored in the same instance record, and the "A"
        // pointer in the new process must lead to that very client.
        EXPECT_EQ(it->second->client->allocator, it->second->pool_allocator);
        ose::OSADDRESS client = 0;
        EXPECT_TRUE(ose::get_envp(again, "A", &client));
        EXPECT_EQ(client, reinterpret_cast<ose::OSADDRESS>(it->second->client));
    }));
}

TEST(CoreRequests, DefaultHandlersAnswer270) {
    LmBoard b(shell_mode());
    ASSERT_TRUE(b.drive([&] {
        init_system_zep_heap();
        void* d = nullptr;
        ASSERT_EQ(dispatch_Init(&d), 0);
        am_registerDefaultHandlers(d);
        ose::SIGNAL* s = ose::alloc(16, kAmPingSig);
        // The tester sends the ping to itself so that it is also the sender, and the handler's
        // answer lands in its own queue.
        ose::send(&s, ose::current_process());
        static const ose::SIGSELECT any[] = {1, kAmPingSig};
        s = ose::receive(any);
        unsigned char taken = 0;
        EXPECT_EQ(dispatch_DispatchSignal(d, s, &taken), 0);
        EXPECT_EQ(taken, 1);
        static const ose::SIGSELECT answer[] = {1, kAmPingSig + 1};
        ose::SIGNAL* a = ose::receive_w_tmo(1000, answer);
        ASSERT_NE(a, nullptr);
        ose::free_buf(&a);
        // No handler takes number 999: the call returns false and leaves the signal with the
        // caller, who still has to free it.
        ose::SIGNAL* other = ose::alloc(8, 999);
        EXPECT_FALSE(am_handle_signal(&other));
        ose::free_buf(&other);
    }));
}

// Scaling depends on the board type platProc reports.
struct ScaleCase {
    std::uint32_t board_type;
    const char* poc;
    int scale;  // -1: no row
};
class Scaling : public ::testing::TestWithParam<ScaleCase> {};

// Runs on a bare kernel with just the peers that the lookup needs, not on a full `LmBoard`, so
// that the board type can differ from case to case.
TEST_P(Scaling, FirstApplyingRowWins) {
    const ScaleCase c = GetParam();
    ose::HarnessOptions o;
    o.setup = [&](ose::Kernel& k) {
        peers::start_ose_mms(k);
        // Provides "SystemName" in its block's environment and then blocks, so the process stays
        // alive during the test.
        k.spawn("main", [] {
            ose::set_env(ose::get_bid(ose::current_process()), "SystemName", "sys_1");
            static const ose::SIGSELECT none[] = {1, 0xFFFF};
            ose::receive(none);
        });
        peers::PlatBoard pb;
        pb.board_type = c.board_type;
        peers::start_plat_proc(k, pb);
    };
    const auto r = ose::run_process(
        [&] {
            init_system_zep_heap();  // the platform record comes from the heap
            const ScaleInfo* row = find_scale_info(c.poc);
            if (c.scale < 0) {
                EXPECT_EQ(row, nullptr);
            } else {
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(row->scale, c.scale);
            }
            // A POC of that name scales its record's heap word, top bit cleared.
            PocDef rec{c.poc, "1.0", 0,       nullptr,     4096, 20,     {},
                       0,     0,     nullptr, 0x80004000u, 0,    nullptr};
            rec.heap_size = 0x80000000u | 262144u;
            // The offset is chosen so that the link-time number 1000 in the LMPOC value relocates
            // exactly to `rec`: 1000 + (&rec - 1000).
            vude_relocation_offset = reinterpret_cast<std::uintptr_t>(&rec) - 1000;
            const std::string value = std::string("1000 ") + c.poc + " 1.0 262144";
            ose::set_env(ose::get_bid(ose::current_process()), "LMPOC_scaled", value.c_str());
            POC poc("LMPOC_scaled");
            ASSERT_EQ(poc.def, &rec);
            // Constructing the POC clears the top bit in the record itself, leaving 262144 there;
            // scaling then applies only to the POC's own copy.
            EXPECT_EQ(rec.heap_size, 262144u);
            // Scales are in 256ths: 16 gives 262144 * 16 / 256 = 16384, and 64 gives 65536.
            // Without a row the factor is 256, which keeps the full size.
            EXPECT_EQ(poc.heap_size,
                      262144u * static_cast<unsigned>(c.scale < 0 ? 256 : c.scale) / 256);
            // The pool word is treated differently from the heap word: the POC gets 0x4000 without
            // the top bit, but the record keeps its 0x80004000.
            EXPECT_EQ(poc.pool_size, 0x4000u);
            EXPECT_EQ(rec.pool_size, 0x80004000u);
        },
        o);
    EXPECT_TRUE(r.body_finished);
}

// "VARIzovov" appears with both board types because its row applies to type 3 only, whereas
// "evtMgr" scales the same on both.
INSTANTIATE_TEST_SUITE_P(Rows, Scaling,
                         ::testing::Values(ScaleCase{2, "evtMgr", 16}, ScaleCase{3, "evtMgr", 16},
                                           ScaleCase{3, "VARIzovov", 16},
                                           ScaleCase{2, "VARIzovov", -1}, ScaleCase{3, "OSM", 64},
                                           ScaleCase{2, "modpak", -1}),
                         [](const ::testing::TestParamInfo<ScaleCase>& info) {
                             // Joins both parameters, as in "BoardType2_evtMgr", because a POC
                             // name alone would occur twice and test names must be unique.
                             return "BoardType" + std::to_string(info.param.board_type) + "_" +
                                    info.param.poc;
                         });

// Index 7 is the end mark, so seven rows come before it; a change in the number of rows has to be
// followed here.
TEST(Scaling, EndRowIsMarkedBeforeAnyPoc) {
    EXPECT_EQ(vude_heap_scale_list[7].poc_name, LIST_END);
}

}  // namespace
