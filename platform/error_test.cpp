/*
 * Checks what becomes of a process that raises an error, fails an assertion or lets a C++
 * exception out of its body. The failing process is a second one, started from the run_process
 * body, so each test can see that its end leaves the test body running and adds exactly one
 * report. Two handlers log their calls in globals and answer as told, which makes the order of the
 * error chain visible.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace ose {
namespace {

// Handlers are plain functions and cannot capture, so their log and their answers live here; a
// nonzero answer means the error is handled.
std::vector<std::string> g_calls;
OSADDRESS g_process_answer = 0;
OSADDRESS g_block_answer = 0;
// Wider than 32 bits where pointers are: extra carries pointers.
constexpr OSADDRESS kExtra =
    sizeof(OSADDRESS) == 8 ? static_cast<OSADDRESS>(0x1234'5678'9abcull) : 0x9abc'def0u;
const std::string kProcessCall = "process 1 7 " + std::to_string(kExtra);

OSADDRESS process_handler(OSBOOLEAN user, OSERRCODE code, OSADDRESS extra) {
    g_calls.push_back("process " + std::to_string(user) + " " + std::to_string(code) + " " +
                      std::to_string(extra));
    return g_process_answer;
}
OSADDRESS block_handler(OSBOOLEAN, OSERRCODE code, OSADDRESS) {
    g_calls.push_back("block " + std::to_string(code));
    return g_block_answer;
}

TEST(OseError, HandlerChainThenUnhandledEndsTheProcess) {
    struct Case {
        OSADDRESS process, block;
        std::vector<std::string> calls;
        bool survives;
    };
    // With answers 0 and 1 the process handler declines, the block handler accepts and error2
    // returns; with 0 and 0 both are called and the process ends inside error2.
    const Case cases[] = {
        {1, 0, {kProcessCall}, true},
        {0, 1, {kProcessCall, "block 7"}, true},
        {0, 0, {kProcessCall, "block 7"}, false},
    };
    for (const Case& c : cases) {
        // The globals outlive a run, so each case resets them first.
        g_calls.clear();
        g_process_answer = c.process;
        g_block_answer = c.block;
        bool after = false;
        auto r = run_process([&] {
            PROCESS blk = create_block("eb", 0, false, 0, false);
            create_error_handler(blk, block_handler, 0);
            PROCESS p = create_process_fn(
                "failing",
                [&] {
                    EXPECT_EQ(create_error_handler(0, process_handler, 0), nullptr);
                    error2(7, kExtra);
                    after = true;
                },
                5, blk);
            start(p);
        });
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(after, c.survives);
        // An ASSERT, because the code below reads the first report.
        ASSERT_EQ(r.error_reports.size(), c.survives ? 0u : 1u);
        if (!c.survives) {
            char extra[32];
            std::snprintf(extra, sizeof extra, "extra 0x%lx", static_cast<unsigned long>(kExtra));
            EXPECT_NE(r.error_reports[0].find(extra), std::string::npos);
        }
        EXPECT_TRUE(r.body_finished);
    }
}

TEST(OseError, AssertionStopEndsOnlyTheProcess) {
    bool after = false;
    auto r = run_process([&] {
        PROCESS p = create_process_fn(
            "asserting",
            [&] {
                LM_ASSERT(1 + 1 == 3);
                after = true;
            },
            5);
        start(p);
        // An ended identity still answers type queries, here as a zombie.
        EXPECT_EQ(get_ptype(p), OS_ZOOMBIE);
    });
    EXPECT_FALSE(after);
    EXPECT_TRUE(r.body_finished);
    ASSERT_EQ(r.error_reports.size(), 1u);
    EXPECT_NE(r.error_reports[0].find("1 + 1 == 3"), std::string::npos);
}

TEST(OseError, HostExceptionInBodyIsReported) {
    auto r = run_process([] {
        PROCESS p = create_process_fn(
            "thrower", [] { throw std::runtime_error("boom"); }, 5);
        start(p);
    });
    EXPECT_TRUE(r.body_finished);
    ASSERT_EQ(r.error_reports.size(), 1u);
    EXPECT_NE(r.error_reports[0].find("boom"), std::string::npos);
}

}  // namespace
}  // namespace ose
