// Host stand-in for the management broker "VARIzovov": it announces itself
// to the name server, hands out table identifiers to the libraries that
// register rows, keeps the rows that management created, modified and
// deleted in its database, and replays them into a library that asks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/mgmt_broker/broker_store.h"
#include "platform/kernel.h"

namespace broker {

inline constexpr const char* kBrokerName = "VARIzovov";
// Attach signal for a library that registered rows.
inline constexpr ose::SIGSELECT BROKER_CLIENT_ENDED = 0x7D40;

// One registration a library holds.
struct Registration {
    ose::PROCESS owner = 0;
    std::string owner_name;
    std::uint32_t table = 0;
    std::string table_name;
    std::uint32_t table_version = 0;
    std::uint32_t sub_realm = 0;
    bool type1 = false;  // registration type 1 (flag 0x0001)
    bool extra = false;  // the extra flag (0x0004)
    Fields keys;         // the rows it takes, in tag order; none: every row
};

// What the broker shares with the host and with tests: its database, the
// settings a test may change while it runs, and what it saw. One context
// outlives the broker processes started with it, so that a restarted broker
// keeps the rows of one kept in memory.
class BrokerContext {
  public:
    BrokerContext(std::shared_ptr<BrokerStore> store, std::string system);

    BrokerStore& store() { return *store_; }
    const std::string& system() const { return system_; }
    // Set before a broker starts, while no broker runs.
    void set_system(std::string system) { system_ = std::move(system); }

    // The next `count` registrations of `table` ("": of any table) are
    // refused with `err`.
    void refuse_registrations(const std::string& table, std::uint32_t err, unsigned count);
    // The status byte (tag 3) of registration answers; none leaves it out.
    void set_status_byte(std::optional<std::uint8_t> status);

    // The registrations the running broker holds, by table identifier.
    std::vector<Registration> registrations() const;
    // Why signals were refused as malformed or unexpected, oldest first.
    std::vector<std::string> rejected() const;

    // The broker's side.
    std::optional<std::uint32_t> take_refusal(const std::string& table);
    std::optional<std::uint8_t> status_byte() const;
    void publish(std::vector<Registration> regs);
    void reject(std::string why);

  private:
    std::shared_ptr<BrokerStore> store_;
    std::string system_;
    mutable std::mutex m_;
    struct Refusal {
        std::string table;
        std::uint32_t err;
        unsigned count;
    };
    std::vector<Refusal> refusals_;
    std::optional<std::uint8_t> status_ = 0;
    std::vector<Registration> regs_;
    std::vector<std::string> rejected_;
};

// Starts "VARIzovov" on `kernel` from the host side. `system` is the system
// name its service is announced under (empty: the kernel's).
ose::PROCESS start_mgmt_broker(ose::Kernel& kernel, std::shared_ptr<BrokerContext> context,
                               ose::OSPRIORITY priority = 10);
// From a process of the kernel: ends the broker `running` (when it is still
// there) and starts a new one with the same context. The libraries see the
// old one end and the new one come, and register and replay again.
ose::PROCESS restart_mgmt_broker(ose::PROCESS running, std::shared_ptr<BrokerContext> context,
                                 ose::OSPRIORITY priority = 10);
// The context the broker process `pid` was started with; null when `pid`
// is no broker (any more).
std::shared_ptr<BrokerContext> running_broker_context(ose::PROCESS pid);

}  // namespace broker
