/*
 * Finds the application manager by name and sends it one fixed notification, with progress on
 * standard output. If the hunt runs out of time, a message is printed and nothing is sent.
 */
#include "modpak/app_mgr_notify.h"

#include <cstdio>
#include <cstring>

#include "modpak/app_mgr_signals.h"
#include "platform/efs.h"

namespace modpak {

namespace {

constexpr ose::SIGSELECT kHuntSig = 512;
constexpr ose::OSBUFSIZE kHuntSigSize = 16;
constexpr ose::OSTIME kAppMgrWaitMs = 1000;

}  // namespace

ose::PROCESS timed_hunt(const char* name, ose::OSTIME ms) {
    ose::SIGNAL* hunt_sig = ose::alloc(kHuntSigSize, kHuntSig);
    ose::PROCESS pid = 0;
    // The hunt signal comes back once the process exists, and its sender is the process that was
    // sought, so the id is taken from there before the buffer is freed.
    ose::hunt(name, 0, &pid, &hunt_sig);
    const ose::SIGSELECT sel[] = {1, kHuntSig};
    ose::SIGNAL* found = ose::receive_w_tmo(ms, sel);
    if (found == nullptr) return 0;
    pid = ose::sender(&found);
    ose::free_buf(&found);
    return pid;
}

void notify_appMgr() {
    std::FILE* out = ose::std_out();
    std::fputs("Notifying appMgr ...", out);
    std::fflush(out);
    const ose::PROCESS app_mgr = timed_hunt(kAppMgrName, kAppMgrWaitMs);
    if (app_mgr == 0) {
        std::fputs("could not locate appMgr\n", out);
        return;
    }
    ose::SIGNAL* sig = ose::alloc(sizeof(AppMgrNotify), APPMGR_NOTIFY);
    auto* n = reinterpret_cast<AppMgrNotify*>(sig);
    n->word4 = 0;
    n->word8 = 0;
    std::memset(n->text, 0, sizeof n->text);
    n->text[0] = '/';
    ose::send(&sig, app_mgr);
    std::fputs("done\n", out);
}

}  // namespace modpak
