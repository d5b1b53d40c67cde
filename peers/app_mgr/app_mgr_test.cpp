/*
 * Sends the application manager peer notifications of several sizes and one foreign signal, then
 * checks its log after the run. The log is reached through the AppMgr filled in by the setup step,
 * which also installs the callback before the first signal is sent.
 */
#include "peers/app_mgr/app_mgr.h"

#include <gtest/gtest.h>

#include <cstring>

#include "modpak/app_mgr_signals.h"

namespace peers {
namespace {

// `size` is that of the whole signal, with the text from byte 12 on. Longer text is cut to fit,
// and the zeroed rest ends shorter text.
void send_notify(ose::OSBUFSIZE size, const char* text) {
    ose::PROCESS app = 0;
    ASSERT_TRUE(ose::hunt(modpak::kAppMgrName, 0, &app, nullptr));
    ose::SIGNAL* sig = ose::alloc(size, modpak::APPMGR_NOTIFY);
    auto* bytes = reinterpret_cast<char*>(sig);
    std::memset(bytes + 4, 0, size - 4);
    if (size > 12)
        std::memcpy(bytes + 12, text, std::min<std::size_t>(std::strlen(text), size - 12));
    ose::send(&sig, app);
    // Gives the peer time to take the signal before the next step.
    ose::delay(1);
}

TEST(AppMgr, TakesNotificationsAndRejectsShortOnes) {
    AppMgr app;
    std::vector<std::string> seen_by_callback;
    ose::HarnessOptions h;
    h.setup = [&](ose::Kernel& k) {
        app = start_app_mgr(k);
        app.log->on_notify([&](const std::string& t) { seen_by_callback.push_back(t); });
    };
    ose::run_process(
        [&] {
            send_notify(17, "/");
            send_notify(17, "/full");  // five characters, no NUL inside the signal
            // One byte less than the signals above, and too short to be viewed as a notification.
            send_notify(16, "/");
            // Another signal number is freed and ignored.
            ose::PROCESS pid = 0;
            ose::hunt(modpak::kAppMgrName, 0, &pid, nullptr);
            ose::SIGNAL* s = ose::alloc(17, 999);
            ose::send(&s, pid);
            ose::delay(1);
        },
        h);
    EXPECT_EQ(app.log->notifications(), (std::vector<std::string>{"/", "/full"}));
    EXPECT_EQ(seen_by_callback, app.log->notifications());
    EXPECT_EQ(app.log->rejected(), 1u);
}

}  // namespace
}  // namespace peers
