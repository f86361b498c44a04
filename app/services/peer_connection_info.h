#pragma once

// What the peer-to-peer worker reports of the connections to one peer: a
// record per connection read from the worker's connection maps, and the
// list with the time it was answered. (Not the node client's connection
// record, which lives in its own namespace.)

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/value.h"

namespace qm::app::p2p_service {

struct PeerConnection {
  std::string remoteAddress;
  bool relayed = false;
  std::string direction = "unknown";
  std::optional<DateTime> openedAt;
  std::optional<std::string> security;
  std::optional<std::string> muxer;
  std::int64_t streams = 0;

  // "remoteAddress" is required; "relayed", "direction" and "streams" read
  // as false, "unknown" and 0 when absent or null; "openedAt" is ISO 8601.
  // TypeError or FormatError for a map that breaks these rules.
  static PeerConnection fromJson(const ValueMap& map);
  // "openedAt", "security" and "muxer" only when known.
  ValueMap toJson() const;

  // The transport of the connection's own leg (for a relayed connection the
  // leg to the relay): "WebRTC", "WebSocket", "QUIC", "UDX", "TCP", "UDP" or
  // "unknown". QUIC and UDX run over UDP and WebSocket over TCP, so the more
  // specific protocol wins.
  std::string transport() const;
  // The relay's peer id of a relayed connection: the component after the
  // last "p2p" before the first "/p2p-circuit"; none when not relayed or
  // not named.
  std::optional<std::string> relayPeerId() const;
  // "IPv4", "IPv6", "DNS" (any dns, dns4, dns6 or dnsaddr component) or none.
  std::optional<std::string> ipFamily() const;
};

enum class PeerLinkKind { none, direct, relayed };

struct PeerConnectionInfo {
  std::vector<PeerConnection> connections;
  DateTime answeredAt;

  // None without connections; direct when one connection is not relayed.
  PeerLinkKind kind() const;
  // A copy of the connections, direct ones first, each group in its order.
  std::vector<PeerConnection> ordered() const;
  // A direct link is up while a relayed connection is still open.
  bool relayStillOpen() const;
};

}  // namespace qm::app::p2p_service
