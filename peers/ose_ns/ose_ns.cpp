// Requests from clients of this kernel.
#include "peers/ose_ns/ose_ns.h"

#include <cstring>

#include "peers/ose_ns/ose_ns_server.h"
#include "platform/proc_name.h"
#include "utils/src/messaging/ns_signals.h"

namespace {

// Status of an add for a name that another process provides.
constexpr std::uint32_t kNameTaken = 1;

// The size counts the 4-byte signal number, which alloc sets, so clearing starts behind it. It
// must be at least 4, because size - 4 is unsigned and would wrap.
ose::SIGNAL* allocZeroed(ose::SIGSELECT signo, std::size_t size) {
    ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(size), signo);
    std::memset(reinterpret_cast<char*>(sig) + 4, 0, size - 4);
    return sig;
}

// The offset counts from the start of the signal. The name "svc-sys" at offset 8 makes a signal of
// 8 + 7 + 1 = 16 bytes, the last being the terminator.
ose::SIGNAL* allocNamed(ose::SIGSELECT signo, std::size_t nameOffset, const std::string& name) {
    ose::SIGNAL* sig = allocZeroed(signo, nameOffset + name.size() + 1);
    std::memcpy(reinterpret_cast<char*>(sig) + nameOffset, name.c_str(), name.size() + 1);
    return sig;
}

// ose::sender wants the address of a signal pointer, so it gets that of a local copy and the
// caller's pointer stays as it is.
ose::PROCESS senderOf(ose::SIGNAL* sig) {
    ose::SIGNAL* s = sig;
    return ose::sender(&s);
}

// Sending gives the buffer away. The pointer is passed by value, so the caller still holds the old
// address and must not use it afterwards.
void reply(ose::SIGNAL* sig, ose::PROCESS to) {
    ose::send(&sig, to);
}

}  // namespace

// Links start with pid 0, meaning not found yet. Nothing is sent here; the hunts wait for run(),
// which executes in the server's own process.
NameServer::NameServer(std::string self, std::vector<std::string> links) : self_(std::move(self)) {
    for (auto& prefix : links) links_.push_back({std::move(prefix), 0});
}

void NameServer::run() {
    // The hunts are placed before the first receive and answered by NSPEER_HUNT signals in the
    // loop, so clients are served even while a linked kernel has no server.
    for (std::size_t i = 0; i < links_.size(); ++i) huntLink(i);
    // A leading count of 0 selects every signal number.
    static const ose::SIGSELECT any[] = {0};
    for (;;) {
        ose::SIGNAL* sig = ose::receive(any);
        handle(sig);
        // Handlers only borrow the signal. It is freed here after each one, so whatever they keep
        // must be copied out first, as the std::string members do with names.
        ose::free_buf(&sig);
    }
}

void NameServer::handle(ose::SIGNAL* sig) {
    switch (sig->sig_no) {
        case NS_ADD_SERVICE_REQUEST:
            return onAdd(sig);
        case NS_REMOVE_SERVICE_REQUEST:
            return onRemove(sig);
        case NS_SUBSCRIBE_SERVICE_PATH_REQUEST:
            return onSubscribe(sig);
        case NS_CANCEL_SUBSCRIPTION_REQUEST:
            return onCancel(sig);
        // The attach signal carries no data: it comes back with the ended process as its sender,
        // and that identifies the client.
        case NSPEER_CLIENT:
            return onClientEnded(senderOf(sig));
        case NSPEER_HUNT:
            return onLinkFound(sig);
        case NSPEER_ATTACH:
            return onLinkEnded(sig);
        case NSPEER_ADDED:
            return onPeerAdded(sig);
        case NSPEER_REMOVED:
            return onPeerRemoved(sig);
        default:
            return;  // not ours: dropped
    }
}

