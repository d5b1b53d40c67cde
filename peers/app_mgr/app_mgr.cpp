/*
 * Runs a peer process that receives signals and records the text of each notification in a log the
 * host can read. start_app_mgr creates the log and gives the process its own shared pointer to it,
 * so the log lives as long as either side needs it. The peer's thread writes while the host reads,
 * hence the one mutex around the log's state.
 */
#include "peers/app_mgr/app_mgr.h"

#include <cstring>

#include "modpak/app_mgr_signals.h"

namespace peers {

std::vector<std::string> AppMgrLog::notifications() const {
    std::lock_guard lock(m_);
    return texts_;
}

unsigned AppMgrLog::rejected() const {
    std::lock_guard lock(m_);
    return rejected_;
}

void AppMgrLog::on_notify(std::function<void(const std::string&)> callback) {
    std::lock_guard lock(m_);
    callback_ = std::move(callback);
}

void AppMgrLog::add(const std::string& text) {
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard lock(m_);
        texts_.push_back(text);
        // Copied under the lock but called after its release, so the callback may itself use the
        // log, for instance call notifications(), without a deadlock.
        callback = callback_;
    }
    if (callback) callback(text);
}

void AppMgrLog::reject() {
    std::lock_guard lock(m_);
    ++rejected_;
}

namespace {

void serve(const std::shared_ptr<AppMgrLog>& log) {
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        if (sig->sig_no == modpak::APPMGR_NOTIFY) {
            const auto* n = ose::view<modpak::AppMgrNotify>(sig);
            if (n == nullptr) {
                log->reject();
            } else {
                // The text need not end in a NUL, so the search stops at the signal's end. With
                // the text at byte 12, a 17-byte signal leaves room for 5 characters, and "/full"
                // is taken whole.
                const std::size_t room = ose::sigsize(&sig) - offsetof(modpak::AppMgrNotify, text);
                const void* nul = std::memchr(n->text, '\0', room);
                const std::size_t len =
                    nul != nullptr
                        ? static_cast<std::size_t>(static_cast<const char*>(nul) - n->text)
                        : room;
                log->add(std::string(n->text, len));
            }
        }
        ose::free_buf(&sig);
    }
}

}  // namespace

AppMgr start_app_mgr(ose::Kernel& kernel, ose::OSPRIORITY priority) {
    AppMgr app;
    app.log = std::make_shared<AppMgrLog>();
    app.pid = kernel.spawn(
        modpak::kAppMgrName, [log = app.log] { serve(log); }, priority);
    return app;
}

}  // namespace peers
