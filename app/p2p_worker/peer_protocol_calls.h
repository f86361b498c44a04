#pragma once

// What the coordinator calls on the peer protocols besides serving their
// streams: the channel protocol's send and the ping protocol's request. A
// registered protocol without the call counts as not registered for it.

#include <memory>
#include <string>

#include "platform/async/future.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/value.h"

namespace qm::p2p {
class Host;
}

namespace qm::app::p2p_worker {

class ChannelSender {
 public:
  virtual ~ChannelSender() = default;
  // Reports its own failures; never throws.
  virtual Future<void> sendChannelMessage(std::shared_ptr<p2p::Host> host, std::string targetPeerId,
                                          std::string messageType, ValueMap payload) = 0;
};

class PingSender {
 public:
  virtual ~PingSender() = default;
  // The peer's answer to `message`; throws on any failure.
  virtual Future<ValueMap> sendRequest(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, ValueMap message) = 0;
};

}  // namespace qm::app::p2p_worker
