/*
 * Runs tables of errors and texts through ErrorClassifier and compares the code or verdict that
 * comes back. The first test hands in thrown values, so it covers the whole chain from the error's
 * own code down to its text; the second hands in bare texts, and so pins the order of the rule
 * table alone; the third checks the retry verdict. The tests share no state and need no loop, so
 * they can run in any order. Many rows hold two clues that point to different codes, so moving a
 * rule or a step of the chain shows up as a wrong code.
 */
#include "app/models/error_classifier.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "app/models/app_error.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "platform/net/net_errors.h"
#include "wallet/core/data_source_exception.h"
#include "wallet/core/olvane_error.h"

namespace qm::app::testing {
namespace {

using wallet::OlvaneErrorCode;

// Checks the precedence inside codeOf. Several rows pair an error that has a code with a text that
// classify would read otherwise, so the row passes only while the code is consulted before the
// text.
TEST(ErrorClassifier, CodeOfTakesTheFirstRuleThatYieldsACode) {
  struct Case {
    const char* name;
    // An exception_ptr and not a std::exception, because the table also needs a thrown int and a
    // null pointer.
    std::exception_ptr thrown;
    // Not optional: codeOf always answers, and gives `unknown` where classify finds nothing.
    ErrorCode expected;
  };
  // Two rows traced. TimeoutError("insufficient funds") gives walletNoAnswer, because its library
  // code is mapped before the text is looked at; by text alone it would be insufficientFunds.
  // AppError(unknown, "Payment failed: INSUFFICIENT Funds") has no code of its own to give, so its
  // detail reaches classify, which lower-cases it and finds insufficientFunds. A new row shows
  // precedence only if its text would lead to a different code than the expected one.
  const Case cases[] = {
      {"an AppError's own code wins over a detail that classifies otherwise",
       std::make_exception_ptr(AppError(ErrorCode::walletNone, {}, "insufficient funds")), ErrorCode::walletNone},
      {"a coded failure keeps its code",
       std::make_exception_ptr(CodedException("No wallet selected", ErrorCode::paymentUnreachable)),
       ErrorCode::paymentUnreachable},
      {"an unknown AppError falls through to its detail, in any case",
       std::make_exception_ptr(AppError(ErrorCode::unknown, {}, "Payment failed: INSUFFICIENT Funds")),
       ErrorCode::insufficientFunds},
      {"an unknown coded failure falls through to its message",
       std::make_exception_ptr(CodedException("payee has not published an offline payment key", ErrorCode::unknown)),
       ErrorCode::offlineNotEnabled},
      // A socket failure whose message reads like an earlier text test: what
      // it is decides, before its text.
      {"a platform socket failure",
       std::make_exception_ptr(net::SocketError(net::SocketError::Kind::connectionRefused, "No wallet selected",
                                                "Connection refused", 111, "127.0.0.1", 8333)),
       ErrorCode::chainServiceUnreachable},
      {"a chain data-source failure: an answer of the explorer",
       std::make_exception_ptr(wallet::DataSourceException("No wallets available")),
       ErrorCode::chainServiceAnsweredError},
      {"a chain data-source failure caused by a refused connection",
       std::make_exception_ptr(wallet::DataSourceException(
           "No wallets available",
           {.cause = std::make_exception_ptr(net::SocketError(net::SocketError::Kind::connectionRefused, "refused"))})),
       ErrorCode::chainServiceUnreachable},
      {"a chain data-source failure caused by a request it took and did not answer in time",
       std::make_exception_ptr(wallet::DataSourceException(
           "No wallets available",
           {.cause = std::make_exception_ptr(net::AnswerTimeoutError("HTTP request timed out", Duration::seconds(30)))})),
       ErrorCode::chainServiceSlow},
      {"a library error carrying a code",
       std::make_exception_ptr(wallet::OlvaneStateError("insufficient funds", OlvaneErrorCode::notInitialized)),
       ErrorCode::walletNotReady},
      {"a library argument error carrying a code",
       std::make_exception_ptr(
           wallet::OlvaneArgumentError("x", "amount", "No wallet selected", OlvaneErrorCode::insufficientFunds)),
       ErrorCode::insufficientFunds},
      {"a locked keychain's refusal",
       std::make_exception_ptr(host::SecureStorageLocked("Failed to read wallet_wif_w: the keychain is locked")),
       ErrorCode::keychainLocked},
      {"a read the keychain could not make",
       std::make_exception_ptr(host::SecureStorageUnreadable("Failed to read wallet_wif_w: the keychain could not be "
                                                             "read")),
       ErrorCode::keychainUnreadable},
      {"a library error without a code goes by its text",
       std::make_exception_ptr(wallet::OlvaneStateError("No wallet selected")), ErrorCode::walletNotSelected},
      {"a time-out", std::make_exception_ptr(TimeoutError("insufficient funds")), ErrorCode::walletNoAnswer},
      {"a plain error whose text matches",
       std::make_exception_ptr(StateError("Could not derive the payee's address")), ErrorCode::offlineBadKey},
      {"a plain error whose text matches nothing", std::make_exception_ptr(StateError("closed")),
       ErrorCode::unknown},
      {"an empty message", std::make_exception_ptr(std::runtime_error("")), ErrorCode::unknown},
      {"not an exception", std::make_exception_ptr(42), ErrorCode::unknown},
      {"nothing thrown", nullptr, ErrorCode::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorClassifier::codeOf(c.thrown), c.expected) << c.name;
    // std::rethrow_exception must not be given a null pointer, so the null row ends after the
    // check above.
    if (!c.thrown) continue;
    // The overload for a caught exception answers the same.
    try {
      // Throwing and catching by reference is how the test gets a std::exception that still has
      // its concrete type, which the second overload needs to tell a socket failure from a plain
      // error.
      std::rethrow_exception(c.thrown);
    } catch (const std::exception& e) {
      // The row that throws 42 does not get here: an int is no std::exception, so it lands in the
      // empty handler below and is checked through the pointer overload alone.
      EXPECT_EQ(ErrorClassifier::codeOf(e), c.expected) << c.name << " (caught)";
    } catch (...) {
    }
  }
}

// Pins the order of the table as well as its texts. Position in the message plays no part: "No
// wallet selected; No wallets available" gives walletNone, because the rule for "No wallets
// available" is tried first although its text stands second.
TEST(ErrorClassifier, ClassifyTriesTheTextsInOrder) {
  struct Case {
    const char* name;
    // Absent and empty are separate inputs with a row for each, and both must give no code.
    std::optional<std::string> message;
    // None means that no rule matched; classify does not return `unknown` for that, which is left
    // to codeOf.
    std::optional<ErrorCode> expected;
  };
  // The numbers in the names count the insufficient-funds test as 1 and go on from the mainnet
  // address rule as 2; the three secure-store rules have named rows instead. Row 17 shows why the
  // "Caused by:" rules stand before "DataSourceException": its text contains both, and the reverse
  // order would give chainServiceAnsweredError. In the rate-limited row the cause is itself a
  // DataSourceException, which no cause rule names, so it stays an answer of the explorer.
  const Case cases[] = {
      // One row per test, in the table's order.
      {"1", "Insufficient funds: need 1000 sats", ErrorCode::insufficientFunds},
      {"2", "1abc is a mainnet address; this wallet is on testnet", ErrorCode::paymentPayeeOnMainnet},
      {"3", "the payment link is for mainnet; this wallet is on testnet", ErrorCode::paymentPayeeOnMainnet},
      {"4", "mxyz is a testnet address; this wallet is on mainnet", ErrorCode::paymentPayeeOnTestnet},
      {"5", "the payment link is for testnet; this wallet is on mainnet", ErrorCode::paymentPayeeOnTestnet},
      {"6", "Bad state: No wallets available", ErrorCode::walletNone},
      {"7", "No wallet selected", ErrorCode::walletNotSelected},
      {"8", "payee could not create an invoice", ErrorCode::paymentNoInvoice},
      {"9", "invoice has no payment address", ErrorCode::paymentNoInvoice},
      {"10", "payee has not published an offline payment key", ErrorCode::offlineNotEnabled},
      {"11", "relay not configured", ErrorCode::offlineUnavailable},
      {"12", "Could not derive a destination", ErrorCode::offlineBadKey},
      {"13", "the fee rate could not be read", ErrorCode::feeRateUnavailable},
      {"14", "DataSourceException: Error getting UTXOs (max retries exceeded)\nCaused by: SocketException: refused",
       ErrorCode::chainServiceUnreachable},
      {"15", "DataSourceException: Error getting UTXOs (max retries exceeded)\nCaused by: HttpException: cut short",
       ErrorCode::chainServiceUnreachable},
      {"16", "DataSourceException: Error getting UTXOs (max retries exceeded)\nCaused by: HandshakeException: bad",
       ErrorCode::chainServiceUnreachable},
      {"17",
       "DataSourceException: Could not check the history of 1A (address: 1A)\nCaused by: DataSourceException: Error "
       "getting confirmed transaction history (max retries exceeded)\nCaused by: TimeoutException after 0:00:30.000000",
       ErrorCode::chainServiceUnreachable},
      {"18", "DataSourceException: Failed to get UTXOs: 503 (address: 1A)", ErrorCode::chainServiceAnsweredError},
      {"18, rate limited to the last retry",
       "DataSourceException: Error getting raw transaction (max retries exceeded)\nCaused by: DataSourceException: "
       "Failed to get raw transaction: 429",
       ErrorCode::chainServiceAnsweredError},
      {"19", "SocketException: Connection refused", ErrorCode::chainServiceUnreachable},
      {"a locked keychain's text, come from the worker",
       "Error handling PayInvoice: SecureStorageException: Could not read wallet_wif_w (caused by: "
       "SecureStorageException: Failed to read key: wallet_wif_w: the keychain is locked)",
       ErrorCode::keychainLocked},
      {"a read the keychain could not make, come from the worker after its limit",
       "Error handling PayInvoice: SecureStorageException: Could not read wallet_wif_w: the keychain could not be "
       "read (caused by: TimeoutException after 0:00:15.000000: No answer to the key store request for wallet_wif_w)",
       ErrorCode::keychainUnreadable},
      {"a write the keychain refused, come from the worker",
       "SecureStorageException: Could not store wallet_mnemonic_w (caused by: SecureStorageException: Could not "
       "store wallet_mnemonic_w (caused by: Object does not exist at path /org/freedesktop/secrets/collection/login))",
       ErrorCode::storeRefused},
      {"a locked keychain before any other failure of a store",
       "SecureStorageException: Could not store wallet_wif_w (caused by: the keychain is locked)",
       ErrorCode::keychainLocked},
      // Only the first test ignores case.
      {"1 in capitals", "INSUFFICIENT FUNDS", ErrorCode::insufficientFunds},
      {"7 with capital initials", "No Wallet Selected", std::nullopt},
      {"12 in lower case", "could not derive a destination", std::nullopt},
      {"19 in lower case", "socketexception: refused", std::nullopt},
      {"17 only as a cause", "TimeoutException after 0:00:30.000000: Future not completed", std::nullopt},
      // The earlier test wins.
      {"11 before 12", "Could not derive: relay not configured", ErrorCode::offlineUnavailable},
      {"1 before 6", "No wallets available: insufficient funds", ErrorCode::insufficientFunds},
      {"9 before 19", "SocketException while asking: no payment address", ErrorCode::paymentNoInvoice},
      {"6 before 7", "No wallet selected; No wallets available", ErrorCode::walletNone},
      // Nothing to go by.
      {"no message", std::nullopt, std::nullopt},
      {"an empty message", "", std::nullopt},
      {"no match", "Bad state: closed", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> message;
    // The view borrows the row's own string, which outlives the call; an absent message leaves the
    // view absent and not empty.
    if (c.message) message = *c.message;
    // Compares two optionals, so a row expecting none fails if any code comes back. EXPECT_EQ does
    // not stop the loop, and the name tells which row failed.
    EXPECT_EQ(ErrorClassifier::classify(message), c.expected) << c.name;
  }
}

// A code, when present, decides alone, and the text is read only without one.
TEST(ErrorClassifier, IsTransientForANotReadyOrSilentWalletOrSuchAText) {
  struct Case {
    const char* name;
    // `unknown` counts as a code here: with "request timed out" it gives false, while the same
    // text without a code gives true. A caller that passes on what codeOf returned therefore never
    // reaches the text test.
    std::optional<ErrorCode> code;
    std::optional<std::string> message;
    bool expected;
  };
  // The "Timed Out" row keeps the text test case-sensitive, unlike the insufficient-funds test of
  // classify.
  const Case cases[] = {
      {"wallet not ready", ErrorCode::walletNotReady, std::nullopt, true},
      {"wallet did not answer", ErrorCode::walletNoAnswer, "boom", true},
      {"another code, even with a transient text", ErrorCode::unknown, "request timed out", false},
      {"another code", ErrorCode::chainServiceUnreachable, std::nullopt, false},
      {"no code, ends in timed out", std::nullopt, "request timed out", true},
      {"no code, not initialized", std::nullopt, "Wallet not initialized", true},
      {"no code, other case", std::nullopt, "Timed Out", false},
      {"no code, another text", std::nullopt, "boom", false},
      {"no code, no text", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> message;
    if (c.message) message = *c.message;
    EXPECT_EQ(ErrorClassifier::isTransient(c.code, message), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qm::app::testing
