/*
 * Turns a wrapped exception into text once, at construction, so that toString only joins stored
 * strings and never rethrows.
 */
#include "node/peer_errors.h"

namespace qm::node {

namespace {
std::optional<std::string> causeText(const std::exception_ptr& cause) {
  if (!cause) return std::nullopt;
  try {
    std::rethrow_exception(cause);
  } catch (const std::exception& e) {
    return errorText(e);
  } catch (...) {
    return std::string("unknown error");
  }
}
}  // namespace

// Members initialise in declaration order, so causeText reads the pointer before the last member
// moves it away.
NetworkException::NetworkException(std::string message, std::exception_ptr cause)
    : message_(std::move(message)), cause_(causeText(cause)), causeError_(std::move(cause)) {}

std::string NetworkException::toString() const { return name() + ": " + message() + causeSuffix(); }

std::string MessageProcessingException::toString() const {
  std::string out = "MessageProcessingException: " + message();
  if (command_) out += " (command: " + *command_ + ")";
  return out + causeSuffix();
}

}  // namespace qm::node
