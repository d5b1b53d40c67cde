// Host stand-in for the application manager "appMgr:255.0": it takes the
// tool's end-of-batch notification (262) and lets the host see it came.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace peers {

class AppMgrLog {
  public:
    // Texts of the notifications taken, oldest first.
    std::vector<std::string> notifications() const;
    // Signals 262 too short to hold their text.
    unsigned rejected() const;
    // Called on the peer's thread for each notification taken.
    void on_notify(std::function<void(const std::string&)> callback);

    void add(const std::string& text);
    void reject();

  private:
    mutable std::mutex m_;
    std::vector<std::string> texts_;
    unsigned rejected_ = 0;
    std::function<void(const std::string&)> callback_;
};

struct AppMgr {
    ose::PROCESS pid = 0;
    std::shared_ptr<AppMgrLog> log;
};

AppMgr start_app_mgr(ose::Kernel& kernel, ose::OSPRIORITY priority = 10);

}  // namespace peers
