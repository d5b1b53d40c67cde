/*
 * Runs the logger process against a test process that sends it registrations. The helper builds a
 * registration signal, which can claim a wrong text length. The test checks both sides: which
 * registrations are answered while the kernel runs, and what the store holds after the run.
 */
#include "peers/sys_logger/sys_logger.h"

#include <gtest/gtest.h>

#include <cstring>

#include "loadmod/src/events/record.h"

namespace {

// A registration of `format` for event 0x2000A with one 3-byte slot at 80.
ose::SIGNAL* registration(const char* format, bool wait, std::uint32_t claimed_len = 0) {
    const std::size_t len = std::strlen(format);
    ose::SIGNAL* sig = ose::alloc(evt_format_register_size(len), EVT_FORMAT_REGISTER);
    // Clears everything after the signal number, which alloc has already set in the first 4 bytes.
    // The zeros also end the slot list after its first entry.
    std::memset(reinterpret_cast<char*>(sig) + 4, 0, evt_format_register_size(len) - 4);
    auto* r = reinterpret_cast<evt_FormatRegister*>(sig);
    r->wait_ack = wait ? 1 : 0;
    r->event_id = 0x2000A;
    r->severity = 6;
    r->lengths[0] = 3;
    // A claimed length replaces the true one while the buffer keeps its real size. Claiming 4000
    // for "bad", which has 4 bytes, makes the registration malformed.
    r->format_len = claimed_len != 0 ? claimed_len : static_cast<std::uint32_t>(len + 1);
    std::memcpy(reinterpret_cast<char*>(r + 1), format, len + 1);
    return sig;
}

TEST(SysLogger, KeepsFormatsAndAnswersPacedRegistrations) {
    // Declared outside the run because setup fills it in, the test process needs its pid, and the
    // store is checked afterwards.
    peers::SysLogger logger;
    ose::HarnessOptions opt;
    opt.setup = [&](ose::Kernel& k) { logger = peers::start_sys_logger(k); };
    auto r = ose::run_process(
        [&] {
            static const ose::SIGSELECT ack[] = {1, EVT_FORMAT_ACK};
            ose::SIGNAL* s = registration("VUDE process %sstarted", false);
            ose::send(&s, logger.pid);
            EXPECT_EQ(ose::receive_w_tmo(50, ack), nullptr);  // not paced: no answer
            s = registration("bad", true, 4000);              // malformed, still answered
            ose::send(&s, logger.pid);
            ose::SIGNAL* a = ose::receive_w_tmo(50, ack);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(ose::sender(&a), logger.pid);
            ose::free_buf(&a);
            s = registration("VUDE process %sstarted again", true);
            ose::send(&s, logger.pid);
            a = ose::receive_w_tmo(50, ack);
            ASSERT_NE(a, nullptr);
            ose::free_buf(&a);
        },
        opt);
    ASSERT_TRUE(r.body_finished) << r.err;
    // The first and third registrations are accepted and the second is refused. The accepted ones
    // name the same event, so the later text must have replaced the earlier.
    EXPECT_EQ(logger.formats->registrations(), 2u);
    ASSERT_EQ(logger.formats->refused().size(), 1u);
    auto f = logger.formats->find(0x2000A);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->format, "VUDE process %sstarted again");
}

}  // namespace
