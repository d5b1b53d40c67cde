// The broker's loop, its start and restart.
#include "peers/mgmt_broker/broker_process.h"

#include <cstdio>

#include "peers/sys_logger/peer_service.h"
#include "utils/src/messaging/ns_signals.h"

namespace broker {

BrokerProcess::BrokerProcess(std::shared_ptr<BrokerContext> context)
    : context_(std::move(context)), nextReqId_(ose::current_process()) {
    publish();  // a new broker holds no registration, whatever an earlier one held
}

void BrokerProcess::run() {
    peers::peer_ns_hunt();
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        if (sig == nullptr) continue;
        handle(sig);
        if (sig != nullptr) ose::free_buf(&sig);  // a handler that keeps it clears it
    }
}

void BrokerProcess::handle(ose::SIGNAL*& sig) {
    ose::SIGNAL* s = sig;
    const ose::PROCESS from = ose::sender(&s);
    switch (sig->sig_no) {
        case peers::PEER_NS_FOUND:
            return peers::peer_ns_add(&sig, kBrokerName, context_->system());
        case NS_ADD_SERVICE_REPLY:
            return;
        case SMF_REGISTER:
            return onRegister(sig, from);
        case SMF_DEREGISTER:
            return onDeregister(sig, from);
        case SMF_REPLAY:
            return onReplay(sig, from);
        case BROKER_CLIENT_ENDED:
            return onClientEnded(from);
        default:
            return reject(sig, from, "unexpected signal");
    }
}

void BrokerProcess::reject(ose::SIGNAL* sig, ose::PROCESS from, const std::string& why) {
    char head[64];
    std::snprintf(head, sizeof head, "signal 0x%x from 0x%x: ", static_cast<unsigned>(sig->sig_no),
                  static_cast<unsigned>(from));
    context_->reject(head + why);
}

void BrokerProcess::superviseClient(ose::PROCESS client) {
    if (clients_.count(client) != 0) return;
    ose::SIGNAL* sig = ose::alloc(4, BROKER_CLIENT_ENDED);
    clients_[client] = ose::attach(&sig, client);
}

void BrokerProcess::onClientEnded(ose::PROCESS client) {
    clients_.erase(client);
    std::erase_if(regs_, [client](const Registration& r) { return r.owner == client; });
    publish();
}

void BrokerProcess::publish() {
    context_->publish(regs_);
}

namespace {

void serve(std::shared_ptr<BrokerContext> context) {
    BrokerProcess(std::move(context)).run();
}

}  // namespace

ose::PROCESS start_mgmt_broker(ose::Kernel& kernel, std::shared_ptr<BrokerContext> context,
                               ose::OSPRIORITY priority) {
    if (context->system().empty()) context->set_system(kernel.system_name());
    return kernel.spawn(
        kBrokerName, [context] { serve(context); }, priority);
}

ose::PROCESS restart_mgmt_broker(ose::PROCESS running, std::shared_ptr<BrokerContext> context,
                                 ose::OSPRIORITY priority) {
    if (running != 0 && ose::get_ptype(running) != ose::OS_ZOOMBIE &&
        ose::get_ptype(running) != ose::OS_ILLEGAL) {
        ose::kill_proc(running);
    }
    const ose::PROCESS pid = ose::create_process_fn(
        kBrokerName, [context] { serve(context); }, priority);
    ose::start(pid);
    return pid;
}

}  // namespace broker
