#pragma once

// The error types of the system. Every failure is a C++ exception derived from
// `Error`; `what()` returns the error's text form, the exact text that replies
// and log lines carry.

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/log/duration.h"

namespace qm {

class Error : public std::exception {
 public:
  // The text form, as it reaches a reply or a log line.
  virtual std::string toString() const = 0;
  const char* what() const noexcept override;

 private:
  mutable std::string what_;
};

// "Bad state: " + message. The operation is not allowed now.
class StateError : public Error {
 public:
  explicit StateError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string toString() const override;

 private:
  std::string message_;
};

// "Invalid argument (name): message: value", or "Invalid argument(s): message"
// when made from a message alone.
class ArgumentError : public Error {
 public:
  explicit ArgumentError(std::string message) : message_(std::move(message)) {}
  // `value` is the rejected value's text form; pass nullopt when there is none.
  ArgumentError(std::string name, std::string message, std::optional<std::string> value)
      : name_(std::move(name)), message_(std::move(message)), value_(std::move(value)) {}
  static ArgumentError value(std::string valueText, std::string name, std::string message) {
    return ArgumentError(std::move(name), std::move(message), std::move(valueText));
  }

  const std::optional<std::string>& name() const { return name_; }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& invalidValue() const { return value_; }
  std::string toString() const override;

 private:
  std::optional<std::string> name_;
  std::string message_;
  std::optional<std::string> value_;
};

// "RangeError: message" (an index or a length out of its range).
class RangeError : public ArgumentError {
 public:
  explicit RangeError(std::string message) : ArgumentError(std::move(message)) {}
  std::string toString() const override;
};

// "Unsupported operation: message".
class UnsupportedError : public Error {
 public:
  explicit UnsupportedError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string toString() const override;

 private:
  std::string message_;
};

// "TimeoutException after h:mm:ss.ffffff: message", or
// "TimeoutException: message" when no duration is known.
class TimeoutError : public Error {
 public:
  explicit TimeoutError(std::string message, std::optional<Duration> duration = std::nullopt)
      : message_(std::move(message)), duration_(duration) {}
  const std::string& message() const { return message_; }
  const std::optional<Duration>& duration() const { return duration_; }
  std::string toString() const override;

 private:
  std::string message_;
  std::optional<Duration> duration_;
};

// "FormatException: message", with " (at character N)" when the offset of the
// fault in the source is known.
class FormatError : public Error {
 public:
  explicit FormatError(std::string message, std::optional<std::size_t> offset = std::nullopt)
      : message_(std::move(message)), offset_(offset) {}
  const std::string& message() const { return message_; }
  const std::optional<std::size_t>& offset() const { return offset_; }
  std::string toString() const override;

 private:
  std::string message_;
  std::optional<std::size_t> offset_;
};

// A value of one kind was found where another was expected, e.g.
// "expected text for "walletId", got int". Text form: the message alone.
class TypeError : public Error {
 public:
  explicit TypeError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string toString() const override { return message_; }

 private:
  std::string message_;
};

// The named errors of the system's subsystems (the journal's and the queue's
// among them): "Name: message", and " (caused by: cause)" when there is a cause.
// Subclass it per named error, or use it directly with a name.
class NamedError : public Error {
 public:
  NamedError(std::string name, std::string message, std::optional<std::string> cause = std::nullopt)
      : name_(std::move(name)), message_(std::move(message)), cause_(std::move(cause)) {}
  const std::string& name() const { return name_; }
  const std::string& message() const { return message_; }
  // The text form of the error that caused this one, if any.
  const std::optional<std::string>& cause() const { return cause_; }
  std::string toString() const override;

 private:
  std::string name_;
  std::string message_;
  std::optional<std::string> cause_;
};

// The text form of any exception: an `Error`'s own form, otherwise what().
std::string errorText(const std::exception& e);
// The text form of the exception held by an exception_ptr ("Unknown error" for
// a non-std exception).
std::string errorText(const std::exception_ptr& e);

}  // namespace qm
