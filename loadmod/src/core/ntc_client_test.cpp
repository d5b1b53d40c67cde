// The NTC client against the server's handlers and against small servers
// that end mid-request or share slot numbers.
#include "loadmod/src/core/ntc_client.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "loadmod/src/core/ntc_testing.h"

namespace {

using ntctest::Files;

std::string pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 26);
    return s;
}

std::string read_all(int fd, std::uint32_t size) {
    std::string buf(size, '\0');
    const int n = ntc_read(fd, buf.data(), size);
    return n < 0 ? "<error>" : buf.substr(0, static_cast<std::size_t>(n));
}

std::uint64_t now_ms() {
    return std::uint64_t{ose::get_ticks()} * ose::system_tick() / 1000;
}

TEST(NtcClient, OpensReadsSeeksAndCloses) {
    Files files;
    const std::string text = pattern(600);
    const NTCFile* f = files.add("six", text);
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        ntc_client_reset();
        ntc_list.push_back(f);
        ntc_error = 42;
        const int fd = ntc_open("srv", "six");
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ntc_error, 42);  // success leaves it
        EXPECT_EQ(read_all(fd, 1000), text);
        EXPECT_EQ(read_all(fd, 10), "");
        EXPECT_EQ(ntc_seek(fd, 100), 100);
        EXPECT_EQ(read_all(fd, 50), text.substr(100, 50));
        EXPECT_EQ(read_all(fd, 3), text.substr(150, 3));
        EXPECT_EQ(ntc_seek(fd, 5000), 5000);
        EXPECT_EQ(read_all(fd, 10), "");
        EXPECT_EQ(ntc_seek(fd, LONG_MAX), LONG_MAX);
        EXPECT_EQ(read_all(fd, 10), "");
        EXPECT_EQ(ntc_seek(fd, 599), 599);
        EXPECT_EQ(read_all(fd, 0), "");
        EXPECT_EQ(read_all(fd, 1), text.substr(599));
        EXPECT_EQ(ntc_close(fd), 0);
        EXPECT_EQ(ntc_read(fd, nullptr, 1), -1);
        EXPECT_EQ(ntc_error, NTC_EBADF);
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(NtcClient, BadArgumentsGetTheirErrors) {
    Files files;
    const NTCFile* f = files.add("six", "123456");
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        ntc_client_reset();
        ntc_list.push_back(f);
        const int fd = ntc_open("srv", "six");
        ASSERT_GE(fd, 0);
        const struct {
            const char* what;
            std::function<long()> call;
            int error;
        } cases[] = {
            {"name of 33", [] { return ntc_open("srv", std::string(33, 'x').c_str()); },
             NTC_ENAMETOOLONG},
            {"name of 32, no such file",
             [] { return ntc_open("srv", std::string(32, 'x').c_str()); }, NTC_ENOTFOUND},
            {"no such file", [] { return ntc_open("srv", "seven"); }, NTC_ENOTFOUND},
            {"prefix of a name", [] { return ntc_open("srv", "si"); }, NTC_ENOTFOUND},
            {"read -1", [] { return ntc_read(-1, nullptr, 1); }, NTC_EBADF},
            {"read 16", [] { return ntc_read(16, nullptr, 1); }, NTC_EBADF},
            {"read never opened", [fd] { return ntc_read(fd + 1, nullptr, 1); }, NTC_EBADF},
            {"seek 16", [] { return ntc_seek(16, 0); }, NTC_EBADF},
            {"seek negative", [fd] { return ntc_seek(fd, -1); }, NTC_ENEGPOS},
            {"close never opened", [fd] { return ntc_close(fd + 1); }, NTC_EBADF},
        };
        for (const auto& c : cases) {
            ntc_error = 0;
            EXPECT_EQ(c.call(), -1) << c.what;
            EXPECT_EQ(ntc_error, c.error) << c.what;
        }
        EXPECT_EQ(read_all(fd, 100), "123456");
        // A missing server is looked for five seconds.
        const std::uint64_t start = now_ms();
        EXPECT_EQ(ntc_open("nosuch", "six"), -1);
        EXPECT_EQ(ntc_error, NTC_ENOTFOUND);
        EXPECT_GE(now_ms() - start, 5000u);
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(NtcClient, TheSeventeenthOpenFails) {
    Files files;
    const NTCFile* f = files.add("one", "1");
    ose::HarnessResult r = ntctest::run([&] {
        ntctest::reset_server();
        ntc_client_reset();
        ntc_list.push_back(f);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(ntc_open("srv", "one"), i);
        EXPECT_EQ(ntc_open("srv", "one"), -1);
        EXPECT_EQ(ntc_error, NTC_ENOSLOT);
        EXPECT_EQ(ntc_close(3), 0);
        EXPECT_EQ(ntc_open("srv", "one"), 3);
    });
    EXPECT_TRUE(r.body_finished);
}

// A server that answers opens with slot 0 and reads with `letter`; with
// `dies`, it answers one read step saying more follow, then ends, and ends
// on any seek or close.
void small_server(char letter, bool dies) {
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        if (sig == nullptr) return;
        const ose::SIGSELECT no = sig->sig_no;
        if (no == kNtcOpenReq) {
            reinterpret_cast<NtcOpenReq*>(sig)->h.status = 0;
            reinterpret_cast<NtcOpenReq*>(sig)->u.slot = 0;
        } else if (no == kNtcReadReq) {
            ose::SIGNAL* a = ose::alloc(kNtcReadAnswerSize, kNtcReadReq + 1);
            auto* ans = reinterpret_cast<NtcReadAnswer*>(a);
            ans->h.status = 0;
            ans->count = 10;
            ans->more = dies ? 1 : 0;
            std::memset(ans->data, letter, 10);
            ose::send(&a, ose::sender(&sig));
            ose::free_buf(&sig);
            if (dies) return;
            continue;
        } else if (no == kNtcSeekReq || no == kNtcCloseReq) {
            if (dies) {
                ose::free_buf(&sig);
                return;
            }
            reinterpret_cast<VudeRequestHeader*>(sig)->status = 0;
        } else {
            ose::free_buf(&sig);
            continue;
        }
        sig->sig_no = no + 1;
        ose::send(&sig, ose::sender(&sig));
    }
}

