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
};

struct PeerConnectionInfo {
  std::vector<PeerConnection> connections;
  DateTime answeredAt;
};

}  // namespace qm::app::p2p_service
