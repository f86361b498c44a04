#pragma once

// `PingProtocol` ("/tollamere/ping/1.0.0", id 0, "ping"): answers a ping
// frame (type 0) with a pong {"type": "pong", "timestamp": the local time in
// ISO 8601, "pingId": the ping's, null when it had none}, and sends a ping,
// waiting at most 10 seconds for the answer. It measures nothing: the
// coordinator times the round trip. A frame of another message type is
// refused with ProtocolException "Wrong protocol: <type>". A peer that opens
// a ping stream must send its frame within 30 seconds. Its lines are plain
// console lines ("[PingProtocol] ...").

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/peer_protocol_calls.h"
#include "app/p2p_worker/protocol_handler.h"
#include "platform/log/duration.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/value.h"

namespace qm::p2p {
class Host;
}

namespace qm::app::p2p_worker {

class PingProtocol final : public ProtocolHandler, public PingSender {
 public:
  static constexpr Duration kStreamOpenTimeout = Duration::seconds(10);
  static constexpr Duration kReplyTimeout = Duration::seconds(10);
  static constexpr Duration kFirstFrameTimeout = Duration::seconds(30);

  int protocolId() const override { return kPingProtocol.id; }
  std::vector<std::string> protocolStrings() const override { return {std::string(kPingProtocol.protocolString)}; }
  std::string protocolName() const override { return std::string(kPingProtocol.name); }

  // Answers one ping. Errors pass on to the caller, after a console line;
  // the stream is closed on a frame that is late or refused.
  Future<void> handleStream(std::shared_ptr<p2p::Stream> stream) override;

  // Writes `message` as a ping frame on a new stream and answers the reply's
  // payload. Throws on any failure (the stream, the 10-second wait, the
  // frame), the stream closed.
  Future<ValueMap> sendRequest(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, ValueMap message) override;
};

}  // namespace qm::app::p2p_worker
