#pragma once

// The relay client's settings: the servers it may use, in order of
// preference, and its time-outs and retrieval interval.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/log/duration.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/value.h"

namespace qm::relay {

// The first 12 characters of a peer id's text and "...", as log lines and
// text forms show peers.
std::string shortPeer(const p2p::PeerId& peer);

struct SFServerPreference {
  p2p::PeerId serverId;
  // Lower is tried first.
  std::int64_t priority = 0;
  // Carried and shown; the choice does not use it.
  std::int64_t weight = 50;

  // {"server_id", "priority", "weight"} in that order.
  Value toJson() const;
  std::string toString() const;
};

struct SFClientConfig {
  std::vector<SFServerPreference> servers;
  bool autoRetrieval = false;
  Duration retrievalInterval = Duration::seconds(30);
  std::int64_t maxRetries = 3;
  Duration connectionTimeout = Duration::seconds(10);
  Duration messageTimeout = Duration::seconds(30);
  Duration retryBaseDelay = Duration::seconds(1);
  Duration retryMaxDelay = Duration::seconds(30);

  // Each time-out at least one whole millisecond, and the retrieval
  // interval too when auto-retrieval is on; no server is needed.
  bool isValid() const;
  std::string toString() const;
};

}  // namespace qm::relay
