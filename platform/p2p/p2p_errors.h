#pragma once

// The failures of the peer-to-peer layer, with the same texts whichever
// transport carried the connection.

#include <string>
#include <vector>

#include "platform/log/errors.h"

namespace qm::p2p {

// The stream was reset by either side, or its connection went away.
class StreamResetError : public NamedError {
 public:
  StreamResetError() : NamedError("StreamResetError", "the stream was reset") {}
};

// The peer takes none of the protocols offered for a new stream.
class ProtocolNotSupportedError : public NamedError {
 public:
  explicit ProtocolNotSupportedError(const std::vector<std::string>& offered);
};

// Why no connection to a peer came of a dial, as far as the dialler can
// tell: what a person is told.
enum class DialFailure {
  // Anything else: a handshake that failed, another peer at the address.
  other,
  // No way there: no address known or none a transport takes, the
  // network or host unreachable, a name that does not resolve, a relay
  // that holds no reservation of the peer.
  noRoute,
  // Something at the address answered and turned the connection away.
  refused,
  // Nothing answered in time.
  timedOut,
  // Only a relayed connection with limits stands, and what was asked needs
  // a direct one: the hole punch failed, or could not be run.
  relayOnly,
};
// "other", "no route", "refused", "timed out", "relay only".
std::string dialFailureName(DialFailure failure);

// No connection to the peer could be made.
class DialError : public NamedError {
 public:
  explicit DialError(std::string message, DialFailure cause = DialFailure::other)
      : NamedError("DialError", std::move(message)), cause_(cause) {}
  DialFailure cause() const { return cause_; }

 private:
  DialFailure cause_;
};

// The cause of a failed attempt to reach a peer: a DialError's own, a
// time-out's timedOut, a socket's refusal refused and its unreachable
// network or failed name noRoute; other for anything else.
DialFailure dialFailureOf(const std::exception_ptr& failure);
DialFailure dialFailureOf(const std::exception& failure);
// What several attempts' causes tell together: a relayed connection that
// stood says most, then a refusal (a host answered), a time-out, another
// failure, and last no route.
DialFailure combinedDialFailure(const std::vector<DialFailure>& causes);

// A relay refused a reservation, or its answer did not hold up.
class CircuitRelayError : public NamedError {
 public:
  explicit CircuitRelayError(std::string message) : NamedError("CircuitRelayError", std::move(message)) {}
};

}  // namespace qm::p2p
