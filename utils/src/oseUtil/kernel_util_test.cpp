/*
 * Exercises process names, error printing, zeroed signals, the watchdog flag, the clock and
 * stop-on-error from inside a process on a fresh board. Each test hands a lambda to run, which
 * supplies the board's kernel and checks that the body reached its end. Bodies that need other
 * processes spawn them through that kernel, and ose::delay gives those processes time to run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/ose.h"
#include "utils/src/oseUtil/ose_util.h"

namespace {

// Runs `body` as a process of a fresh board and hands it the kernel, so that
// it can read back the debug log.
ose::HarnessResult run(std::function<void(ose::Kernel&)> body, ose::HarnessOptions options = {}) {
    // Filled in by the setup hook, which has to run before the body because the body dereferences
    // it.
    ose::Kernel* kernel = nullptr;
    // The caller's own setup is kept aside because the hook below replaces it; it is still called,
    // after the kernel pointer has been stored.
    auto user_setup = options.setup;
    options.setup = [&](ose::Kernel& k) {
        kernel = &k;
        if (user_setup) user_setup(k);
    };
    auto result = ose::run_process([&] { body(*kernel); }, options);
    EXPECT_TRUE(result.body_finished);
    return result;
}

bool log_has(ose::Kernel& k, const std::string& line) {
    // Whole lines are compared, so the expected text needs the process name prefix and must not
    // end in a newline.
    for (const auto& l : k.debug_log_lines())
        if (l == line) return true;
    return false;
}

TEST(ProcName, NamesTheCallerOrAnyProcess) {
    run([](ose::Kernel& k) {
        char buf[32];
        // Process 0 stands for the caller, so this and the next call must agree.
        EXPECT_STREQ(get_proc_name(0, buf, sizeof(buf)), "test");
        EXPECT_STREQ(get_proc_name(ose::current_process(), buf, sizeof(buf)), "test");
        // Three bytes hold two characters and the terminator, so "test" is cut to "te".
        char small[3];
        EXPECT_STREQ(get_proc_name(0, small, sizeof(small)), "te");
        // The long delay keeps the worker alive while its name is looked up.
        const ose::PROCESS other = k.spawn("worker_7", [] { ose::delay(1000); });
        EXPECT_STREQ(get_proc_name(other, buf, sizeof(buf)), "worker_7");
    });
}

TEST(ProcName, UnknownProcessLeavesBufferEmptyAndSaysSo) {
    run([](ose::Kernel& k) {
        // Old text in the buffer shows that a failed lookup really empties it instead of leaving
        // it untouched.
        char buf[16] = "stale";
        EXPECT_EQ(get_proc_name(0x7FFF0001, buf, sizeof(buf)), buf);
        EXPECT_STREQ(buf, "");
        EXPECT_TRUE(log_has(k, "get_proc_name: (pid 0x7fff0001) couldn't get PCB."));
    });
}

TEST(ErrorHandler, PrintsCallerAndErrorAndReturnsZero) {
    run([](ose::Kernel& k) {
        EXPECT_EQ(genericErrHnd(true, 0x21, 0xABC), 0u);
        // The leading "test" is the caller's name, which genericErrHnd gets from get_proc_name
        // with process 0.
        EXPECT_TRUE(log_has(k, "test: genericErrHnd: user_called 1, ecode 0x21, extra 0xabc."));
    });
}

TEST(ZeroedSignals, BallocClearsAndNumbers) {
    run([](ose::Kernel&) {
        // Size 4 has room for the signal number alone and size 5 for one byte more, which are the
        // edge cases for clearing.
        for (ose::OSBUFSIZE size : {4u, 5u, 31u, 200u}) {
            // Dirty a buffer of the same size class first, so that stale bytes
            // would show.
            ose::SIGNAL* dirty = ose::alloc(size, 1);
            std::memset(static_cast<void*>(dirty), 0xA5, size);
            ose::free_buf(&dirty);
            ose::SIGNAL* sig = balloc(size, 0x1234);
            ASSERT_NE(sig, nullptr);
            EXPECT_EQ(sig->sig_no.get(), 0x1234u);
            EXPECT_EQ(ose::sigsize(&sig), size);
            const auto* bytes = reinterpret_cast<const unsigned char*>(sig);
            // The check starts at byte 4 because the first four bytes hold the signal number.
            for (ose::OSBUFSIZE i = 4; i < size; ++i) EXPECT_EQ(bytes[i], 0) << size << ":" << i;
            ose::free_buf(&sig);
        }
    });
}

TEST(ZeroedSignals, SigCopyCopiesEveryByte) {
    run([](ose::Kernel&) {
        // 37 is 9 * 4 + 1, so a copy that moved whole words only would lose the last byte.
        ose::SIGNAL* sig = ose::alloc(37, 0x4242);
        auto* bytes = reinterpret_cast<unsigned char*>(sig);
        // The factor 7 gives each position its own value, so a shifted or missing byte shows.
        for (int i = 4; i < 37; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
        ose::SIGNAL* copy = sig_copy(sig);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, sig);
        EXPECT_EQ(ose::sigsize(&copy), 37u);
        // Comparing from byte 0 covers the signal number as well as the data.
        EXPECT_EQ(0, std::memcmp(copy, sig, 37));
        // The copy is a buffer of its own, so both have to be freed.
        ose::free_buf(&copy);
        ose::free_buf(&sig);
        EXPECT_EQ(sig_copy(nullptr), nullptr);
    });
}

TEST(ZeroedSignals, BnallocClearsAndNumbers) {
    run([](ose::Kernel&) {
        ose::SIGNAL* sig = bnalloc(64, 77);
        ASSERT_NE(sig, nullptr);
        EXPECT_EQ(sig->sig_no.get(), 77u);
        const auto* bytes = reinterpret_cast<const unsigned char*>(sig);
        for (int i = 4; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << i;
        ose::free_buf(&sig);
    });
}

TEST(Watchdog, ImmunityFlagPerProcess) {
    run([](ose::Kernel& k) {
        const ose::PROCESS self = ose::current_process();
        const ose::PROCESS other = k.spawn("other", [] { ose::delay(1000); });
        // A process without the variable counts as watched.
        EXPECT_EQ(isWatchdogEnabled(self), 1);  // never set
        watchdogDisable(self);
        EXPECT_EQ(isWatchdogEnabled(self), 0);
        EXPECT_EQ(isWatchdogEnabled(other), 1);
        // Starts at a value that neither call writes, so a lookup that leaves it alone is noticed.
        ose::OSADDRESS value = 7;
        ASSERT_TRUE(ose::get_envp(self, "IMMUNITY", &value));
        // The variable has the opposite sense to the query: IMMUNITY 1 means that
        // isWatchdogEnabled returns 0.
        EXPECT_EQ(value, 1u);
        watchdogEnable(self);
        EXPECT_EQ(isWatchdogEnabled(self), 1);
        ASSERT_TRUE(ose::get_envp(self, "IMMUNITY", &value));
        // Enabling again writes 0 and keeps the variable, so the lookup still succeeds.
        EXPECT_EQ(value, 0u);
    });
}

TEST(SysTime, MillisecondsFollowTheClock) {
    ose::HarnessOptions options;
    // With ticks of 250 microseconds the delay of 1500 ms is 6000 ticks, so code that took a tick
    // for a millisecond would fail.
    options.kernel.tick_us = 250;
    run(
        [](ose::Kernel&) {
            const double before = get_systime_milliseconds();
            ose::delay(1500);
            const double after = get_systime_milliseconds();
            // The virtual clock advances exactly by the delay.
            EXPECT_DOUBLE_EQ(after - before, 1500.0);
            ose::OSTICK micros = 0;
            const ose::OSTICK ticks = ose::get_systime(&micros);
            // Ticks and the microseconds within the tick both count: 4 ticks and 100 microseconds
            // make 1.1 ms. The comparison needs the clock to stand still between the two reads.
            EXPECT_DOUBLE_EQ(get_systime_milliseconds(), (ticks * 250.0 + micros) / 1000.0);
        },
        options);
}

TEST(ErrStop, StopsTheCallerWhenTheFlagIsSet) {
    run([](ose::Kernel& k) {
        // Identities are handed out in order; make the flag holder exist.
        ose::PROCESS holder = 0;
        while (holder < 0x10008) holder = k.spawn("filler", [] { ose::delay(100000); });
        // util_errstop looks at this one identity, so if the loop had stepped past it the flag
        // would be set on the wrong process.
        ASSERT_EQ(holder, 0x10008u);
        bool went_on = false;
        // Both spawned processes run this body and report through the same went_on, which is why
        // it is reset between them.
        auto victim_body = [&] {
            util_errstop();
            went_on = true;
        };
        ASSERT_TRUE(ose::set_envp(holder, "STOP_ON_ERROR", 2));  // bit 0 clear
        k.spawn("calm", victim_body, 10);
        ose::delay(10);  // let it run
        EXPECT_TRUE(went_on);
        went_on = false;
        // 3 & 1 is 1, so the victim has to stop inside util_errstop, before its assignment.
        ASSERT_TRUE(ose::set_envp(holder, "STOP_ON_ERROR", 3));
        const ose::PROCESS victim = k.spawn("victim", victim_body, 10);
        ose::delay(10);
        EXPECT_FALSE(went_on);
        // The process record arrives as a signal buffer, which is why it is cast and freed as one
        // below.
        ose::OS_pcb* pcb = ose::get_pcb(victim);
        ASSERT_NE(pcb, nullptr);
        EXPECT_EQ(pcb->status, 2u);  // stopped
        auto* record = reinterpret_cast<ose::SIGNAL*>(pcb);
        ose::free_buf(&record);
    });
}

TEST(ErrStop, WithoutTheFlagHolderTheCallerGoesOn) {
    run([](ose::Kernel&) {
        // No filler processes are spawned here; run expects the body to finish, so a caller that
        // was stopped would fail there.
        util_errstop();
        SUCCEED();
    });
}

}  // namespace
