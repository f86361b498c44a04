#include "platform/p2p/p2p_errors.h"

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

ProtocolNotSupportedError::ProtocolNotSupportedError(const std::vector<std::string>& offered)
    : NamedError("UnsupportedProtocolError", "protocol selection failed: none of " + p2pJoinProtocols(offered)) {}

}  // namespace qm::p2p
