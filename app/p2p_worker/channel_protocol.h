#pragma once

// `ChannelProtocol` ("/tollamere/payment-channel/1.0.0", id 2, "channel"):
// carries payment-channel messages between two wallets, one frame of type 2
// per stream, one way. Sending sets the message's "type" to the channel
// message type (replacing any "type" the payload had), writes it on a new
// stream and closes it; a failure is reported as ChannelProtocolErrorEvent
// ("send_failed", "Failed to send <type>: <error>", with the payload's
// "channelId" and "requestId" when they are texts) and never thrown. A
// received frame whose "type" is text is handed to the user-interface side
// as ChannelP2PMessageReceivedEvent without its "type"; anything else is
// logged and the stream closed, with no event.
//
// A peer that opens a channel stream must send its frame within 30 seconds,
// or the stream is closed. Logs go to the logger "ChannelProtocol", each
// line beginning "[ChannelProtocol] ".

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/peer_protocol_calls.h"
#include "app/p2p_worker/protocol_handler.h"
#include "app/p2p_worker/send_to_main.h"
#include "platform/log/duration.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/value.h"

namespace qm::p2p {
class Host;
}

namespace qm::app::p2p_worker {

class ChannelProtocol final : public ProtocolHandler,
                              public ChannelSender,
                              public std::enable_shared_from_this<ChannelProtocol> {
 public:
  static constexpr Duration kStreamOpenTimeout = Duration::seconds(30);
  static constexpr Duration kFirstFrameTimeout = Duration::seconds(30);

  explicit ChannelProtocol(SendToMain sendToMain);

  int protocolId() const override { return kChannelProtocol.id; }
  std::vector<std::string> protocolStrings() const override { return {std::string(kChannelProtocol.protocolString)}; }
  std::string protocolName() const override { return std::string(kChannelProtocol.name); }

  // Serves one incoming stream; never throws.
  Future<void> handleStream(std::shared_ptr<p2p::Stream> stream) override;

  // Sends `payload` with "type" = `messageType` to the peer of the text id;
  // reports its own failures and never throws.
  Future<void> sendChannelMessage(std::shared_ptr<p2p::Host> host, std::string targetPeerId, std::string messageType,
                                  ValueMap payload) override;
  // Writes `message` as one frame on a new stream and closes it; answers
  // {"success": true}. Throws when the stream cannot be opened or written.
  Future<ValueMap> sendRequest(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, ValueMap message);

 private:
  SendToMain sendToMain_;
};

}  // namespace qm::app::p2p_worker
