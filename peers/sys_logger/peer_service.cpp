/*
 * Registers a peer's service with the name server in two steps. The hunt only leaves a signal to
 * be delivered when "ose_ns" is found; the sender of that signal is then the address for the
 * request.
 */
#include "peers/sys_logger/peer_service.h"

#include <cstring>

#include "utils/src/messaging/ns_signals.h"

namespace peers {

void peer_ns_hunt() {
    ose::SIGNAL* sig = ose::alloc(4, PEER_NS_FOUND);
    ose::PROCESS ns = 0;
    ose::hunt("ose_ns", 0, &ns, &sig);
}

void peer_ns_add(ose::SIGNAL** found, const std::string& service, const std::string& system) {
    // The sender has to be read before the signal is freed.
    const ose::PROCESS ns = ose::sender(found);
    ose::free_buf(found);
    const std::string full = service + "-" + system;
    ose::SIGNAL* req =
        ose::alloc(static_cast<ose::OSBUFSIZE>(full.size() + 8), NS_ADD_SERVICE_REQUEST);
    std::memcpy(reinterpret_cast<char*>(req) + NS_SERVICE_REQUEST_NAME, full.c_str(),
                full.size() + 1);
    ose::send(&req, ns);
}

}  // namespace peers
