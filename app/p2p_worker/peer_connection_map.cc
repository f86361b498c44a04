#include "app/p2p_worker/peer_connection_map.h"

#include <cstdint>

#include "platform/p2p/host.h"

namespace qm::app::p2p_worker {

ValueMap peerConnectionMap(const p2p::ConnectionInfo& connection) {
  ValueMapBuilder map;
  map.set("remoteAddress", Value(connection.remoteAddress.toText()));
  map.set("relayed", Value(connection.remoteAddress.isCircuit()));
  map.set("direction", Value(p2p::directionName(connection.direction)));
  map.set("openedAt", Value(connection.openedAt.toLocal().toIso8601String()));
  if (!connection.security.empty()) map.set("security", Value(connection.security));
  if (!connection.multiplexer.empty()) map.set("muxer", Value(connection.multiplexer));
  map.set("streams", Value(static_cast<std::int64_t>(connection.streams)));
  return std::move(map).build();
}

std::vector<ValueMap> openConnectionMaps(const std::vector<p2p::ConnectionInfo>& connections) {
  std::vector<ValueMap> out;
  out.reserve(connections.size());
  for (const p2p::ConnectionInfo& c : connections) {
    if (!c.closed) out.push_back(peerConnectionMap(c));
  }
  return out;
}

}  // namespace qm::app::p2p_worker