// One attach per client is enough, however many services and subscriptions it has. Without the
// check a second attach would overwrite the stored reference and bring a second end signal.
void NameServer::superviseClient(ose::PROCESS client) {
    if (clients_.count(client) != 0) return;
    ose::SIGNAL* sig = allocZeroed(NSPEER_CLIENT, 4);
    clients_[client] = ose::attach(&sig, client);
}

// The result points into one of the maps and holds until that entry is erased, so use it before
// anything is removed. Null means that the name has no provider.
const NameServer::Service* NameServer::lookup(const std::string& name) const {
    if (auto it = local_.find(name); it != local_.end()) return &it->second;
    if (auto it = remote_.find(name); it != remote_.end()) return &it->second;
    return nullptr;
}

void NameServer::sendPath(ose::PROCESS to, std::uint32_t id, const std::string& name,
                          const std::string& path, bool added) {
    const ose::SIGSELECT signo =
        added ? NS_SUBSCRIBE_SERVICE_ADDED_PATH : NS_SUBSCRIBE_SERVICE_REMOVED_PATH;
    // The path comes first, then the name, each with its terminator, hence the 2. For path "test"
    // and name "svc-sys" the name offset is 5 and the area takes 13 bytes. Both offsets count from
    // the string area, not from the start of the signal.
    ose::SIGNAL* sig = allocZeroed(signo, NS_PATH_STRING_AREA + path.size() + name.size() + 2);
    auto* head = reinterpret_cast<NSSubscribeServicePath*>(sig);
    head->subscriptionId = id;
    head->pathOffset = 0;
    head->nameOffset = static_cast<std::uint32_t>(path.size() + 1);
    char* area = reinterpret_cast<char*>(sig) + NS_PATH_STRING_AREA;
    std::memcpy(area, path.c_str(), path.size() + 1);
    std::memcpy(area + path.size() + 1, name.c_str(), name.size() + 1);
    reply(sig, to);
}

// A client with several subscriptions to one name gets one signal for each, told apart by the
// identifier.
void NameServer::notifySubscribers(const std::string& name, const std::string& path, bool added) {
    for (const auto& [id, sub] : subscriptions_) {
        if (sub.name == name) sendPath(sub.client, id, name, path, added);
    }
}

void NameServer::onAdd(ose::SIGNAL* sig) {
    const char* name = ns_sig_string(sig, NS_SERVICE_REQUEST_NAME);
    if (name == nullptr) return;
    const ose::PROCESS client = senderOf(sig);
    std::uint32_t status = 0;
    bool added = false;
    if (auto it = local_.find(name); it != local_.end()) {
        // The owner adding its own service again gets status 0, but added stays false, so nobody
        // is notified twice.
        if (it->second.owner != client) status = kNameTaken;
    } else if (remote_.count(name) != 0) {
        status = kNameTaken;
    } else {
        superviseClient(client);
        // The path of a local service is the name of the process that added it.
        local_[name] = {client, {}, ose::process_name(client)};
        added = true;
    }
    // The reply goes out before the notifications, so a client subscribed to its own service sees
    // the answer to its request first.
    ose::SIGNAL* answer = allocNamed(NS_ADD_SERVICE_REPLY, NS_SERVICE_REPLY_NAME, name);
    reinterpret_cast<NSServiceReply*>(answer)->status = status;
    reply(answer, client);
    if (added) {
        const Service& service = local_[name];
        notifySubscribers(name, service.path, true);
        tellLinks(name, service.path, true);
    }
}

// Name and path are copied because erasing destroys the strings they come from. Only this iterator
// becomes invalid, which onClientEnded relies on while it walks the map.
void NameServer::removeLocal(std::map<std::string, Service>::iterator it) {
    const std::string name = it->first;
    const std::string path = it->second.path;
    local_.erase(it);
    notifySubscribers(name, path, false);
    tellLinks(name, path, false);
}

