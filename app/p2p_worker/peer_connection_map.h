#pragma once

// The map form of one open connection to a peer, as the connections answer
// carries it to the user-interface side: "remoteAddress" (multiaddress
// text), "relayed" (the address goes through "p2p-circuit"), "direction"
// ("inbound" or "outbound"), "openedAt" (ISO 8601, local time), "security"
// and "muxer" (each only when the connection names one) and "streams" (the
// streams open on it).

#include <vector>

#include "platform/value/value.h"

namespace qm::p2p {
struct ConnectionInfo;
}

namespace qm::app::p2p_worker {

ValueMap peerConnectionMap(const p2p::ConnectionInfo& connection);
// The maps of the connections that are not closed, in the order given.
std::vector<ValueMap> openConnectionMaps(const std::vector<p2p::ConnectionInfo>& connections);

}  // namespace qm::app::p2p_worker
