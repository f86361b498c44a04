#pragma once

// `DataSourceException`: a request to a chain data service (a block explorer)
// failed. It names the transaction or address asked about and the error that
// made the request fail in the end, and says whether the service answered
// that a raw transaction does not exist.
//
// Text form: "DataSourceException: " + message, then " (txid: <txid>)" and
// " (address: <address>)" as far as set, then a new line "Caused by: " +
// the cause's text form when there is a cause. Retry rules read this text.

#include <exception>
#include <optional>
#include <string>

#include "platform/log/errors.h"

namespace qm::wallet {

// What a DataSourceException names beside its message.
struct DataSourceDetails {
  std::optional<std::string> txid = std::nullopt;
  std::optional<std::string> address = std::nullopt;
  std::exception_ptr cause = nullptr;
  bool notFound = false;
};

class DataSourceException : public Error {
 public:
  using Details = DataSourceDetails;
  explicit DataSourceException(std::string message, Details details = {});

  const std::string& message() const { return message_; }
  const std::optional<std::string>& txid() const { return details_.txid; }
  const std::optional<std::string>& address() const { return details_.address; }
  // The error behind this one, or null.
  const std::exception_ptr& cause() const { return details_.cause; }
  // True only when the service answered that the raw transaction asked for
  // does not exist.
  bool notFound() const { return details_.notFound; }

  std::string toString() const override;

 private:
  std::string message_;
  Details details_;
};

}  // namespace qm::wallet