void NameServer::onRemove(ose::SIGNAL* sig) {
    const char* name = ns_sig_string(sig, NS_SERVICE_REQUEST_NAME);
    if (name == nullptr) return;
    const ose::PROCESS client = senderOf(sig);
    std::uint32_t status = 0;
    // Removing a name that is not there is done already; only another
    // process's service is refused.
    auto it = local_.find(name);
    if (it != local_.end() && it->second.owner != client) status = kNameTaken;
    ose::SIGNAL* answer = allocNamed(NS_REMOVE_SERVICE_REPLY, NS_SERVICE_REPLY_NAME, name);
    reinterpret_cast<NSServiceReply*>(answer)->status = status;
    reply(answer, client);
    // Nothing since the find has changed local_, so the iterator is still good.
    if (it != local_.end() && status == 0) removeLocal(it);
}

void NameServer::onSubscribe(ose::SIGNAL* sig) {
    const char* name = ns_sig_string(sig, NS_SUBSCRIBE_REQUEST_NAME);
    if (name == nullptr) return;
    const ose::PROCESS client = senderOf(sig);
    superviseClient(client);
    // Identifier 0 is never handed out: after 0xFFFFFFFF the counter wraps to 0 and is moved on to
    // 1.
    if (++lastSubscriptionId_ == 0) ++lastSubscriptionId_;
    const std::uint32_t id = lastSubscriptionId_;
    subscriptions_[id] = {client, name};
    ose::SIGNAL* answer =
        allocNamed(NS_SUBSCRIBE_SERVICE_PATH_REPLY, NS_SUBSCRIBE_REPLY_NAME, name);
    reinterpret_cast<NSSubscribeServicePathReply*>(answer)->subscriptionId = id;
    reply(answer, client);
    // The reply has gone first, so the client knows its identifier before a path signal carries
    // it.
    if (const Service* service = lookup(name)) sendPath(client, id, name, service->path, true);
}

void NameServer::onCancel(ose::SIGNAL* sig) {
    const auto* request = ose::view<NSCancelSubscription>(sig);
    if (request == nullptr) return;
    const ose::PROCESS client = senderOf(sig);
    const std::uint32_t id = request->subscriptionId;
    // A client can end its own subscriptions only. The reply repeats the identifier whether or not
    // one was erased.
    if (auto it = subscriptions_.find(id);
        it != subscriptions_.end() && it->second.client == client) {
        subscriptions_.erase(it);
    }
    ose::SIGNAL* answer = allocZeroed(NS_CANCEL_SUBSCRIPTION_REPLY, sizeof(NSCancelSubscription));
    reinterpret_cast<NSCancelSubscription*>(answer)->subscriptionId = id;
    reply(answer, client);
}

// Subscriptions go before services, so that removeLocal does not notify the process that has just
// ended. Dropping the clients_ entry lets a later request under the same pid attach anew.
void NameServer::onClientEnded(ose::PROCESS client) {
    clients_.erase(client);
    for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
        it = it->second.client == client ? subscriptions_.erase(it) : std::next(it);
    }
    for (auto it = local_.begin(); it != local_.end();) {
        // The successor is taken first because removeLocal erases the current entry.
        auto next = std::next(it);
        if (it->second.owner == client) removeLocal(it);
        it = next;
    }
}

ose::PROCESS ose_ns_start(ose::Kernel& kernel, ose::OSPRIORITY priority) {
    // Every server builds these prefixes the same way, for example "sys_2". They have to agree,
    // since onLinkEnded compares a service's origin with the link's prefix.
    const std::string self = kernel.system_name() + "_" + std::to_string(kernel.slot());
    std::vector<std::string> links;
    ose::Board& board = kernel.board();
    for (std::size_t i = 0; i < board.kernel_count(); ++i) {
        ose::Kernel& other = board.kernel(i);
        if (&other == &kernel) continue;
        links.push_back(other.system_name() + "_" + std::to_string(other.slot()));
    }
    // The server object lives inside the process body, so a restarted server begins with no
    // services or subscriptions.
    return kernel.spawn(
        "ose_ns", [self, links] { NameServer(self, links).run(); }, priority);
}
