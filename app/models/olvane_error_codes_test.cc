/*
 * Checks the mapping from library failures to application codes at its three entry points: a code
 * alone, a code with text, and a thrown exception. Both tests run tables of cases, and the second
 * adds exceptions built on the spot, where code and text have to be drawn from the exception
 * itself.
 */
#include "app/models/olvane_error_codes.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"

namespace qm::app::testing {
namespace {

// Pins each pair by name, so a changed mapping fails here even when the new target is also a valid
// code.
TEST(OlvaneErrorCodes, EveryLibraryCodeAndNone) {
  using O = wallet::OlvaneErrorCode;
  struct Case {
    O code;
    ErrorCode expected;
  };
  const Case cases[] = {
      {O::insufficientFunds, ErrorCode::insufficientFunds},
      {O::addressInvalid, ErrorCode::addressInvalid},
      {O::addressMainnet, ErrorCode::addressMainnet},
      {O::addressTestnet, ErrorCode::addressTestnet},
      {O::feeRateUnavailable, ErrorCode::feeRateUnavailable},
      {O::coinsInUse, ErrorCode::coinsInUse},
      {O::chainServiceUnreachable, ErrorCode::chainServiceUnreachable},
      {O::chainServiceAnsweredError, ErrorCode::chainServiceAnsweredError},
      {O::chainServiceSlow, ErrorCode::chainServiceSlow},
      {O::notInitialized, ErrorCode::walletNotReady},
      {O::timedOut, ErrorCode::walletNoAnswer},
      {O::cancelled, ErrorCode::importCancelled},
      {O::noSuchPayment, ErrorCode::reclaimNotWaiting},
      {O::keychainLocked, ErrorCode::keychainLocked},
      {O::keychainUnreadable, ErrorCode::keychainUnreadable},
  };
  // The size check below compares counts only; it proves full coverage because the 15 rows name 15
  // different codes. A new library code needs a row of its own, not a repeated one.
  for (const Case& c : cases) EXPECT_EQ(errorCodeOfOlvane(c.code), c.expected) << wallet::enumName(c.code);
  // Every library code is in the table.
  EXPECT_EQ(std::size(cases), wallet::enumValues<O>().size());
  EXPECT_EQ(errorCodeOfOlvane(std::nullopt), std::nullopt);
}

TEST(OlvaneErrorCodes, ALockedKeychainIsToldByTheTextOfAFailureWithoutACode) {
  using O = wallet::OlvaneErrorCode;
  // The keychain's refusal sits in the middle of a longer message, so the classifier has to find
  // it behind a prefix and before a suffix.
  const std::string locked =
      "No change address for the payment: SecureStorageException: Failed to read wallet_hdpubkey_w: the keychain is "
      "locked (caused by: null)";
  struct Case {
    const char* name;
    std::optional<O> code;
    std::optional<std::string> text;
    std::optional<ErrorCode> expected;
  };
  // The first row pairs a code with a text that would give keychainLocked alone, which shows that
  // the text is not consulted once the code maps.
  const Case cases[] = {
      {"the code wins", O::insufficientFunds, locked, ErrorCode::insufficientFunds},
      {"no code, the locked keychain's text", std::nullopt, locked, ErrorCode::keychainLocked},
      {"no code, the text of a read the keychain could not make", std::nullopt,
       std::string("Error handling PayInvoice: SecureStorageException: Could not read wallet_wif_w: the keychain "
                   "could not be read (caused by: TimeoutException after 0:00:15.000000: No answer)"),
       ErrorCode::keychainUnreadable},
      {"no code, another text", std::nullopt, std::string("No wallet selected"), std::nullopt},
      {"no code, no text", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(errorCodeOfOlvane(c.code, c.text), c.expected) << c.name;
  // Here the locked text is wrapped once more, inside a StateError, and still has to be
  // recognised.
  EXPECT_EQ(errorCodeOfFailure(std::make_exception_ptr(StateError("Could not sign: " + locked))),
            ErrorCode::keychainLocked);
  // The message "x" says nothing about a keychain, so the result has to come from the exception's
  // type, through its code or its text form.
  EXPECT_EQ(errorCodeOfFailure(std::make_exception_ptr(host::SecureStorageLocked("x"))), ErrorCode::keychainLocked);
  EXPECT_EQ(errorCodeOfFailure(std::make_exception_ptr(host::SecureStorageUnreadable("x"))),
            ErrorCode::keychainUnreadable);
  EXPECT_EQ(errorCodeOfFailure(std::make_exception_ptr(StateError("closed"))), std::nullopt);
  // A null exception pointer is accepted and means no failure, hence no code.
  EXPECT_EQ(errorCodeOfFailure(nullptr), std::nullopt);
}

}  // namespace
}  // namespace qm::app::testing
