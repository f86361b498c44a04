/*
 * Turns a failure kind into its fixed name and joins that name with the message for display.
 */
#include "app/services/peer_sessions/peer_session_exception.h"

namespace qm::app::peer_sessions {

std::string_view peerSessionFailureName(PeerSessionFailure failure) {
  switch (failure) {
    case PeerSessionFailure::noBundle:
      return "noBundle";
    case PeerSessionFailure::badBundle:
      return "badBundle";
    case PeerSessionFailure::noAnswer:
      return "noAnswer";
    case PeerSessionFailure::notHere:
      return "notHere";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new kind is not handled.
  return "noAnswer";
}

std::string PeerSessionException::toString() const {
  return "PeerSessionException(" + std::string(peerSessionFailureName(failure_)) + "): " + message_;
}

}  // namespace qm::app::peer_sessions