void start_small(const char* name, char letter, bool dies) {
    ose::start(ose::create_process_fn(
        name, [letter, dies] { small_server(letter, dies); }, 20));
}

TEST(NtcClient, AServerThatEndsMidRequestEndsTheDescriptor) {
    ose::HarnessResult r = ntctest::run([&] {
        ntc_client_reset();
        const struct {
            const char* what;
            std::function<long(int)> call;
            int error;  // after 77 was set
        } cases[] = {
            {"read", [](int fd) { return ntc_read(fd, std::string(100, ' ').data(), 100); },
             NTC_ESERVER_ENDED},
            {"seek", [](int fd) { return ntc_seek(fd, 5); }, NTC_ESERVER_ENDED},
            {"close", [](int fd) { return ntc_close(fd); }, 77},
        };
        int n = 0;
        for (const auto& c : cases) {
            const std::string name = "dying" + std::to_string(n++);
            start_small(name.c_str(), 'd', true);
            const int fd = ntc_open(name.c_str(), "any");
            ASSERT_GE(fd, 0) << c.what;
            ntc_error = 77;
            EXPECT_EQ(c.call(fd), -1) << c.what;
            EXPECT_EQ(ntc_error, c.error) << c.what;
            // The descriptor is gone.
            EXPECT_EQ(ntc_read(fd, nullptr, 1), -1) << c.what;
            EXPECT_EQ(ntc_error, NTC_EBADF) << c.what;
        }
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(NtcClient, FilesOfTwoServersWithTheSameSlotStayApart) {
    ose::HarnessResult r = ntctest::run([&] {
        ntc_client_reset();
        start_small("fa", 'a', false);
        start_small("fb", 'b', false);
        const int a = ntc_open("fa", "x");
        const int b = ntc_open("fb", "x");
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        EXPECT_NE(a, b);
        EXPECT_EQ(read_all(b, 10), std::string(10, 'b'));
        EXPECT_EQ(read_all(a, 10), std::string(10, 'a'));
        EXPECT_EQ(ntc_close(a), 0);
        EXPECT_EQ(read_all(b, 10), std::string(10, 'b'));
    });
    EXPECT_TRUE(r.body_finished);
}

TEST(NtcClient, TimedHuntWaitsForAProcessThatComesLate) {
    ose::HarnessResult r = ntctest::run([&] {
        const ose::PROCESS starter = ose::create_process_fn(
            "starter",
            [] {
                ose::delay(1000);
                ose::start(ose::create_process_fn(
                    "late", [] { ose::delay(100000); }, 20));
            },
            20);
        ose::start(starter);
        std::uint64_t start = now_ms();
        const ose::PROCESS late = vude_timed_hunt("late", 3000);
        EXPECT_NE(late, 0u);
        EXPECT_GE(now_ms() - start, 1000u);
        EXPECT_LT(now_ms() - start, 3000u);
        start = now_ms();
        EXPECT_EQ(vude_timed_hunt("never", 2000), 0u);
        EXPECT_GE(now_ms() - start, 2000u);
        // The hunt that gave up answers once "never" exists; a later hunt of
        // another name is not fooled by it.
        ose::start(ose::create_process_fn(
            "never", [] { ose::delay(100000); }, 20));
        ose::delay(10);
        EXPECT_EQ(vude_timed_hunt("late", 100), late);
    });
    EXPECT_TRUE(r.body_finished);
}

}  // namespace
