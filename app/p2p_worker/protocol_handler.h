#pragma once

// `ProtocolHandler`: one peer protocol of the worker, as the coordinator
// registers it and hands it the streams that peers open for it. Every
// message on such a stream is one MessageFrame whose message type is the
// protocol's id.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/p2p/stream.h"

namespace qm::app::p2p_worker {

// The five peer protocols: id (the frames' message type), libp2p protocol
// id and the short name of the coordinator's logs.
struct PeerProtocol {
  int id;
  std::string_view protocolString;
  std::string_view name;
};
inline constexpr PeerProtocol kPingProtocol{0, "/tollamere/ping/1.0.0", "ping"};
inline constexpr PeerProtocol kPaymentProtocol{1, "/tollamere/payment/1.0.0", "payment"};
inline constexpr PeerProtocol kChannelProtocol{2, "/tollamere/payment-channel/1.0.0", "channel"};
inline constexpr PeerProtocol kTokenTransferProtocol{3, "/tollamere/token-transfer/1.0.0", "token_transfer"};
inline constexpr PeerProtocol kTokenStampProtocol{4, "/tollamere/token-stamp/1.0.0", "token_stamp"};

class ProtocolHandler {
 public:
  virtual ~ProtocolHandler() = default;

  // The protocol's message type; the coordinator keys its handlers by it.
  virtual int protocolId() const = 0;
  // The libp2p protocol ids served (each protocol here has exactly one).
  virtual std::vector<std::string> protocolStrings() const = 0;
  // The short name of the coordinator's log lines.
  virtual std::string protocolName() const = 0;
  // Serves one incoming stream to its end; completes when done with it.
  // Errors do not escape unless the protocol says they do.
  virtual Future<void> handleStream(std::shared_ptr<p2p::Stream> stream) = 0;
};

}  // namespace qm::app::p2p_worker
