#pragma once

// The wallet library's errors and their codes.
//
// A broken rule of the wallet is thrown as a typed error whose text form is
// the platform's ("Bad state: ...", "Invalid argument (name): ...") and which
// may carry an `OlvaneErrorCode`, the machine-readable reason that travels in
// replies next to the text. Code that catches an error of unknown kind asks
// `olvaneErrorCodeOf` for its code; the codes are compared by identity and
// never stored as numbers, so their order means nothing.
//
// Classification goes by what an error is, never by its text:
// - an error that carries a code (any `OlvaneCodedError`: the two classes
//   below and the coordinator's failure) gives that code, and none when it
//   carries none;
// - a socket failure (the network layer's SocketError, or a raw system
//   error of the operating system's network conditions or of Asio's
//   resolver and stream categories) and an HTTP protocol failure (the
//   network layer's HttpError, or a raw error of Beast's "beast.http"
//   category, told by the category's name so that Beast stays out of this
//   library) give chainServiceUnreachable; any other failure of an HTTP
//   client gives none;
// - a chain data-source failure is told by the error that made it fail in
//   the end (followed through any number of data-source failures): a
//   time-out that passed while the request's connection stood open (the
//   network layer's AnswerTimeoutError: the service took the request and
//   answered nothing in time) gives chainServiceSlow; such a socket or HTTP
//   protocol failure, a TLS handshake failure or any other time-out (no
//   connection in time) gives chainServiceUnreachable: the service was not
//   reached. Any other data-source failure gives chainServiceAnsweredError:
//   the service answered, but with an error status (a rate limit included),
//   a refusal or an answer that could not be read;
// - the platform's time-out error gives timedOut;
// - a secure store's refusal because it is locked (SecureStorageLocked)
//   gives keychainLocked, and a read it could not make otherwise
//   (SecureStorageUnreadable) keychainUnreadable;
// - anything else, a plain text thrown included, gives none.

#include <exception>
#include <optional>
#include <string>

#include "platform/log/errors.h"
#include "wallet/model/enum.h"

namespace qm::wallet {

// Text form "OlvaneErrorCode.<name>".
QM_ENUM(OlvaneErrorCode, insufficientFunds, addressInvalid, addressMainnet, addressTestnet, feeRateUnavailable,
        coinsInUse, chainServiceUnreachable, notInitialized, timedOut, cancelled, noSuchPayment,
        chainServiceAnsweredError, keychainLocked, keychainUnreadable, chainServiceSlow)

// The base of every error that carries a code of its own. Not an exception by
// itself: each such error also derives from one of the platform's errors.
class OlvaneCodedError {
 public:
  virtual ~OlvaneCodedError() = default;
  // The code the error was raised with, or none.
  virtual std::optional<OlvaneErrorCode> olvaneCode() const = 0;
};

// A state error with an optional code. Text form "Bad state: " + message.
class OlvaneStateError : public StateError, public OlvaneCodedError {
 public:
  explicit OlvaneStateError(std::string message, std::optional<OlvaneErrorCode> code = std::nullopt)
      : StateError(std::move(message)), code_(code) {}
  std::optional<OlvaneErrorCode> olvaneCode() const override { return code_; }

 private:
  std::optional<OlvaneErrorCode> code_;
};

// An argument error with an optional code. Text form
// "Invalid argument (<name>): <message>: <value>", the value written as a
// JSON string literal (quoted, with quotes, backslashes and control
// characters escaped), so a rejected text can never end the line early.
class OlvaneArgumentError : public ArgumentError, public OlvaneCodedError {
 public:
  OlvaneArgumentError(const std::string& invalidValue, std::string name, std::string message,
                      std::optional<OlvaneErrorCode> code = std::nullopt);
  // The rejected value as it was given (invalidValue() holds its literal).
  const std::string& rejectedText() const { return rejected_; }
  std::optional<OlvaneErrorCode> olvaneCode() const override { return code_; }

 private:
  std::string rejected_;
  std::optional<OlvaneErrorCode> code_;
};

// The code of any thrown object (see the top of this file). Never throws.
std::optional<OlvaneErrorCode> olvaneErrorCodeOf(const std::exception_ptr& error) noexcept;
std::optional<OlvaneErrorCode> olvaneErrorCodeOf(const std::exception& error) noexcept;

}  // namespace qm::wallet
