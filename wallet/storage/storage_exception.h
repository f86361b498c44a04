#pragma once

// `StorageException`: the failure of a locked write or read of the in-memory
// read model. It carries the lock's message ("Operation failed for wallet " +
// wallet id, or "Global operation failed") and the error raised under the
// lock. Its text form always names the cause, "null" when there is none, so a
// log line shows that no underlying error was kept.

#include <exception>
#include <string>

#include "platform/log/errors.h"

namespace qm::wallet {

class StorageException : public Error {
 public:
  explicit StorageException(std::string message, std::exception_ptr cause = nullptr)
      : message_(std::move(message)), cause_(std::move(cause)) {}

  const std::string& message() const { return message_; }
  // The error raised under the lock, or null.
  const std::exception_ptr& cause() const { return cause_; }

  // "StorageException: " + message + " (caused by: " + the cause's text form,
  // or "null" + ")".
  std::string toString() const override;

 private:
  std::string message_;
  std::exception_ptr cause_;
};

}  // namespace qm::wallet
