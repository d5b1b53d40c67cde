/*
 * Runs the dump heading inside a simulated system whose clock start and system name are set by the
 * test, and compares it with a line built from the same clock. The results are carried out of the
 * process body by reference and checked after the run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/kernel.h"
#include "utils/src/oseUtil/dumps.h"
#include "utils/src/platform/platform.h"

namespace {

TEST(DumpDateTimeSlot, ClockInLocalTimeAndTheLocalSlot) {
    ose::HarnessOptions o;
    o.board.start_calendar = 1700000000;  // 2023-11-14 22:13:20 UTC
    o.setup = [](ose::Kernel& k) {
        k.spawn("main", [] {
            ose::set_env(ose::get_bid(ose::current_process()), "SystemName", "node_7");
            static const ose::SIGSELECT none[] = {1, 0xFFFF};
            ose::receive(none);
        });
    };
    std::string text, expected;
    const auto r = ose::run_process(
        [&] {
            platInitLibrary();
            // Moves the clock 1.234 s past its start, so the fraction of 234000 microseconds
            // prints as .23.
            ose::delay(1234);
            ose::TimePair now{};
            ose::rtc_get_time(&now);
            std::tm tm{};
            ASSERT_TRUE(ose::localtime(now.seconds, &tm));
            char line[128];
            std::snprintf(line, sizeof line,
                          "Date: %d-%s-%d    Time: %2d:%02d:%02d.%02u    Slot: 7\n",
                          tm.tm_year + 1900, monthNames[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                          tm.tm_min, tm.tm_sec, now.micros / 10000);
            expected = line;
            char buf[128];
            const std::size_t room = dumpDateTimeSlot(buf, sizeof buf);
            text = buf;
            // The room left still counts the byte of the terminator.
            EXPECT_EQ(room, sizeof buf - text.size());
            char small[10];
            EXPECT_EQ(dumpDateTimeSlot(small, sizeof small), 0u);
        },
        o);
    EXPECT_TRUE(r.body_finished);
    EXPECT_EQ(text, expected);
    // Had the body stopped early, both strings would be empty and equal; these searches would
    // still fail.
    EXPECT_NE(text.find("-November-"), std::string::npos) << text;
    EXPECT_NE(text.find(".23    Slot"), std::string::npos) << text;
}

}  // namespace
