// The broker's loop, its start and restart.
#include "peers/mgmt_broker/broker_process.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "peers/mgmt_broker/mgmt_client.h"
#include "peers/mgmt_broker/mgmt_command.h"
#include "peers/sys_logger/peer_service.h"
#include "smf/src/embmgt/framework/smf_err.h"
#include "utils/src/messaging/ns_signals.h"

namespace broker {

namespace {
// How often a broker with work in flight looks for silent peers.
constexpr ose::OSTIME kPollMs = 1000;
}  // namespace

// Takes current_process() as the first request id, so it has to run inside the broker process
// itself, as serve does. The ids then count up from that pid, and requests to libraries and
// replayed rows draw on the same counter.
BrokerProcess::BrokerProcess(std::shared_ptr<BrokerContext> context)
    : context_(std::move(context)), nextReqId_(ose::current_process()) {
    publish();  // a new broker holds no registration, whatever an earlier one held
}

void BrokerProcess::run() {
    mgmt_register_command();
    // The hunt is answered by a PEER_NS_FOUND signal, which reaches the loop below like any other;
    // handle then adds the broker's name there.
    peers::peer_ns_hunt();
    // A selection array with a count of zero lets receive take signals of every number.
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        // While requests are in flight or signals half received, wake now
        // and then to give up on those that went silent.
        const bool waiting = !pending_.empty() || !partial_.empty();
        ose::SIGNAL* sig = waiting ? ose::receive_w_tmo(kPollMs, any) : ose::receive(any);
        // Runs on each turn while something waits, not just after a quiet second, so steady
        // traffic can't put off the time limits. It comes before handle, so an answer that arrives
        // past the limit finds its request already gone.
        if (waiting) expire();
        if (sig == nullptr) continue;
        handle(sig);
        if (sig != nullptr) ose::free_buf(&sig);  // a handler that keeps it clears it
    }
}

// The ticks are widened to 64 bits before the multiplication: 5,000,000 ticks of 1000 us make
// 5,000,000,000, too much for 32 bits, and come out as 5,000,000 ms. A tick length of 0 counts as
// 1000 us, so one tick is then one millisecond.
ose::OSTICK BrokerProcess::msSince(ose::OSTICK since) const {
    const ose::OSTICK tick_us = ose::system_tick() == 0 ? 1000 : ose::system_tick();
    return static_cast<ose::OSTICK>(std::uint64_t(ose::get_ticks() - since) * tick_us / 1000);
}

void BrokerProcess::handle(ose::SIGNAL*& sig) {
    ose::SIGNAL* s = sig;
    // sender and sigsize want the address of a signal pointer; the copies s and t serve for that,
    // so that sig itself stays for run to free.
    const ose::PROCESS from = ose::sender(&s);
    switch (sig->sig_no) {
        case peers::PEER_NS_FOUND:
            return peers::peer_ns_add(&sig, kBrokerName, context_->system());
        case NS_ADD_SERVICE_REPLY:
            return;
        // The attached signal comes back with the ended process as its sender, so `from` is the
        // client that is gone.
        case BROKER_CLIENT_ENDED:
            return onClientEnded(from);
        default:
            break;
    }
    // A piece ends here: when it completes a signal, takeFragment has dispatched the whole
    // already.
    if (takeFragment(sig, from)) return;
    ose::SIGNAL* t = sig;
    // The message points into the signal's own buffer, which run frees after this returns. A
    // handler must copy what it wants to keep.
    dispatch({sig->sig_no, reinterpret_cast<const std::uint8_t*>(sig), ose::sigsize(&t), from});
}

void BrokerProcess::dispatch(const Message& m) {
    switch (m.no) {
        case SMF_REGISTER:
            return onRegister(m);
        case SMF_DEREGISTER:
            return onDeregister(m);
        case SMF_REPLAY:
            return onReplay(m);
        case SMF_RSP:
            return onResponse(m);
        case SMF_APPPUSHMSG:
            return onPushMessage(m);
        case SMF_GET:
        case SMF_NEXT:
        case SMF_CREATE:
        case SMF_MODIFY:
        case SMF_DELETE:
            // A request of ours that the library sent back unanswered,
            // because it was itself waiting for the broker.
            if (const auto v = smf_view(m.data, m.size); v && v->head->err == SMF_ERR_BOUNCED) {
                auto it = pending_.find(v->head->reqId);
                // Both the id and the process asked must fit; otherwise the signal is taken as the
                // library's own operation on the store. A bounced NEXT ends here and doesn't walk
                // on to further owners.
                if (it != pending_.end() && it->second.owners.front().owner == m.from) {
                    return finish(it->first, SMF_ERR_BOUNCED, {});
                }
            }
            return onClientOperation(m);
        case SMF_PURGE:
            return onPurge(m);
        case SMF_RESOLVE_NAME:
            return onResolveName(m);
        case SMF_RESOLVE_INDEX:
            return onResolveIndex(m);
        case BROKER_TABLES_REQUEST:
            return onTablesRequest(m);
        case BROKER_ROW_REQUEST:
            return onRowRequest(m);
        default:
            return reject(m, "unexpected signal");
    }
}

