/*
 * Holds the state that is shared between the broker and code outside it: published registrations,
 * planned refusals, an optional status byte and a log of rejected signals. Each method here takes
 * the one mutex, and readers get copies, so a result stays valid but may be out of date.
 */
#include "peers/mgmt_broker/mgmt_broker.h"

namespace broker {

BrokerContext::BrokerContext(std::shared_ptr<BrokerStore> store, std::string system)
    : store_(std::move(store)), system_(std::move(system)) {}

void BrokerContext::refuse_registrations(const std::string& table, std::uint32_t err,
                                         unsigned count) {
    std::lock_guard lock(m_);
    refusals_.push_back({table, err, count});
}

void BrokerContext::set_status_byte(std::optional<std::uint8_t> status) {
    std::lock_guard lock(m_);
    status_ = status;
}

// The first entry that matches wins, in the order added; an empty table name matches every table.
// An entry with count 2 refuses two calls and is then gone.
std::optional<std::uint32_t> BrokerContext::take_refusal(const std::string& table) {
    std::lock_guard lock(m_);
    for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
        if (it->count == 0 || (!it->table.empty() && it->table != table)) continue;
        // Read before the erase below, which invalidates `it`.
        const std::uint32_t err = it->err;
        if (--it->count == 0) refusals_.erase(it);
        return err;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> BrokerContext::status_byte() const {
    std::lock_guard lock(m_);
    return status_;
}

std::vector<Registration> BrokerContext::registrations() const {
    std::lock_guard lock(m_);
    return regs_;
}

void BrokerContext::publish(std::vector<Registration> regs) {
    std::lock_guard lock(m_);
    regs_ = std::move(regs);
}

std::vector<std::string> BrokerContext::rejected() const {
    std::lock_guard lock(m_);
    return rejected_;
}

void BrokerContext::reject(std::string why) {
    std::lock_guard lock(m_);
    // Bounded: a process that floods the broker must not grow it for ever.
    if (rejected_.size() >= 1000) rejected_.erase(rejected_.begin());
    rejected_.push_back(std::move(why));
}

}  // namespace broker
