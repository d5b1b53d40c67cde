// The name servers of linked kernels tell each other of their local
// services: on finding a linked server each sends it all of them, and then
// every change. The path a linked kernel sees has this kernel's "%s_%d/"
// prefix in front of the owner's name.
#include <cstring>

#include "peers/ose_ns/ose_ns_server.h"
#include "utils/src/messaging/ns_signals.h"

namespace {

// The strings lie back to back, each with its terminator. "sys_2", "svc-sys" and "sys_2/provider2"
// take 4 + 6 + 8 + 16 = 34 bytes. Every byte behind the signal number is written, so nothing needs
// clearing.
ose::SIGNAL* allocStrings(ose::SIGSELECT signo, std::initializer_list<const std::string*> texts) {
    std::size_t size = NSPEER_STRINGS;
    for (const std::string* t : texts) size += t->size() + 1;
    ose::SIGNAL* sig = ose::alloc(static_cast<ose::OSBUFSIZE>(size), signo);
    char* at = reinterpret_cast<char*>(sig) + NSPEER_STRINGS;
    for (const std::string* t : texts) {
        std::memcpy(at, t->c_str(), t->size() + 1);
        at += t->size() + 1;
    }
    return sig;
}

// The consecutive strings of a linked server's signal; false when any of them
// is missing or unterminated.
bool readStrings(ose::SIGNAL* sig, std::initializer_list<const char**> out) {
    std::size_t offset = NSPEER_STRINGS;
    for (const char** text : out) {
        *text = ns_sig_string(sig, offset);
        if (*text == nullptr) return false;
        // The next string starts behind this one's terminator: "sys_2" at 4 puts the next at 10.
        // On failure the earlier outputs are already set, so callers must return without using
        // them.
        offset += std::strlen(*text) + 1;
    }
    return true;
}

// The index travels in the signal, so that linkOf can tell which link a returned hunt or attach
// signal is about.
ose::SIGNAL* linkSignal(ose::SIGSELECT signo, std::size_t index) {
    ose::SIGNAL* sig = ose::alloc(sizeof(NsPeerLinkSig), signo);
    reinterpret_cast<NsPeerLinkSig*>(sig)->link = static_cast<std::uint32_t>(index);
    return sig;
}

}  // namespace

void NameServer::huntLink(std::size_t index) {
    ose::SIGNAL* huntSig = linkSignal(NSPEER_HUNT, index);
    ose::PROCESS ignored = 0;
    // The pid is not taken from the call but from the sender of the returned signal, so a server
    // found at once and one found later both go through onLinkFound.
    ose::hunt((links_[index].prefix + "/ose_ns").c_str(), 0, &ignored, &huntSig);
}

// Null for a signal too short to hold an index or an index out of range. The pointer stays good
// because links_ does not change after construction.
NameServer::Link* NameServer::linkOf(ose::SIGNAL* sig) {
    const auto* head = ose::view<NsPeerLinkSig>(sig);
    if (head == nullptr || head->link >= links_.size()) return nullptr;
    return &links_[head->link];
}

void NameServer::onLinkFound(ose::SIGNAL* sig) {
    Link* link = linkOf(sig);
    if (link == nullptr) return;
    ose::SIGNAL* s = sig;
    link->pid = ose::sender(&s);
    ose::SIGNAL* attachSig = linkSignal(NSPEER_ATTACH, link - links_.data());
    ose::attach(&attachSig, link->pid);
    // Services added before the link was found are sent here; with the pid now set, later changes
    // reach it through tellLinks.
    for (const auto& [name, service] : local_) tellLink(link->pid, name, service.path, true);
}

void NameServer::onLinkEnded(ose::SIGNAL* sig) {
    Link* link = linkOf(sig);
    if (link == nullptr) return;
    // With the pid cleared, tellLinks skips this link until the server is found again.
    link->pid = 0;
    for (auto it = remote_.begin(); it != remote_.end();) {
        if (it->second.origin != link->prefix) {
            ++it;
            continue;
        }
        const std::string name = it->first;
        const std::string path = it->second.path;
        it = remote_.erase(it);
        notifySubscribers(name, path, false);
    }
    // Hunting again picks up a restarted server, which then gets the full list of local services
    // from onLinkFound.
    huntLink(link - links_.data());
}

void NameServer::tellLink(ose::PROCESS phantom, const std::string& name, const std::string& path,
                          bool added) {
    // Path "provider" on the kernel "sys_2" is sent as "sys_2/provider". A removal leaves the path
    // out, since the receiver has it stored under the name.
    const std::string seen = self_ + "/" + path;
    ose::SIGNAL* sig = added ? allocStrings(NSPEER_ADDED, {&self_, &name, &seen})
                             : allocStrings(NSPEER_REMOVED, {&self_, &name});
    ose::send(&sig, phantom);
}

void NameServer::tellLinks(const std::string& name, const std::string& path, bool added) {
    for (const Link& link : links_) {
        if (link.pid != 0) tellLink(link.pid, name, path, added);
    }
}

void NameServer::onPeerAdded(ose::SIGNAL* sig) {
    const char *origin = nullptr, *name = nullptr, *path = nullptr;
    if (!readStrings(sig, {&origin, &name, &path})) return;
    // A name provided here already stays with its local owner.
    if (local_.count(name) != 0) return;
    // Owner 0 marks a service without a local process; removal goes by the origin instead.
    remote_[name] = {0, origin, path};
    notifySubscribers(name, path, true);
}

void NameServer::onPeerRemoved(ose::SIGNAL* sig) {
    const char *origin = nullptr, *name = nullptr;
    if (!readStrings(sig, {&origin, &name})) return;
    auto it = remote_.find(name);
    // A removal counts only from the kernel whose entry is stored. One whose add was ignored in
    // favour of a local owner must not take away another's service.
    if (it == remote_.end() || it->second.origin != origin) return;
    const std::string path = it->second.path;
    remote_.erase(it);
    notifySubscribers(name, path, false);
}
