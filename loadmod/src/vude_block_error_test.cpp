// The block error handler: stop-on-error and the heap-extension code path.
#include "loadmod/src/vude_block_error.h"

#include <gtest/gtest.h>

#include "platform/kernel.h"

namespace {

ose::OSADDRESS envp(ose::PROCESS id, const char* name) {
    ose::OSADDRESS v = 0;
    return ose::get_envp(id, name, &v) ? v : ~ose::OSADDRESS{0};
}

TEST(BlockErrorHandler, StopOnErrorStopsTheFailingProcess) {
    ose::HarnessResult r = ose::run_process([] {
        const ose::PROCESS victim = ose::create_process_fn(
            "victim",
            [] {
                ose::set_envp(ose::current_process(), "STOP_ON_ERROR", 1);
                ose::error(5);
            },
            10);
        ose::create_error_handler(ose::get_bid(victim), vude_block_error_handler, 4096);
        ose::start(victim);
        ose::delay(10);
        ose::OS_pcb* pcb = ose::get_pcb(victim);
        ASSERT_NE(pcb, nullptr);
        EXPECT_EQ(pcb->status, 2u);  // stopped, not ended
        ose::SIGNAL* s = reinterpret_cast<ose::SIGNAL*>(pcb);
        ose::free_buf(&s);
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
        EXPECT_EQ(vude_block_error_handler(true, 7, 0), 0u);
        // The heap-exhausted code (top bit ignored) needs "OSE_HEAP_EXT_PAGES",
        // and then a readable record behind `extra`.
        EXPECT_EQ(vude_block_error_handler(false, kHeapExhaustedError | 0x80000000u, 0), 0u);
        ose::set_envp(self, "OSE_HEAP_EXT_PAGES", 4);
        EXPECT_EQ(vude_block_error_handler(false, kHeapExhaustedError, 0), 0u);
    });
    EXPECT_TRUE(r.body_finished);
}

}  // namespace
