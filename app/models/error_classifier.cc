#include "app/models/error_classifier.h"

#include <string>

#include "app/models/app_error.h"
#include "app/models/olvane_error_codes.h"
#include "app/models/signed_record_text.h"
#include "platform/host/secure_storage.h"
#include "wallet/core/olvane_error.h"

namespace qm::app {
namespace {

// The text form every secure store's failure begins with.
constexpr std::string_view kSecureStorageFailureText = "SecureStorageException: ";

struct TextRule {
  std::string_view text;
  ErrorCode code;
};

// After the lower-cased test for insufficient funds; case-sensitive, in order.
constexpr TextRule kTextRules[] = {
    // A locked keychain's refusal, whatever failure carried its text across.
    {host::SecureStorageLocked::kLockedText, ErrorCode::keychainLocked},
    {host::SecureStorageUnreadable::kUnreadableText, ErrorCode::keychainUnreadable},
    // Any other failure of a secure store whose text crossed a loop (a write
    // it refused, a collection gone): what AppError::of makes of the store's
    // own failure, so the person hears the same of it on either side.
    {kSecureStorageFailureText, ErrorCode::storeRefused},
    {"is a mainnet address; this wallet is on testnet", ErrorCode::paymentPayeeOnMainnet},
    {"for mainnet; this wallet is on testnet", ErrorCode::paymentPayeeOnMainnet},
    {"is a testnet address; this wallet is on mainnet", ErrorCode::paymentPayeeOnTestnet},
    {"for testnet; this wallet is on mainnet", ErrorCode::paymentPayeeOnTestnet},
    {"No wallets available", ErrorCode::walletNone},
    {"No wallet selected", ErrorCode::walletNotSelected},
    {"could not create an invoice", ErrorCode::paymentNoInvoice},
    {"no payment address", ErrorCode::paymentNoInvoice},
    {"not published an offline payment key", ErrorCode::offlineNotEnabled},
    {"not configured", ErrorCode::offlineUnavailable},
    {"Could not derive", ErrorCode::offlineBadKey},
    {"fee rate could not be read", ErrorCode::feeRateUnavailable},
    // A data-source failure tells by what caused it whether the explorer was
    // reached: a failure to connect or a time-out is not an answer. A
    // time-out's text cannot tell an explorer that took the request and
    // answered too slowly from one never reached: that is read from the
    // failure itself (codeOf, through the library's code), and only a text
    // that crossed without its failure falls to this rule.
    {"Caused by: SocketException", ErrorCode::chainServiceUnreachable},
    {"Caused by: HttpException", ErrorCode::chainServiceUnreachable},
    {"Caused by: HandshakeException", ErrorCode::chainServiceUnreachable},
    {"Caused by: TimeoutException", ErrorCode::chainServiceUnreachable},
    {"DataSourceException", ErrorCode::chainServiceAnsweredError},
    {"SocketException", ErrorCode::chainServiceUnreachable},
};

ErrorCode codeOfAppError(const AppError& app, std::optional<wallet::OlvaneErrorCode> libraryCode) {
  if (app.code() != ErrorCode::unknown) return app.code();
  if (auto mapped = errorCodeOfOlvane(libraryCode)) return *mapped;
  return ErrorClassifier::classify(app.detail()).value_or(ErrorCode::unknown);
}

}  // namespace

ErrorCode ErrorClassifier::codeOf(const std::exception_ptr& error) {
  return codeOfAppError(AppError::of(error), wallet::olvaneErrorCodeOf(error));
}

ErrorCode ErrorClassifier::codeOf(const std::exception& error) {
  return codeOfAppError(AppError::of(error), wallet::olvaneErrorCodeOf(error));
}

std::optional<ErrorCode> ErrorClassifier::classify(std::optional<std::string_view> message) {
  if (!message || message->empty()) return std::nullopt;
  if (lowerAscii(*message).find("insufficient funds") != std::string::npos) return ErrorCode::insufficientFunds;
  for (const TextRule& rule : kTextRules) {
    if (message->find(rule.text) != std::string_view::npos) return rule.code;
  }
  return std::nullopt;
}

bool ErrorClassifier::isTransient(std::optional<ErrorCode> code, std::optional<std::string_view> message) {
  if (code) return *code == ErrorCode::walletNotReady || *code == ErrorCode::walletNoAnswer;
  if (!message) return false;
  return message->find("not initialized") != std::string_view::npos ||
         message->find("timed out") != std::string_view::npos;
}

}  // namespace qm::app