void BrokerProcess::reject(const Message& m, const std::string& why) {
    reject(m.no, m.from, why);
}

void BrokerProcess::reject(ose::SIGSELECT no, ose::PROCESS from, const std::string& why) {
    // Both numbers take at most 8 hex digits, which makes 35 characters and the NUL, well within
    // the 64.
    char head[64];
    std::snprintf(head, sizeof head, "signal 0x%x from 0x%x: ", static_cast<unsigned>(no),
                  static_cast<unsigned>(from));
    context_->reject(head + why);
}

void BrokerProcess::superviseClient(ose::PROCESS client) {
    // One attachment per process, however many tables it registers; a second would bring a second
    // BROKER_CLIENT_ENDED. Deregistering leaves the attachment in place.
    if (clients_.count(client) != 0) return;
    ose::SIGNAL* sig = ose::alloc(4, BROKER_CLIENT_ENDED);
    clients_[client] = ose::attach(&sig, client);
}

void BrokerProcess::onClientEnded(ose::PROCESS client) {
    // Forgetting the attachment lets a later process with the same pid be supervised anew.
    clients_.erase(client);
    partial_.erase(client);
    std::erase_if(regs_, [client](const Registration& r) { return r.owner == client; });
    publish();
    // The ids are gathered first because finish erases from pending_, which would upset a loop
    // over it. Users waiting for this client hear of it now instead of after the silence limit.
    std::vector<std::uint32_t> lost;
    for (const auto& [id, p] : pending_) {
        if (!p.owners.empty() && p.owners.front().owner == client) lost.push_back(id);
    }
    for (std::uint32_t id : lost) finish(id, SMF_ERR_TIMEOUT, {});
}

void BrokerProcess::publish() {
    context_->publish(regs_);
}

namespace {

// The contexts of the brokers started, by pid, so that a restart asked for
// at the prompt finds the one to start the new broker with.
std::mutex g_running_m;
// Weak pointers, so that this map doesn't keep a context and its store alive after the last broker
// using it is gone.
std::map<ose::PROCESS, std::weak_ptr<BrokerContext>> g_running;

void serve(std::shared_ptr<BrokerContext> context) {
    {
        std::lock_guard lock(g_running_m);
        std::erase_if(g_running, [](const auto& kv) { return kv.second.expired(); });
        // Entered from within the new process, where its pid is at hand, and before the loop
        // starts.
        g_running[ose::current_process()] = context;
    }
    BrokerProcess(std::move(context)).run();
}

}  // namespace

// Gives null for a pid that started no broker here and for one whose context no longer exists.
std::shared_ptr<BrokerContext> running_broker_context(ose::PROCESS pid) {
    std::lock_guard lock(g_running_m);
    auto it = g_running.find(pid);
    return it != g_running.end() ? it->second.lock() : nullptr;
}

ose::PROCESS start_mgmt_broker(ose::Kernel& kernel, std::shared_ptr<BrokerContext> context,
                               ose::OSPRIORITY priority) {
    // A system name set beforehand stays; the kernel's name just fills an empty one.
    if (context->system().empty()) context->set_system(kernel.system_name());
    return kernel.spawn(
        kBrokerName, [context] { serve(context); }, priority);
}

ose::PROCESS restart_mgmt_broker(ose::PROCESS running, std::shared_ptr<BrokerContext> context,
                                 ose::OSPRIORITY priority) {
    // A pid of 0 or of a process already dead is passed over, so this also serves to start a
    // broker when none runs.
    if (running != 0 && ose::get_ptype(running) != ose::OS_ZOOMBIE &&
        ose::get_ptype(running) != ose::OS_ILLEGAL) {
        ose::kill_proc(running);
    }
    // A created process stands still until start. The new broker takes over the context with its
    // rows and names, but begins with no registrations.
    const ose::PROCESS pid = ose::create_process_fn(
        kBrokerName, [context] { serve(context); }, priority);
    ose::start(pid);
    return pid;
}

}  // namespace broker
