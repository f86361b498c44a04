#pragma once

// What the offline payment service uses of the peer-to-peer side and of the
// peer sessions, as two small interfaces: the peer-session layer sits above
// this library, and tests put loopback fakes in their place.
//
// `OfflinePaymentRelay`: reading another peer's published document, leaving
// a message in another peer's relay mailbox, and asking for our own
// mailbox's messages of one folder (they arrive through the inbox).
// `coordinatorOfflinePaymentRelay` gives the one over the coordinator.
//
// `OfflinePaymentSeals`: sealing bytes for a peer and opening bytes a peer
// sealed, where the callback runs on the plaintext before the session moves
// on. A failure of the session layer that may pass (no bundle yet, the relay
// not answering, another application holding the identity) is an
// `OfflineSessionUnavailable`; the cipher's own failures pass as they are.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/log/errors.h"
#include "relay/document_handler.h"

namespace qm::app::p2p_service {
class TollamereP2PCoordinator;
}

namespace qm::app {

class OfflinePaymentRelay {
 public:
  virtual ~OfflinePaymentRelay() = default;
  // The store's answer; none when there was no answer.
  virtual Future<std::optional<relay::DocumentResponse>> getDocument(std::string ownerPeerId, std::string path) = 0;
  // True when the relay stored the message; false when it refused or did
  // not answer. Throws while the peer-to-peer side is not started.
  virtual Future<bool> sendMessage(std::string folder, crypto::Bytes payload, std::int64_t priority,
                                   std::string recipientPeerId, bool persistent) = 0;
  // Throws while the peer-to-peer side is not started.
  virtual Future<void> retrieveMessages(std::string folder) = 0;
};

// Over the coordinator, which must outlive the result.
std::shared_ptr<OfflinePaymentRelay> coordinatorOfflinePaymentRelay(
    std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator);

// The peer-session layer failed in a way that may pass; the text is the
// layer's own error text.
class OfflineSessionUnavailable : public Error {
 public:
  explicit OfflineSessionUnavailable(std::string text) : text_(std::move(text)) {}
  std::string toString() const override { return text_; }

 private:
  std::string text_;
};

class OfflinePaymentSeals {
 public:
  using PlaintextCallback = std::function<Future<void>(crypto::Bytes plaintext)>;
  virtual ~OfflinePaymentSeals() = default;
  // Whether the bytes look like a sealed message of the current layer.
  virtual bool isSealed(crypto::ByteView bytes) const = 0;
  virtual Future<crypto::Bytes> seal(std::string peerId, crypto::Bytes message) = 0;
  // The plaintext, returned once `onPlaintext` has completed and the
  // session is stored.
  virtual Future<crypto::Bytes> open(std::string senderPeerId, crypto::Bytes sealed,
                                     PlaintextCallback onPlaintext) = 0;
};

}  // namespace qm::app
