/*
 * Builds the errors' text forms, appending only those socket details that are present.
 */
#include "platform/net/net_errors.h"

namespace qm::net {

std::string SocketError::toString() const {
  std::string out = "SocketException: " + message_;
  // Either one suffices: code 5 with an empty text gives "(OS Error: , errno = 5)".
  if (!osMessage_.empty() || code_ != 0) {
    out += " (OS Error: " + osMessage_ + ", errno = " + std::to_string(code_) + ")";
  }
  if (address_) out += ", address = " + *address_;
  if (port_) out += ", port = " + std::to_string(*port_);
  return out;
}

std::string TlsError::toString() const { return "HandshakeException: " + message_; }

std::string HttpError::toString() const { return "HttpException: " + message_; }

}  // namespace qm::net
