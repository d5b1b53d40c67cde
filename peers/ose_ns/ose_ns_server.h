// The state and signal handling of one name server process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/ose.h"

// Signals between the name servers of linked kernels, and the server's own
// hunt and attach signals.
inline constexpr ose::SIGSELECT NSPEER_HUNT = 0x7BF0;     // a linked server exists
inline constexpr ose::SIGSELECT NSPEER_ATTACH = 0x7BF1;   // a linked server ended
inline constexpr ose::SIGSELECT NSPEER_CLIENT = 0x7BF2;   // a client process ended
inline constexpr ose::SIGSELECT NSPEER_ADDED = 0x7BF3;    // origin, name, path at 4
inline constexpr ose::SIGSELECT NSPEER_REMOVED = 0x7BF4;  // origin, name at 4
inline constexpr std::size_t NSPEER_STRINGS = 4;

// The hunt and attach signals of a link say which link they belong to.
struct NsPeerLinkSig {
    ose::be_u32 sigNo;
    ose::be_u32 link;  // index into the server's links
};
static_assert(offsetof(NsPeerLinkSig, link) == 4 && sizeof(NsPeerLinkSig) == 8);

class NameServer {
  public:
    // `self` is this kernel's "%s_%d" prefix, `links` the prefixes of the
    // other kernels of the board.
    NameServer(std::string self, std::vector<std::string> links);
    [[noreturn]] void run();
    void handle(ose::SIGNAL* sig);

  private:
    struct Service {
        ose::PROCESS owner = 0;  // local services
        std::string origin;      // remote services: the linked kernel
        std::string path;        // as seen from this kernel
    };
    struct Subscription {
        ose::PROCESS client;
        std::string name;
    };
    struct Link {
        std::string prefix;
        ose::PROCESS pid = 0;  // phantom of its server, 0 while hunting
    };

    void onAdd(ose::SIGNAL* sig);
    void onRemove(ose::SIGNAL* sig);
    void onSubscribe(ose::SIGNAL* sig);
    void onCancel(ose::SIGNAL* sig);
    void onClientEnded(ose::PROCESS client);
    void onLinkFound(ose::SIGNAL* sig);
    void onLinkEnded(ose::SIGNAL* sig);
    Link* linkOf(ose::SIGNAL* sig);
    void onPeerAdded(ose::SIGNAL* sig);
    void onPeerRemoved(ose::SIGNAL* sig);

    void superviseClient(ose::PROCESS client);
    void huntLink(std::size_t index);
    // A name's current provider: a local service before a remote one.
    const Service* lookup(const std::string& name) const;
    void sendPath(ose::PROCESS to, std::uint32_t id, const std::string& name,
                  const std::string& path, bool added);
    void notifySubscribers(const std::string& name, const std::string& path, bool added);
    void tellLinks(const std::string& name, const std::string& path, bool added);
    void tellLink(ose::PROCESS phantom, const std::string& name, const std::string& path,
                  bool added);
    void removeLocal(std::map<std::string, Service>::iterator it);

    std::string self_;
    std::vector<Link> links_;
    std::map<std::string, Service> local_;
    std::map<std::string, Service> remote_;
    std::map<std::uint32_t, Subscription> subscriptions_;
    std::map<ose::PROCESS, ose::OSATTREF> clients_;
    std::uint32_t lastSubscriptionId_ = 0;
};
