#include "platform/p2p/p2p_errors.h"

#include <algorithm>

#include "platform/net/net_errors.h"

namespace qm::p2p {

namespace {

std::string p2pJoinProtocols(const std::vector<std::string>& offered) {
  std::string out;
  for (const std::string& p : offered) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

}  // namespace

std::string dialFailureName(DialFailure failure) {
  switch (failure) {
    case DialFailure::noRoute: return "no route";
    case DialFailure::refused: return "refused";
    case DialFailure::timedOut: return "timed out";
    case DialFailure::relayOnly: return "relay only";
    case DialFailure::other: break;
  }
  return "other";
}

DialFailure dialFailureOf(const std::exception& failure) {
  if (const auto* dial = dynamic_cast<const DialError*>(&failure)) return dial->cause();
  if (dynamic_cast<const TimeoutError*>(&failure) != nullptr) return DialFailure::timedOut;
  if (const auto* socket = dynamic_cast<const net::SocketError*>(&failure)) {
    switch (socket->kind()) {
      case net::SocketError::Kind::connectionRefused: return DialFailure::refused;
      case net::SocketError::Kind::hostLookup:
      case net::SocketError::Kind::networkUnreachable: return DialFailure::noRoute;
      default: break;
    }
  }
  return DialFailure::other;
}

DialFailure dialFailureOf(const std::exception_ptr& failure) {
  if (!failure) return DialFailure::other;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return dialFailureOf(e);
  } catch (...) {
  }
  return DialFailure::other;
}

DialFailure combinedDialFailure(const std::vector<DialFailure>& causes) {
  for (const DialFailure first : {DialFailure::relayOnly, DialFailure::refused, DialFailure::timedOut,
                                  DialFailure::other, DialFailure::noRoute}) {
    if (std::find(causes.begin(), causes.end(), first) != causes.end()) return first;
  }
  return DialFailure::other;
}

ProtocolNotSupportedError::ProtocolNotSupportedError(const std::vector<std::string>& offered)
    : NamedError("UnsupportedProtocolError", "protocol selection failed: none of " + p2pJoinProtocols(offered)) {}

}  // namespace qm::p2p
