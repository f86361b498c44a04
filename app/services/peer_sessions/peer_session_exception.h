#pragma once

// The failures of the peer-session layer that may pass: a peer without a
// usable bundle, bundles that are not the peer's own, a relay that did not
// answer, and an identity that another application holds. Callers keep
// what failed this way for a later try. The texts name peers, folders and
// standings only, never key material.

#include <string>
#include <string_view>

#include "platform/log/errors.h"

namespace qm::app::peer_sessions {

enum class PeerSessionFailure {
  noBundle,   // no usable pre-key bundle, or no mailbox at the place asked
  badBundle,  // bundles found, none signed by the peer's own key
  noAnswer,   // the relay was unreachable, refused, or did not answer in time
  notHere,    // this application does not hold the identity
};

// "noBundle", "badBundle", "noAnswer", "notHere".
std::string_view peerSessionFailureName(PeerSessionFailure failure);

class PeerSessionException : public Error {
 public:
  PeerSessionException(PeerSessionFailure failure, std::string message)
      : failure_(failure), message_(std::move(message)) {}
  PeerSessionFailure failure() const { return failure_; }
  const std::string& message() const { return message_; }
  // "PeerSessionException(" + the failure's name + "): " + message.
  std::string toString() const override;

 private:
  PeerSessionFailure failure_;
  std::string message_;
};

}  // namespace qm::app::peer_sessions
