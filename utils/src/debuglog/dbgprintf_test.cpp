/*
 * Checks the debug print calls from inside a board started by ose::run_process, both by their
 * return values and by the lines that reach the kernel's debug log. The setup hook hands out the
 * kernel pointer, the body prints and then copies the log, and the comparison follows once
 * run_process has returned. Boards configured with debug_ring_bytes of 0 cover the case where the
 * service is absent.
 */
#include "utils/src/debuglog/dbgprintf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace {

TEST(DebugPrint, PrintsLinesIntoTheBoardRing) {
    ose::Kernel* kernel = nullptr;
    ose::HarnessOptions options;
    options.setup = [&](ose::Kernel& k) { kernel = &k; };
    std::vector<std::string> lines;  // read while the board runs
    const auto result = ose::run_process(
        [&] {
            EXPECT_EQ(get_dbgprintf_state(), 1);
            // The result counts the newline: "value 42 of x" is 13 characters, plus 1. The stored
            // line has no newline.
            EXPECT_EQ(dbgprintf("value %d of %s\n", 42, "x"), 14);
            EXPECT_EQ(dbgwrite("raw line\n", 9), 9);
            EXPECT_EQ(dbgprintf("%-6s|%5d|\n", "ab", 7), 14);
            lines = kernel->debug_log_lines();
        },
        options);
    // Stops here if the body did not finish, since lines would then be empty or stale.
    ASSERT_TRUE(result.body_finished);
    const std::vector<std::string> expected = {"value 42 of x", "raw line", "ab    |    7|"};
    EXPECT_EQ(lines, expected);
}

TEST(DebugPrint, DisabledPrintingCountsButStoresNothing) {
    ose::Kernel* kernel = nullptr;
    ose::HarnessOptions options;
    options.setup = [&](ose::Kernel& k) { kernel = &k; };
    std::vector<std::string> lines;  // read while the board runs
    const auto result = ose::run_process(
        [&] {
            dbgprintf("before\n");
            EXPECT_EQ(dbgprintf_enable(0), 1);
            // Still returns the full formatted length, 6 + 1 + 5 + 1 = 13, whereas dbgwrite below
            // returns 0 while printing is disabled.
            EXPECT_EQ(dbgprintf("hidden %d\n", 12345), 13);
            EXPECT_EQ(dbgwrite("hidden\n", 7), 0);
            EXPECT_EQ(dbgprintf_enable(5), 0);
            EXPECT_EQ(dbgprintf_enable(1), 1);
            dbgprintf("after\n");
            lines = kernel->debug_log_lines();
        },
        options);
    ASSERT_TRUE(result.body_finished);
    const std::vector<std::string> expected = {"before", "after"};
    EXPECT_EQ(lines, expected);
}

TEST(DebugPrint, WithoutTheServiceNothingIsFound) {
    ose::HarnessOptions options;
    options.kernel.debug_ring_bytes = 0;
    const auto result = ose::run_process(
        [&] {
            EXPECT_EQ(get_dbgprintf_state(), 0);
            EXPECT_EQ(dbgprintf("lost %d\n", 1), -1);
            EXPECT_EQ(dbgwrite("lost\n", 5), -1);
            EXPECT_EQ(dbgprintf_enable(1), 0);
        },
        options);
    EXPECT_TRUE(result.body_finished);
}

// A board's log as `body` leaves it, read while the board still runs.
std::vector<std::string> board_log(const std::function<void()>& body,
                                   ose::HarnessOptions options = {}) {
    ose::Kernel* kernel = nullptr;
    // Replaces any setup hook the caller put into options; the other settings, such as the ring
    // size, are kept.
    options.setup = [&](ose::Kernel& k) { kernel = &k; };
    std::vector<std::string> lines;
    const auto result = ose::run_process(
        [&] {
            body();
            lines = kernel->debug_log_lines();
        },
        options);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns one.
    EXPECT_TRUE(result.body_finished);
    return lines;
}

// The load module may start again on a further board in the same host
// process; the ring of the board before is gone by then.
TEST(DebugPrint, EachBoardPrintsIntoItsOwnRing) {
    EXPECT_EQ(board_log([] { EXPECT_EQ(dbgprintf("first board\n"), 12); }),
              std::vector<std::string>{"first board"});
    EXPECT_EQ(board_log([] { EXPECT_EQ(dbgprintf("second board\n"), 13); }),
              std::vector<std::string>{"second board"});
    ose::HarnessOptions without;
    without.kernel.debug_ring_bytes = 0;
    board_log(
        [] {
            EXPECT_EQ(get_dbgprintf_state(), 0);
            EXPECT_EQ(dbgprintf("lost\n"), -1);
            EXPECT_EQ(dbgwrite("lost\n", 5), -1);
            EXPECT_EQ(dbgprintf_enable(0), 0);
        },
        without);
}

// Called outside run_process: the stubs must return 0 with no board running.
TEST(DebugPrint, StubsDoNothing) {
    EXPECT_EQ(dbgprintf_stub("%d\n", 1), 0);
    EXPECT_EQ(dbgprintf_enable_stub(1), 0);
}

}  // namespace
