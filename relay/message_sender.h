#pragma once

// Submitting a message to a relay server: one exchange on a stream of
// "/sf-network/submit/1.0.0" (the message as one frame, the server's
// acknowledgement back), and the sender that picks a server and tries up to
// three times, waiting 1 and then 2 seconds between attempts.

#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/p2p/stream.h"
#include "relay/relay_frame.h"
#include "relay/server_selector.h"
#include "relay/sf_config.h"
#include "relay/sf_message.h"

namespace qm::p2p {
class Host;
}

namespace qm::relay {

inline constexpr char kSubmitProtocol[] = "/sf-network/submit/1.0.0";
inline constexpr char kServerProtectionTag[] = "bellwake-sf-server";

struct SubmissionFrame {
  static crypto::Bytes encodeMessage(const SFMessage& message);
  static StoreAck decodeAck(crypto::ByteView bytes);
};

struct SubmissionHandler {
  // Sends a new message (a fresh UUID, the stream's local peer as sender,
  // flags 0) and answers the server's acknowledgement.
  static Future<StoreAck> submitMessage(std::shared_ptr<p2p::Stream> stream, p2p::PeerId recipientPeerId,
                                        crypto::Bytes payload, std::optional<std::string> folderPath,
                                        bool persistent, MessagePriority priority,
                                        std::size_t maxFrame = kDefaultMaxFrameBody);
};

class MessageSender {
 public:
  // The host and the selector must outlive the sender.
  MessageSender(p2p::Host& host, SFClientConfig config, ServerSelector& selector);

  // A result in every case: a server's refusal is final, other failures are
  // retried on the next server the selector gives.
  Future<SendResult> sendMessage(std::optional<std::string> folderPath, crypto::Bytes payload, bool persistent,
                                 MessagePriority priority, p2p::PeerId recipientPeerId);
  // One attempt against one server; a store refusal is a failure result,
  // a broken exchange an error ("Operation timed out" or "Failed to send
  // via server: " + the error).
  Future<SendResult> sendViaServer(p2p::PeerId server, p2p::PeerId recipientPeerId, crypto::Bytes payload,
                                   MessagePriority priority, std::optional<std::string> folderPath, bool persistent);

 private:
  p2p::Host& host_;
  SFClientConfig config_;
  ServerSelector& selector_;
};

// A plain error whose text form is "Exception: " + the message.
class RelayException : public Error {
 public:
  explicit RelayException(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string toString() const override { return "Exception: " + message_; }

 private:
  std::string message_;
};

}  // namespace qm::relay
