#pragma once

// `AppError`: a failure the user can be shown: an `ErrorCode` (which the
// screens turn into a catalogue text), named text arguments for that text,
// and an optional detail for the logs and the "details" view.
// `CodedException` is the base of the services' coded failures: a message,
// a code and arguments. Both are thrown as ordinary errors.
//
// `AppError::of` turns anything thrown into an AppError: an AppError passes
// unchanged, a CodedException keeps its code with an empty argument map and
// its message as detail (subclasses included, so the peer network's
// unreachable-payee failure needs no case of its own), a locked keychain's
// refusal (host::SecureStorageLocked) is `keychainLocked`, a failure whose
// text says a write met a full disk (the system's sentence for ENOSPC, in
// the process's language or in English, or SQLite's "database or disk is
// full") `storageFull`, a read a store could not make otherwise
// (host::SecureStorageUnreadable) `keychainUnreadable`, any other failure of
// a secure store (host::SecureStorageException) `storeRefused`, anything
// else `unknown`; each with its text as detail. Details carry error texts,
// so a failure whose text could show a secret must not be thrown with the
// secret in it.

#include <exception>
#include <map>
#include <optional>
#include <string>

#include "app/models/error_code.h"
#include "platform/log/errors.h"
#include "platform/value/value.h"

namespace qm::app {

using ErrorArgs = std::map<std::string, std::string>;

// The code whose name is exactly `name` (case counts), or nullopt: codes
// cross loops by name, and an unknown name is its reader's to settle.
std::optional<ErrorCode> errorCodeByName(std::string_view name);

class AppError;

class CodedException : public Error {
 public:
  CodedException(std::string message, ErrorCode code, ErrorArgs args = {})
      : message_(std::move(message)), code_(code), args_(std::move(args)) {}

  const std::string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  const ErrorArgs& args() const { return args_; }
  // The message alone.
  std::string toString() const override { return message_; }
  // The code, empty arguments and the message as detail.
  AppError appError() const;

 private:
  std::string message_;
  ErrorCode code_;
  ErrorArgs args_;
};

class AppError : public Error {
 public:
  explicit AppError(ErrorCode code, ErrorArgs args = {}, std::optional<std::string> detail = std::nullopt)
      : code_(code), args_(std::move(args)), detail_(std::move(detail)) {}

  // See the header comment. A null pointer is `unknown` without detail.
  static AppError of(const std::exception_ptr& thrown);
  static AppError of(const std::exception& thrown);

  ErrorCode code() const { return code_; }
  const ErrorArgs& args() const { return args_; }
  const std::optional<std::string>& detail() const { return detail_; }

  // The detail when there is one, else the code's name (for logs).
  std::string toString() const override;
  // {"code": name}, then "args" when there are any and "detail" when there
  // is one. Nothing reads this form back: a code is read by its name alone.
  Value toJson() const;

  bool operator==(const AppError& other) const {
    return code_ == other.code_ && args_ == other.args_ && detail_ == other.detail_;
  }

 private:
  ErrorCode code_;
  ErrorArgs args_;
  std::optional<std::string> detail_;
};

}  // namespace qm::app
