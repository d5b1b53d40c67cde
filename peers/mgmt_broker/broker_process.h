// The broker process: one loop that takes every signal, checks it and
// answers. Registrations live here; rows live in the context's store.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peers/mgmt_broker/broker_signals.h"
#include "peers/mgmt_broker/mgmt_broker.h"

namespace broker {

class BrokerProcess {
  public:
    explicit BrokerProcess(std::shared_ptr<BrokerContext> context);
    [[noreturn]] void run();
    // Handles one signal; clears `sig` when it keeps or frees it.
    void handle(ose::SIGNAL*& sig);

  private:
    void onRegister(ose::SIGNAL* sig, ose::PROCESS from);
    void onDeregister(ose::SIGNAL* sig, ose::PROCESS from);
    void onReplay(ose::SIGNAL* sig, ose::PROCESS from);
    void onClientEnded(ose::PROCESS client);

    void answerRegistration(const SmfView& req, ose::PROCESS to, std::uint32_t table,
                            std::uint32_t err);
    void replayRow(const StoredRow& row, const SmfView& req, ose::PROCESS to);
    void sendRequest(RowOp op, const Fields& fields, std::uint32_t sub_realm, const SmfView& req,
                     ose::PROCESS to);
    void superviseClient(ose::PROCESS client);
    void publish();
    void reject(ose::SIGNAL* sig, ose::PROCESS from, const std::string& why);

    std::shared_ptr<BrokerContext> context_;
    std::vector<Registration> regs_;
    std::map<ose::PROCESS, ose::OSATTREF> clients_;
    std::uint32_t nextReqId_;
};

}  // namespace broker
