#pragma once

// The failures of the network layer, kept apart so that callers can tell a
// refused connection from a cut-short answer or a time-out:
//  - SocketError: the operating system's and Asio's socket and name-lookup
//    errors ("SocketException: ...");
//  - TlsError: a failed TLS handshake or TLS record ("HandshakeException: ...");
//  - HttpError: a malformed, cut-short or oversized HTTP message
//    ("HttpException: ...").
// Time-outs are the platform's TimeoutError; one that passed while the
// connection to the server stood open (the server was reached, and did not
// answer in time) is an AnswerTimeoutError, a TimeoutError of the same text
// form, so that callers can tell a slow server from one never reached.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/log/errors.h"

namespace qm::net {

class SocketError : public Error {
 public:
  // What went wrong, coarsely, for callers that retry or classify.
  enum class Kind {
    connectionRefused,
    connectionReset,  // reset or broken pipe while connected
    hostLookup,       // the name did not resolve
    networkUnreachable,
    closed,  // the connection was closed on this side
    other,
  };

  SocketError(Kind kind, std::string message, std::string osMessage = {}, int code = 0,
              std::optional<std::string> address = std::nullopt, std::optional<std::uint16_t> port = std::nullopt)
      : kind_(kind),
        message_(std::move(message)),
        osMessage_(std::move(osMessage)),
        code_(code),
        address_(std::move(address)),
        port_(port) {}

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The operating system's or Asio's text and code; empty and 0 when the
  // failure did not come from one.
  const std::string& osMessage() const { return osMessage_; }
  int code() const { return code_; }
  const std::optional<std::string>& address() const { return address_; }
  const std::optional<std::uint16_t>& port() const { return port_; }
  // "SocketException: message (OS Error: text, errno = N), address = a, port = p"
  std::string toString() const override;

 private:
  Kind kind_;
  std::string message_;
  std::string osMessage_;
  int code_;
  std::optional<std::string> address_;
  std::optional<std::uint16_t> port_;
};

class TlsError : public Error {
 public:
  explicit TlsError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  // "HandshakeException: message"
  std::string toString() const override;

 private:
  std::string message_;
};

class HttpError : public Error {
 public:
  enum class Kind {
    cutShort,      // the peer closed before the message was whole
    bodyTooLarge,  // the body passed the request's limit
    malformed,     // not a valid HTTP/1.1 message
    // The connection ended after the request went out and before any byte
    // of an answer: the server may have acted on it.
    unanswered,
  };
  HttpError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "HttpException: message"
  std::string toString() const override;

 private:
  Kind kind_;
  std::string message_;
};

// A time-out that passed after the connection to the server had opened:
// the server was reached and accepted the request's connection, but its
// answer (or the rest of it) did not come in time. Text form as any
// TimeoutError ("TimeoutException: ...").
class AnswerTimeoutError : public TimeoutError {
 public:
  using TimeoutError::TimeoutError;
};

}  // namespace qm::net
