// The platform-process client against the platProc peer.
#include "utils/src/platform/platform.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>

#include "loadmod/src/memory/heap_service.h"
#include "loadmod/src/memory/heap_testing.h"
#include "loadmod/src/memory/lm_malloc.h"
#include "peers/ose_mms/ose_mms.h"
#include "peers/plat_proc/plat_proc.h"
#include "platform/kernel.h"

namespace {

// Runs the platform client inside a simulated kernel and checks it against the platProc peer. A
// "main" process carries the system name in its environment, run() adds the peer when a board is
// given and then executes the test body as a process, and the peer's log shows afterwards which
// requests really arrived. Two tests build their kernels themselves, one to start platProc late
// and one to link two boards.
void board_main(const char* system_name) {
    ose::set_env(ose::get_bid(ose::current_process()), "SystemName", system_name);
    // The first element is the count, so this waits for signal 0xFFFF alone. It keeps main
    // blocked, and its environment readable, while the body runs.
    static const ose::SIGSELECT none[] = {1, 0xFFFF};
    ose::receive(none);
}

// Runs `body` with "main" carrying `system_name` and, unless `board` is
// empty, platProc answering from it.
std::shared_ptr<peers::PlatProcLog> run(const char* system_name,
                                        std::optional<peers::PlatBoard> board,
                                        std::function<void()> body) {
    // Filled in by the setup callback, and still null on return when no board was given. Tests
    // that read the log therefore assert on it first.
    std::shared_ptr<peers::PlatProcLog> log;
    ose::HarnessOptions o;
    o.setup = [&](ose::Kernel& k) {
        peers::start_ose_mms(k);
        k.spawn("main", [system_name] { board_main(system_name); });
        if (board) log = peers::start_plat_proc(k, *board).log;
    };
    const ose::HarnessResult r = ose::run_process(
        [&] {
            init_system_zep_heap();  // records come from the heap
            platInitLibrary();
            body();
        },
        o);
    // Without this check a body that got stuck would pass, since its remaining expectations would
    // never run.
    EXPECT_TRUE(r.body_finished);
    return log;
}

// Slice and processor differ from each other and from zero, so swapped bytes in an address show
// up. Fields not set here, such as the board type, keep the defaults of PlatBoard.
peers::PlatBoard board_at(int slot) {
    peers::PlatBoard b;
    b.system_name = "sys";
    b.slot = slot;
    b.slice = 1;
    b.processor = 2;
    return b;
}

// One case per test: the identity is found once per load module.
struct IdentityCase {
    const char* env;
    const char* name;
    unsigned slot;
};
class PlatIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(PlatIdentity, SystemNameAndSlotComeFromMain) {
    const IdentityCase c = GetParam();
    // No platProc is started, so name and slot can come only from main's environment.
    run(c.env, std::nullopt, [&] {
        EXPECT_STREQ(platGetLocalSystemName(), c.name);
        EXPECT_EQ(platGetLocalSlot(), c.slot);
    });
}

// The slot is what follows the last underscore, which "a_b_12" proves by keeping "a_b" as the
// name. Without a numeric ending the whole text is the name and the slot is 0.
INSTANTIATE_TEST_SUITE_P(Names, PlatIdentity,
                         ::testing::Values(IdentityCase{"sys_3", "sys", 3},
                                           IdentityCase{"plain", "plain", 0},
                                           IdentityCase{"a_b_12", "a_b", 12}),
                         [](const ::testing::TestParamInfo<IdentityCase>& info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, so other
                             // characters are replaced.
                             for (const char* p = info.param.env; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(PlatInfo, LocalRecordIsFetchedOnceAndAnswersItsFields) {
    auto log = run("sys_3", board_at(3), [] {
        EXPECT_EQ(platGetInfoForSlot(33, false), nullptr);
        EXPECT_EQ(platGetErrno(), PLAT_ESLOT_RANGE);
        PlatRecord* rec = platGetInfoForSlot(PLAT_LOCAL_SLOT, false);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(infoComplete(rec), 1);
        EXPECT_EQ(platGetInfo(), rec);
        EXPECT_EQ(platGetSlot(rec), 3u);
        EXPECT_EQ(platGetAddress(rec), 0x00030102u);
        EXPECT_STREQ(platGetSystemName(rec), "sys");
        EXPECT_EQ(platGetPlatType(rec), 2u);
        EXPECT_EQ(platGetSpdData(rec, 0, 0, 0, 7), 7);
        // Each row breaks one index and leaves the others at 0, so the error code names the check
        // that fired. Controller 1 and DIMM 1 would fit the arrays of two; they are refused
        // because of the counts in the record.
        const struct {
            unsigned group, controller, dimm, byte;
            std::uint32_t err;
        } bad[] = {{4, 0, 0, 0, PLAT_EGROUP_RANGE},
                   {0, 1, 0, 0, PLAT_ECONTROLLER_RANGE},
                   {0, 0, 1, 0, PLAT_EDIMM_RANGE},
                   {0, 0, 0, 256, PLAT_ESPD_RANGE}};
        for (const auto& b : bad) {
            EXPECT_EQ(platGetSpdData(rec, b.group, b.controller, b.dimm, b.byte), 0);
            EXPECT_EQ(platGetErrno(), b.err);
        }
        EXPECT_EQ(platGetSlice(nullptr), 0u);
        EXPECT_EQ(platGetErrno(), PLAT_ENO_RECORD);
    });
    ASSERT_NE(log, nullptr);
    // One request in the log shows that slot 33 was refused locally and that the later
    // platGetInfo() was served from the cache.
    EXPECT_EQ(log->requests(), std::vector<std::uint32_t>{PLAT_PROC_SIG_REQUEST});
}

TEST(PlatInfo, MissingPlatProcGivesNullAndIsAskedAgainLater) {
    run("sys_1", std::nullopt, [] {
        EXPECT_EQ(platGetInfo(), nullptr);
        // Accessors take the null of a failed fetch: the result is 0 and the error becomes
        // PLAT_ENO_RECORD.
        EXPECT_EQ(platGetPlatType(platGetInfo()), 0u);
        EXPECT_EQ(platGetErrno(), PLAT_ENO_RECORD);
    });
}

// Records are kept for every process: one fetched by a process whose heap
// client is released at its end is still whole, and is not fetched again.
TEST(PlatInfo, ARecordOutlivesTheProcessThatFetchedIt) {
    auto log = run("sys_3", board_at(3), [] {
        // Static, so the lambda of the other process can reach them without a capture.
        static PlatRecord* fetched = nullptr;
        static bool done = false;
        // The test process serves the heap itself, so it must go on to serve_heap_until() or the
        // asker would wait for its memory.
        vude_set_heap_server(ose::current_process());
        ose::start(ose::create_process_fn(
            "asker",
            [] {
                fetched = platGetInfo();
                // Set last: once done is true, a null in fetched means the fetch failed, not that
                // it is still under way.
                done = true;
            },
            15));
        heaptest::serve_heap_until(done);
        ASSERT_NE(fetched, nullptr);
        // Allocates and zeroes 32 KB, so a record whose memory had been given back with the asker
        // would probably be overwritten. The checks below would then find it incomplete or without
        // its name.
        for (int i = 0; i < 8; ++i) std::memset(lm::malloc(4096), 0, 4096);
        EXPECT_EQ(infoComplete(fetched), 1);
        EXPECT_EQ(platGetInfo(), fetched);
        EXPECT_STREQ(platGetSystemName(fetched), "sys");
    });
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->requests(), std::vector<std::uint32_t>{PLAT_PROC_SIG_REQUEST});
}

// A platProc that comes up late answers the hunt of the call that waits for
// it; the hunts of earlier calls that gave up leave no signal behind.
TEST(PlatInfo, HuntsThatTimedOutLeaveNothingQueued) {
    // Kept from setup so that the body can start platProc later, after the first calls have
    // failed.
    ose::Kernel* kernel = nullptr;
    ose::HarnessOptions o;
    o.setup = [&](ose::Kernel& k) {
        kernel = &k;
        peers::start_ose_mms(k);
        k.spawn("main", [] { board_main("sys_0"); });
    };
    const ose::HarnessResult r = ose::run_process(
        [&] {
            init_system_zep_heap();
            platInitLibrary();
            // Both calls hunt in vain. A hunt left pending by either would be answered as soon as
            // platProc starts and leave an extra signal in the queue.
            EXPECT_EQ(platGetInfo(), nullptr);
            EXPECT_EQ(platGetInfo(), nullptr);
            peers::start_plat_proc(*kernel, board_at(0));
            EXPECT_NE(platGetInfo(), nullptr);
            static const ose::SIGSELECT hunt_sel[] = {1, PLAT_PROC_HUNT};
            // A timeout of 0 returns just what is already queued, so null proves that the
            // successful call consumed its own hunt answer and no other was left.
            ose::SIGNAL* left = ose::receive_w_tmo(0, hunt_sel);
            EXPECT_EQ(left, nullptr);
            // A received signal belongs to the receiver, so it is freed even when the test has
            // failed.
            if (left != nullptr) ose::free_buf(&left);
        },
        o);
    EXPECT_TRUE(r.body_finished);
}

TEST(PlatRequests, EachRequestIsAnsweredByThePeer) {
    peers::PlatBoard b = board_at(0);
    b.slice = 0;  // the CPU-load hunt aims at slice 0, processor 0
    b.processor = 0;
    auto log = run("sys_0", b, [] {
        PlatRecord* rec = platGetStats(PLAT_LOCAL_SLOT);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(platGetStatsTemp(rec, 2), 42u);
        EXPECT_EQ(platGetStatsFanOper(rec), 1u);
        EXPECT_EQ(platGetStatsPowerBac(rec), 0x02u);

        std::uint8_t hw[kHwConfigSize] = {};
        ASSERT_EQ(platGetHwConfigInfo(PLAT_LOCAL_SLOT, hw), 0);
        EXPECT_STREQ(platGetPartNumber(hw), "510000000");
        // Nine characters and the zero fill bytes 213 to 222 and end right before the serial
        // number. The rest of the block stays as read, so only the part number changes when it is
        // written back.
        std::strcpy(reinterpret_cast<char*>(hw + kHwPartNumber), "510002400");
        ASSERT_EQ(platPutHwConfigInfo(PLAT_LOCAL_SLOT, hw), 0);
        // A fresh buffer makes sure the new part number comes from the peer and not from the copy
        // edited above.
        std::uint8_t back[kHwConfigSize] = {};
        ASSERT_EQ(platGetHwConfigInfo(PLAT_LOCAL_SLOT, back), 0);
        EXPECT_STREQ(platGetPartNumber(back), "510002400");

        const std::uint8_t clock[36] = {1, 2, 3};
        EXPECT_EQ(platSetHwClock(PLAT_LOCAL_SLOT, clock), 0);

        std::uint8_t salt[8] = {'s', 'a', 'l', 't', '1', '2', '3', '4'};
        std::uint32_t len = sizeof salt;
        EXPECT_EQ(platStoreUserSalt(salt, &len), 0);
        std::uint8_t got[8] = {};
        // The length goes in as the room available and comes back as the bytes read, so it is set
        // again before the read.
        len = sizeof got;
        EXPECT_EQ(platReadUserSalt(got, &len), 0);
        EXPECT_EQ(len, 8u);
        EXPECT_EQ(std::memcmp(got, salt, 8), 0);

        std::uint32_t v1 = 0, v2 = 0, load = 0;
        EXPECT_EQ(platSoftwareWatchdog(0, &v1, &v2), 0);
        EXPECT_EQ(v2, 1000u);
        EXPECT_EQ(platGetCPULoad(PLAT_LOCAL_SLOT, &load), 0);
        EXPECT_EQ(load, 5u);
        // A null result pointer is refused with 3, the value of PLAT_ENO_RECORD.
        EXPECT_EQ(platGetCPULoad(PLAT_LOCAL_SLOT, nullptr), 3);

        // Slot 4, slice 0, processor 0. The local board is slot 0, so the log at the end shows
        // that the target's address was passed on unchanged.
        const std::uint32_t target = 0x00040000;
        EXPECT_EQ(platReset(&target), 0);
        EXPECT_EQ(platGetHwConfigInfo(33, hw), PLAT_EINCOMPLETE);
        EXPECT_EQ(platGetErrno(), PLAT_ESLOT_RANGE);
    });
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->clock.size(), 36u);
    // The third byte sent was 3; finding it at index 2 shows that the clock bytes arrive without a
    // shift.
    EXPECT_EQ(log->clock[2], 3);
    EXPECT_EQ(log->resets, std::vector<std::uint32_t>{0x00040000});
}

TEST(PlatRequests, RefusedNvramLeavesTheBufferAlone) {
    run("sys_0", board_at(0), [] {
        // The peer refuses offsets beyond its areas.
        std::uint8_t buf[4] = {9, 9, 9, 9};
        std::uint32_t len = 4, area = 1, offset = 0x20000, read = 1;
        EXPECT_EQ(platNvram(buf, &len, &area, &offset, &read), 1);
        EXPECT_EQ(buf[0], 9);
        EXPECT_EQ(len, 4u);
        // A length whose request size would wrap is refused before anything is built.
        len = 0xFFFFFFF0u;
        // The offset is valid again, so the length alone causes the refusal: 0xFFFFFFF0 plus the
        // 24-byte header would wrap to 8.
        offset = 0;
        EXPECT_EQ(platNvram(buf, &len, &area, &offset, &read), 1);
        EXPECT_EQ(buf[0], 9);
    });
}

TEST(PlatFeatures, BoardTypesDecide) {
    peers::PlatBoard b = board_at(0);
    b.board_type = 13;
    run("sys_0", b, [] {
        const PlatRecord* rec = platGetInfo();
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(platHasFeature(rec, 1), 1);
        EXPECT_EQ(platHasFeature(rec, 8), 1);
        EXPECT_EQ(platHasFeature(rec, 4), 0);
        EXPECT_EQ(platIsChabric(rec), 0);
        // The null record gives the same 0 as a board that is not of this kind, so callers need no
        // check of their own.
        EXPECT_EQ(platIsChabric(nullptr), 0);
    });
}

TEST(PlatTime, MicrosecondsFollowTheBoardClock) {
    run("sys_0", board_at(0), [] {
        const std::uint64_t t0 = timeFromStartupInMicroSecs();
        ose::delay(1500);
        const std::uint64_t t1 = timeFromStartupInMicroSecs();
        // 1500 ms are exactly 1500000 µs. Equality can be demanded because the simulated clock
        // does not move while the code between the two readings runs.
        EXPECT_EQ(t1 - t0, 1500000u);
        EXPECT_EQ(platGetCyclesPerUsec(), 100u);
        std::uint64_t nanos = 0;
        EXPECT_EQ(platConvertToUsec(250, &nanos), 2u);
        EXPECT_EQ(nanos, 2500u);
    });
}

TEST(PlatTime, UnknownBoardTypeGivesZero) {
    peers::PlatBoard b = board_at(0);
    // Type 6 is not in the list of known_type(), so the rate counts as 0 although the record
    // itself was fetched.
    b.board_type = 6;
    run("sys_0", b, [] {
        EXPECT_EQ(timeFromStartupInMicroSecs(), 0u);
        // Starts at 7 to prove that a failed conversion writes 0 instead of leaving the old value.
        std::uint64_t nanos = 7;
        EXPECT_EQ(platConvertToUsec(1000, &nanos), 0u);
        EXPECT_EQ(nanos, 0u);
    });
}

TEST(PlatLinked, RecordOfAnotherSlotComesThroughTheLinkedKernel) {
    ose::Board board;
    ose::Kernel& k1 = board.add_kernel({"sys", 1});
    ose::Kernel& k5 = board.add_kernel({"sys", 5});
    peers::start_ose_mms(k1);
    k1.spawn("main", [] { board_main("sys_1"); });
    peers::start_plat_proc(k1, board_at(1));
    // This platProc runs on the other kernel. Its log is kept because a request there proves that
    // the record of slot 5 crossed the link.
    auto far = peers::start_plat_proc(k5, board_at(5));
    bool done = false;
    k1.spawn("tester", [&] {
        init_system_zep_heap();
        platInitLibrary();
        PlatRecord* rec = platGetInfoForSlot(5, false);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(platGetSlot(rec), 5u);
        char name[64];
        const std::uint32_t target = 0x00050000;
        platMakeHuntName(platGetInfo(), "platProc", &target, name, sizeof name);
        EXPECT_STREQ(name, "sys_5/platProc");
        // The address of board_at(1): slot 1, slice 1, processor 2. It equals the local record's,
        // so no prefix is added.
        const std::uint32_t own = 0x00010102;
        platMakeHuntName(platGetInfo(), "x", &own, name, sizeof name);
        EXPECT_STREQ(name, "x");
        done = true;
    });
    // A failed ASSERT leaves the tester before done is set, so the run then ends at its limit with
    // another result and this line fails as well.
    EXPECT_EQ(board.run_until([&] { return done; }, 60000), ose::BoardEnd::done);
    EXPECT_EQ(far.log->requests(), std::vector<std::uint32_t>{PLAT_PROC_SIG_REQUEST});
}

}  // namespace
