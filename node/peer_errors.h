#pragma once

// The node client's failures. Each carries a message and, optionally, the
// failure that caused it; the text form is the class's name + ": " + message,
// then " (cause: " + the cause's text + ")" when there is a cause.

#include <exception>
#include <optional>
#include <string>

#include "platform/log/errors.h"

namespace qm::node {

class NetworkException : public Error {
 public:
  const std::string& message() const { return message_; }
  // The cause's text form, when there is a cause.
  const std::optional<std::string>& cause() const { return cause_; }
  // The cause itself, when it was an exception.
  const std::exception_ptr& causeError() const { return causeError_; }
  virtual std::string name() const = 0;
  std::string toString() const override;

 protected:
  NetworkException(std::string message, std::exception_ptr cause);
  NetworkException(std::string message, std::optional<std::string> cause)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string causeSuffix() const { return cause_ ? " (cause: " + *cause_ + ")" : std::string(); }

 private:
  std::string message_;
  std::optional<std::string> cause_;
  std::exception_ptr causeError_;
};

#define QM_NODE_NETWORK_EXCEPTION(Name)                                                          \
  class Name : public NetworkException {                                                        \
   public:                                                                                      \
    explicit Name(std::string message, std::exception_ptr cause = nullptr)                      \
        : NetworkException(std::move(message), std::move(cause)) {}                             \
    Name(std::string message, std::optional<std::string> cause)                                 \
        : NetworkException(std::move(message), std::move(cause)) {}                             \
    std::string name() const override { return #Name; }                                        \
  };

// Connect, send and state-precondition failures.
QM_NODE_NETWORK_EXCEPTION(ConnectionException)
// The handshake's time-out.
QM_NODE_NETWORK_EXCEPTION(ConnectionTimeoutException)
// Socket errors and a failed send loop.
QM_NODE_NETWORK_EXCEPTION(ConnectionLostException)
// An entry dropped because the outbound queue was full.
QM_NODE_NETWORK_EXCEPTION(MessageQueueOverflowException)
#undef QM_NODE_NETWORK_EXCEPTION

// Receive errors, queueing failures and expired queue entries, with the
// command concerned when known: "MessageProcessingException: message
// (command: c) (cause: ...)".
class MessageProcessingException : public NetworkException {
 public:
  explicit MessageProcessingException(std::string message, std::optional<std::string> command = std::nullopt,
                                      std::exception_ptr cause = nullptr)
      : NetworkException(std::move(message), std::move(cause)), command_(std::move(command)) {}
  const std::optional<std::string>& command() const { return command_; }
  std::string name() const override { return "MessageProcessingException"; }
  std::string toString() const override;

 private:
  std::optional<std::string> command_;
};

}  // namespace qm::node
