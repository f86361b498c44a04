#include "wallet/core/olvane_error.h"

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

// Only the error-code types: Asio and Beast report their failures as
// boost::system errors, which are told apart by their category's name so
// that neither library is included here.
#include <boost/system/system_error.hpp>

#include "platform/net/net_errors.h"
#include "platform/value/json.h"
#include "platform/value/value.h"
#include "wallet/core/data_source_exception.h"
#include "wallet/model/secure_storage.h"

namespace qm::wallet {

OlvaneArgumentError::OlvaneArgumentError(const std::string& invalidValue, std::string name, std::string message,
                                         std::optional<OlvaneErrorCode> code)
    : ArgumentError(std::move(name), std::move(message), jsonEncode(Value(invalidValue))),
      rejected_(invalidValue),
      code_(code) {}

namespace {

// Conditions of the operating system that only a network operation reports.
bool isNetworkErrno(int value) {
  static constexpr std::array kNetwork = {ECONNREFUSED, ECONNRESET,    ECONNABORTED, EHOSTUNREACH, ENETUNREACH,
                                          ENETDOWN,     ENETRESET,     EHOSTDOWN,    ETIMEDOUT,    EPIPE,
                                          ENOTCONN,     EADDRNOTAVAIL, EADDRINUSE,   ESHUTDOWN,    ENOTSOCK};
  for (int n : kNetwork) {
    if (n == value) return true;
  }
  return false;
}

enum class Failure { none, socket, httpProtocol };

// What an error code of `category` with `value` stands for. Asio's resolver
// and stream categories are network failures whatever their value; the
// operating system's categories only for network conditions; Beast's HTTP
// category is a protocol failure of an HTTP exchange.
Failure failureOf(std::string_view category, int value) {
  if (category == "beast.http") return Failure::httpProtocol;
  if (category == "asio.netdb" || category == "asio.addrinfo" || category == "asio.misc") return Failure::socket;
  if ((category == "system" || category == "generic") && isNetworkErrno(value)) return Failure::socket;
  return Failure::none;
}

Failure failureOf(const std::exception& error) {
  // The network layer's own errors: a socket or name-lookup failure, and a
  // malformed, cut-short or oversized HTTP message.
  if (dynamic_cast<const net::SocketError*>(&error) != nullptr) return Failure::socket;
  if (dynamic_cast<const net::HttpError*>(&error) != nullptr) return Failure::httpProtocol;
  // Raw error codes that reach us unwrapped.
  if (const auto* e = dynamic_cast<const std::system_error*>(&error)) {
    return failureOf(e->code().category().name(), e->code().value());
  }
  if (const auto* e = dynamic_cast<const boost::system::system_error*>(&error)) {
    return failureOf(e->code().category().name(), e->code().value());
  }
  return Failure::none;
}

// The code of a data-source failure whose request failed in the end with
// `error`: a service that took the request and did not answer in time, one
// that was not reached (a time-out before any connection among them), or
// else one that answered.
OlvaneErrorCode codeOfSourceCause(const std::exception& error) {
  if (dynamic_cast<const net::AnswerTimeoutError*>(&error) != nullptr) return OlvaneErrorCode::chainServiceSlow;
  const bool notReached = failureOf(error) != Failure::none || dynamic_cast<const net::TlsError*>(&error) != nullptr ||
                          dynamic_cast<const TimeoutError*>(&error) != nullptr;
  return notReached ? OlvaneErrorCode::chainServiceUnreachable : OlvaneErrorCode::chainServiceAnsweredError;
}

// Follows the causes of a data-source failure down to the error that made
// the request fail in the end (a cause is made before the failure it
// causes, so the chain ends).
OlvaneErrorCode codeOfSourceFailure(const DataSourceException& failure) {
  if (!failure.cause()) return OlvaneErrorCode::chainServiceAnsweredError;
  try {
    std::rethrow_exception(failure.cause());
  } catch (const DataSourceException& inner) {
    return codeOfSourceFailure(inner);
  } catch (const std::exception& inner) {
    return codeOfSourceCause(inner);
  } catch (...) {
  }
  return OlvaneErrorCode::chainServiceAnsweredError;
}

}  // namespace

std::optional<OlvaneErrorCode> olvaneErrorCodeOf(const std::exception& error) noexcept {
  try {
    if (const auto* coded = dynamic_cast<const OlvaneCodedError*>(&error)) {
      if (auto code = coded->olvaneCode()) return code;
    }
    if (const auto* failure = dynamic_cast<const DataSourceException*>(&error)) return codeOfSourceFailure(*failure);
    if (failureOf(error) != Failure::none) return OlvaneErrorCode::chainServiceUnreachable;
    if (dynamic_cast<const TimeoutError*>(&error) != nullptr) return OlvaneErrorCode::timedOut;
    if (isSecureStorageLocked(error)) return OlvaneErrorCode::keychainLocked;
    if (isSecureStorageUnreadable(error)) return OlvaneErrorCode::keychainUnreadable;
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<OlvaneErrorCode> olvaneErrorCodeOf(const std::exception_ptr& error) noexcept {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return olvaneErrorCodeOf(e);
  } catch (...) {
    // A text or any other object thrown: no code.
  }
  return std::nullopt;
}

}  // namespace qm::wallet
