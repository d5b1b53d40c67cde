// The broker process: one loop that takes every signal, checks it and
// answers. Registrations, requests in flight and signals being put together
// from fragments live here; rows and names live in the context's store.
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
    // A management signal, received whole or put together from fragments.
    struct Message {
        ose::SIGSELECT no;
        const std::uint8_t* data;
        std::size_t size;
        ose::PROCESS from;
    };
    void dispatch(const Message& m);
    void reject(const Message& m, const std::string& why);
    void reject(ose::SIGSELECT no, ose::PROCESS from, const std::string& why);

    // Registration and replay (broker_registry.cpp).
    void onRegister(const Message& m);
    void onDeregister(const Message& m);
    void onReplay(const Message& m);
    void onClientEnded(ose::PROCESS client);
    void answerRegistration(const SmfView& req, ose::PROCESS to, std::uint32_t table,
                            std::uint32_t err);
    void replayRow(const StoredRow& row, const SmfView& req, ose::PROCESS to);
    void sendRequest(RowOp op, const Fields& fields, std::uint32_t sub_realm, const SmfView& req,
                     ose::PROCESS to);
    void superviseClient(ose::PROCESS client);
    void publish();

    // Management requests relayed to the owning library (broker_relay.cpp).
    struct Pending {
        ose::PROCESS user = 0;
        std::uint32_t user_req_id = 0;
        ose::SIGSELECT op = 0;
        std::uint32_t table = 0;
        std::uint32_t sub_realm = 0;
        Fields keys, fields;               // as the user gave them; fields hold the keys too
        std::vector<Registration> owners;  // the registration asked, then those a NEXT walks on to
        std::vector<std::string> pushed;
        ose::OSTICK since = 0;  // last sign of life, for the time limit
    };
    void onTablesRequest(const Message& m);
    void onRowRequest(const Message& m);
    void onResponse(const Message& m);
    void onPushMessage(const Message& m);
    void ask(std::uint32_t req_id, Pending& p);
    void finish(std::uint32_t req_id, std::uint32_t err, const Fields& response);
    void expire();
    std::vector<Registration> ownersFor(std::uint32_t table, ose::SIGSELECT op,
                                        std::uint32_t sub_realm, const Fields& keys) const;

    // Client operations of libraries against the store (broker_client_ops.cpp).
    void onClientOperation(const Message& m);
    void onPurge(const Message& m);
    // Resolve requests (broker_resolve.cpp).
    void onResolveName(const Message& m);
    void onResolveIndex(const Message& m);

    // Fragments (broker_fragments.cpp): true when `sig` was a piece and was
    // taken in; a completed signal is dispatched.
    bool takeFragment(ose::SIGNAL* sig, ose::PROCESS from);
    struct Partial {
        Bytes image;
        std::size_t expected = 0;
        ose::OSTICK since = 0;
    };

    ose::OSTICK msSince(ose::OSTICK since) const;

    std::shared_ptr<BrokerContext> context_;
    std::vector<Registration> regs_;
    std::map<ose::PROCESS, ose::OSATTREF> clients_;
    std::map<std::uint32_t, Pending> pending_;
    std::map<ose::PROCESS, Partial> partial_;
    std::uint32_t nextReqId_;
};

}  // namespace broker
