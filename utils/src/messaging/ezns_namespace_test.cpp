/*
 * Checks how the namespace suffix is built, kept, appended to a name and cut off again. The bodies
 * run inside a harness process, because the suffix comes from the "SystemName" variable of a block
 * and is then stored under NS_SUFFIX in the process environment. Every table row gets a harness
 * run of its own, so a suffix kept by one row cannot answer for the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "utils/src/messaging/dispatch_testing.h"
#include "utils/src/messaging/ezns.h"

namespace {

// Runs `body` in a process whose block has "SystemName" = `systemName`
// (none when nullopt).
void withSystemName(std::optional<std::string> systemName, std::function<void()> body) {
    ose::HarnessResult r =
        msgtest::run(std::move(body), {}, systemName ? systemName->c_str() : nullptr);
    // An expectation that is not reached cannot fail, so a body that hangs or dies early has to be
    // caught here.
    EXPECT_TRUE(r.body_finished);
}

TEST(EznsNamespace, SuffixIsDashAndSystemNameWithoutSlot) {
    struct Case {
        std::optional<std::string> systemName;
        std::string suffix;
    };
    // The cut is at the last underscore: "a_b_12" keeps "a_b", "alpha" has none and stays whole,
    // and "_7" leaves an empty name, so just the dash.
    const std::vector<Case> cases = {
        {"sys_3", "-sys"},
        {"alpha", "-alpha"},
        {"a_b_12", "-a_b"},
        {"_7", "-"},
    };
    for (const Case& c : cases) {
        withSystemName(c.systemName, [&] {
            const char* first = zep_get_namespace_suffix();
            EXPECT_EQ(std::string(first), c.suffix) << c.systemName.value_or("(none)");
            // Built once per process: the same text stays, even if the name changes.
            ose::set_env(ose::get_bid(ose::current_process()), "SystemName", "other_1");
            // Compares pointers, not text: a rebuilt suffix would be another buffer holding
            // "-other".
            EXPECT_EQ(zep_get_namespace_suffix(), first);
            ose::OSADDRESS stored = 0;
            EXPECT_TRUE(ose::get_envp(ose::current_process(), "NS_SUFFIX", &stored));
            EXPECT_EQ(stored, reinterpret_cast<ose::OSADDRESS>(first));
        });
    }
}

TEST(EznsNamespace, SuffixWaitsUntilMainPublishesTheSystemName) {
    // "main" exists from the start but names the system only later; the
    // asking process has no name of its own.
    auto setup = [](ose::Kernel& k) {
        // The final receive waits for a number nobody sends here, which keeps "main" alive to be
        // hunted.
        k.spawn("main", [] {
            ose::delay(350);
            ose::set_env(ose::get_bid(ose::current_process()), "SystemName", "late_2");
            static const ose::SIGSELECT none[] = {1, 0xFFFF};
            ose::receive(none);
        });
    };
    ose::HarnessResult r = msgtest::run(
        [] {
            const ose::OSTICK before = ose::get_ticks();
            EXPECT_STREQ(zep_get_namespace_suffix(), "-late");
            // Polls are 100 ms apart, so the first one after the 350 ms delay comes at about 400
            // ms; only the lower bound is checked.
            EXPECT_GE(ose::get_ticks() - before, 350u * 1000 / ose::system_tick());
        },
        setup, nullptr);
    EXPECT_TRUE(r.body_finished);
}

TEST(EznsNamespace, AddNeedsRoomForNameSuffixAndTerminator) {
    withSystemName("sys_1", [] {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        // "abc" + "-sys" + NUL = 8 bytes.
        EXPECT_EQ(zep_add_namespace(buf, 7, "abc"), -1);
        EXPECT_EQ(buf[0], 'x') << "untouched when too small";
        EXPECT_EQ(zep_add_namespace(buf, 8, "abc"), 7);
        EXPECT_STREQ(buf, "abc-sys");
        EXPECT_EQ(zep_add_namespace(buf, sizeof buf, ""), 4);
        EXPECT_STREQ(buf, "-sys");
        EXPECT_EQ(zep_add_namespace(nullptr, 8, "abc"), -1);
        EXPECT_EQ(zep_add_namespace(buf, 8, nullptr), -1);
    });
}

TEST(EznsNamespace, StripCutsOnlyATrailingSuffixFromALongerName) {
    withSystemName("sys_1", [] {
        // "-sys" stays because the name must be longer than the suffix, and "svc-sys-sys" loses
        // one suffix per call.
        const std::vector<std::pair<std::string, std::string>> cases = {
            {"svc-sys", "svc"},       {"-sys", "-sys"},           {"sys", "sys"},
            {"svc-sysx", "svc-sysx"}, {"svc-sys-sys", "svc-sys"}, {"", ""},
            {"a-sy", "a-sy"},
        };
        for (const auto& [in, out] : cases) {
            // Stripping writes a terminator into the text, so each row needs a writable copy.
            std::vector<char> text(in.begin(), in.end());
            text.push_back('\0');
            EXPECT_EQ(zep_strip_namespace(text.data()), text.data());
            EXPECT_STREQ(text.data(), out.c_str()) << in;
        }
        EXPECT_EQ(zep_strip_namespace(nullptr), nullptr);
    });
}

}  // namespace
