/*
 * Turns wallet-library failures into application error codes in layers. A thrown failure is split
 * into its library code and its text, the code goes through a fixed switch, and the text is
 * classified only when the switch gives nothing. None of the functions here keeps state.
 */
#include "app/models/olvane_error_codes.h"

#include "app/models/error_classifier.h"
#include "platform/log/errors.h"

namespace qm::app {

std::optional<ErrorCode> errorCodeOfOlvane(std::optional<wallet::OlvaneErrorCode> code) {
  if (!code) return std::nullopt;
  using O = wallet::OlvaneErrorCode;
  // No default branch, so a compiler that warns about unhandled enumerators points at a library
  // code added without a case. A value outside the cases drops out of the switch to the nullopt
  // below.
  switch (*code) {
    case O::insufficientFunds: return ErrorCode::insufficientFunds;
    case O::addressInvalid: return ErrorCode::addressInvalid;
    case O::addressMainnet: return ErrorCode::addressMainnet;
    case O::addressTestnet: return ErrorCode::addressTestnet;
    case O::feeRateUnavailable: return ErrorCode::feeRateUnavailable;
    case O::coinsInUse: return ErrorCode::coinsInUse;
    case O::chainServiceUnreachable: return ErrorCode::chainServiceUnreachable;
    case O::chainServiceAnsweredError: return ErrorCode::chainServiceAnsweredError;
    case O::chainServiceSlow: return ErrorCode::chainServiceSlow;
    case O::notInitialized: return ErrorCode::walletNotReady;
    case O::timedOut: return ErrorCode::walletNoAnswer;
    case O::cancelled: return ErrorCode::importCancelled;
    case O::noSuchPayment: return ErrorCode::reclaimNotWaiting;
    case O::keychainLocked: return ErrorCode::keychainLocked;
    case O::keychainUnreadable: return ErrorCode::keychainUnreadable;
  }
  return std::nullopt;
}

std::optional<ErrorCode> errorCodeOfOlvane(std::optional<wallet::OlvaneErrorCode> code,
                                           std::optional<std::string_view> text) {
  if (std::optional<ErrorCode> mapped = errorCodeOfOlvane(code)) return mapped;
  const std::optional<ErrorCode> classified = ErrorClassifier::classify(text);
  // Whatever else the classifier finds is dropped: without a mapped code, text decides only
  // between these two.
  if (classified == ErrorCode::keychainLocked || classified == ErrorCode::keychainUnreadable) return classified;
  return std::nullopt;
}

std::optional<ErrorCode> errorCodeOfFailure(const std::exception_ptr& failure) {
  // The temporary string lives until the call returns, so the view taken of it stays valid; a null
  // failure passes no text.
  return errorCodeOfOlvane(wallet::olvaneErrorCodeOf(failure), failure ? std::optional<std::string>(errorText(failure))
                                                                       : std::nullopt);
}

}  // namespace qm::app
