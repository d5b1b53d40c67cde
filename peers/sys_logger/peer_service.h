// Announcing a peer's service to the name server "ose_ns", as the appliance's
// programs do, so that the load module's subscriptions find it.
#pragma once

#include <string>

#include "platform/ose.h"

namespace peers {

// Signal number that the peer's hunt for "ose_ns" comes back with.
inline constexpr ose::SIGSELECT PEER_NS_FOUND = 0x7EF0;

// Hunts "ose_ns" with a PEER_NS_FOUND hunt signal; when that comes back the
// peer calls peer_ns_add with it. `service` + "-" + `system` is the full name.
void peer_ns_hunt();
// Sends the add-service request for the calling process to the name server
// that sent `found` (freed).
void peer_ns_add(ose::SIGNAL** found, const std::string& service, const std::string& system);

}  // namespace peers
