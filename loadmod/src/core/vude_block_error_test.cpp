// The block error handler: stop-on-error and the heap-extension code path.
#include "loadmod/src/core/vude_block_error.h"

#include <gtest/gtest.h>

#include <cstring>

#include "loadmod/src/memory/heap_testing.h"
#include "loadmod/src/memory/mms_region.h"
#include "platform/kernel.h"

namespace {

// Runs the block error handler under the kernel harness, both by direct calls and by installing it
// on a block whose process then raises an error. Outcomes are read from the environment variables
// the handler writes, from the state of the failing process and from the harness's error reports.
// envp() returns all ones for a variable that does not exist, so a stored 0 can be told from a
// missing one.
ose::OSADDRESS envp(ose::PROCESS id, const char* name) {
    ose::OSADDRESS v = 0;
    return ose::get_envp(id, name, &v) ? v : ~ose::OSADDRESS{0};
}

TEST(BlockErrorHandler, StopOnErrorStopsTheFailingProcess) {
    ose::HarnessResult r = ose::run_process([] {
        const ose::PROCESS victim = ose::create_process_fn(
            "victim",
            [] {
                // Code 5 is not 32, so the handler tests bit 0, which the value 1 sets.
                ose::set_envp(ose::current_process(), "STOP_ON_ERROR", 1);
                ose::error(5);
            },
            10);
        // The handler has to be on the block before the victim starts, because the victim raises
        // its error as soon as it runs.
        ose::create_error_handler(ose::get_bid(victim), vude_block_error_handler, 4096);
        ose::start(victim);
        // The delay lets the victim run into its error. A stopped process still exists, so its
        // control block and variables can be read afterwards.
        ose::delay(10);
        ose::OS_pcb* pcb = ose::get_pcb(victim);
        ASSERT_NE(pcb, nullptr);
        EXPECT_EQ(pcb->status, 2u);  // stopped, not ended
        // The control block arrives in a signal buffer that the caller has to free.
        ose::SIGNAL* s = reinterpret_cast<ose::SIGNAL*>(pcb);
        ose::free_buf(&s);
        // 1 records that the pool check passed. The handler writes it before it stops the process,
        // so it is visible here.
        EXPECT_EQ(envp(victim, "POOL_CORRUPT"), 1u);
        EXPECT_EQ(envp(victim, "POOL_CORRUPT_TEST"), 0u);
        EXPECT_NE(envp(victim, "STOP_ON_ERROR_TICKS"), ~ose::OSADDRESS{0});
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(BlockErrorHandler, OtherErrorsAreLeftUnhandled) {
    ose::HarnessResult r = ose::run_process([] {
        const ose::PROCESS self = ose::current_process();
        // Code 32 looks at bit 1 only; bit 0 set does not stop.
        ose::set_envp(self, "STOP_ON_ERROR", 1);
        EXPECT_EQ(vude_block_error_handler(true, 32, 0), 0u);
        ose::set_envp(self, "STOP_ON_ERROR", 0);
        // With no stop bit set, an ordinary code falls through to the heap check and returns 0
        // there.
        EXPECT_EQ(vude_block_error_handler(true, 7, 0), 0u);
        // The heap-exhausted code (top bit ignored) needs "OSE_HEAP_EXT_PAGES",
        // and then a readable record behind `extra`.
        EXPECT_EQ(vude_block_error_handler(false, kHeapExhaustedError | 0x80000000u, 0), 0u);
        ose::set_envp(self, "OSE_HEAP_EXT_PAGES", 4);
        // With `extra` 0 the needed size would be read from address 40. That read has to fail, and
        // the handler then returns before it creates a region.
        EXPECT_EQ(vude_block_error_handler(false, kHeapExhaustedError, 0), 0u);
    });
    EXPECT_TRUE(r.body_finished);
}

// The kernel hands the heap-exhausted record over as a pointer in `extra`;
// the handler reads the needed size from its word at byte 40.
TEST(BlockErrorHandler, HeapExhaustedReadsTheNeededSizeThroughExtra) {
    constexpr std::uint32_t kPages = 2;
    constexpr std::uint32_t kRoom = kPages * MMSRegion::kPageSize;
    struct Case {
        std::uint32_t needed;
        bool handled;
    };
    // The cases are a small need, an exact fit of two pages and one byte too many; the handler
    // refuses only when the need is larger than the room.
    const Case cases[] = {{1, true}, {kRoom, true}, {kRoom + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needed);
        heaptest::Board b;
        bool survived = false;
        ose::OSADDRESS pool_corrupt = ~ose::OSADDRESS{0};
        ose::HarnessResult r = heaptest::run(b, [&] {
            MMSRegion::pre_init();
            MMSRegion::post_init();
            const ose::PROCESS needy = ose::create_process_fn(
                "needy",
                [&] {
                    const ose::PROCESS self = ose::current_process();
                    // The handler asks process 0 for this variable first and falls back to the
                    // failing process, which is the path used here.
                    ose::set_envp(self, "OSE_HEAP_EXT_PAGES", kPages);
                    // 64 bytes leave room for the size word in bytes 40 to 43.
                    ose::SIGNAL* record = ose::alloc(64, 1);
                    std::memcpy(reinterpret_cast<char*>(record) + 40, &c.needed, sizeof c.needed);
                    // The call comes back only when the handler returns non-zero; otherwise the
                    // process ends here and `survived` stays false.
                    ose::error2(kHeapExhaustedError, reinterpret_cast<ose::OSADDRESS>(record));
                    survived = true;
                    pool_corrupt = envp(self, "POOL_CORRUPT");
                    ose::free_buf(&record);
                },
                10);
            ose::create_error_handler(ose::get_bid(needy), vude_block_error_handler, 4096);
            // Attached before the start, so that the end of the process is signalled whether its
            // error was handled or not, and the receive below returns.
            ose::attach(nullptr, needy);
            ose::start(needy);
            static const ose::SIGSELECT ended[] = {1, ose::OS_ATTACH_SIG};
            ose::SIGNAL* sig = ose::receive(ended);
            ose::free_buf(&sig);
        });
        EXPECT_TRUE(r.body_finished);
        EXPECT_EQ(survived, c.handled);
        std::size_t heap_regions = 0;
        for (const auto& [base, region] : b.mms->regions())
            if (region.name == "mms_heap" && region.size == kRoom) ++heap_regions;
        // The region has the full configured size even when a single byte was needed, and a
        // refused request must leave no region behind.
        EXPECT_EQ(heap_regions, c.handled ? 1u : 0u);
        if (c.handled) {
            // A successful extension overwrites the 1 of the passed pool check with 0.
            EXPECT_EQ(pool_corrupt, 0u);
        }
        EXPECT_EQ(r.error_reports.size(), c.handled ? 0u : 1u);
    }
}

// An overrun buffer that the kernel finds at free_buf: the handler finds
// the pool corrupt, says so and leaves the error to end the process, even
// though stop-on-error would have stopped it.
TEST(BlockErrorHandler, CorruptPoolLeavesTheErrorUnhandled) {
    alignas(16) static unsigned char mem[2048];
    ose::PROCESS victim = 0;
    bool survived = false;
    ose::HarnessResult r = ose::run_process([&] {
        const ose::PROCESS bid = ose::create_block("overrun", 0, false, 0, false);
        static const ose::OSADDRESS sizes[] = {1, 32};
        ASSERT_NE(ose::create_pool(bid, mem, sizeof mem, sizes, nullptr), 0u);
        ose::create_error_handler(bid, vude_block_error_handler, 4096);
        victim = ose::create_process_fn(
            "victim",
            [&] {
                ose::set_envp(ose::current_process(), "STOP_ON_ERROR", 1);
                ose::SIGNAL* sig = ose::alloc(20, 7);
                // Bytes 20 to 23 lie just behind the 20-byte buffer; clearing them is the overrun
                // that the pool check has to find.
                std::memset(reinterpret_cast<char*>(sig) + 20, 0, 4);
                // Called directly first, so that the result can be checked while the victim still
                // lives. Were the pool found intact, code 5 with stop-on-error 1 would stop the
                // victim here.
                EXPECT_EQ(vude_block_error_handler(true, 5, 0), 0u);
                EXPECT_EQ(envp(ose::current_process(), "POOL_CORRUPT"), 2u);
                // Freeing the overrun buffer raises the kernel's own error. The installed handler
                // returns 0 for it, so the next line is not reached.
                ose::free_buf(&sig);
                survived = true;
            },
            10, bid);
        ose::attach(nullptr, victim);
        ose::start(victim);
        static const ose::SIGSELECT ended[] = {1, ose::OS_ATTACH_SIG};
        ose::SIGNAL* sig = ose::receive(ended);
        ose::free_buf(&sig);
        EXPECT_EQ(envp(victim, "POOL_CORRUPT"), ~ose::OSADDRESS{0});  // gone with it
    });
    EXPECT_TRUE(r.body_finished);
    EXPECT_FALSE(survived);
    ASSERT_EQ(r.error_reports.size(), 1u);
    // The report must carry the kernel's code from free_buf, not the 5 that was passed by hand
    // above.
    EXPECT_NE(r.error_reports[0].find("error 0x25"), std::string::npos) << r.error_reports[0];
}

}  // namespace
