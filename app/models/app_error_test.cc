/*
 * Runs tables of inputs through AppError and checks the code, arguments and detail that come out.
 * The largest table feeds thrown values to AppError::of, while smaller tests cover the text form,
 * the JSON form and the lookup of a code by name. Expected texts are written out nearly in full,
 * so a change of wording in the exceptions or in the secure storage helpers shows up here as well.
 * The tests share no state and can run in any order.
 */
#include "app/models/app_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/host/secure_storage.h"
#include "platform/value/json.h"

namespace qm::app::testing {
namespace {

// Pins which cause wins when several could apply: a locked keychain stays keychainLocked even
// under a read failure, and a full disk inside a store exception gives storageFull rather than
// storeRefused. The detail is the failure's own text form, so wrapped cases repeat the inner text
// after "caused by".
TEST(AppError, OfTurnsEveryThrownValueIntoAnAppError) {
  struct Case {
    // Printed when a row fails, to tell which row of the table it was.
    const char* name;
    // An exception_ptr lets one table mix exception classes, an int and a null pointer. The rows
    // made with secureStorageFailure and secureStorageReadFailure use the result directly, as
    // those already return such a pointer.
    std::exception_ptr thrown;
    AppError expected;
  };
  // The row for the system's own words builds its expected text with the same strerror call,
  // because that wording depends on the platform. The last two rows differ in the detail: the int
  // 42 gives "Unknown error", a null pointer gives no detail at all.
  const Case cases[] = {
      {"an AppError passes unchanged",
       std::make_exception_ptr(AppError(ErrorCode::derivationPathIndexRange, {{"index", "5'"}}, "d")),
       AppError(ErrorCode::derivationPathIndexRange, {{"index", "5'"}}, "d")},
      {"a coded failure keeps its code and drops its arguments",
       std::make_exception_ptr(CodedException("no answer", ErrorCode::walletNoAnswer, {{"a", "b"}})),
       AppError(ErrorCode::walletNoAnswer, {}, "no answer")},
      {"a locked keychain's refusal",
       std::make_exception_ptr(host::SecureStorageLocked("Failed to read wallet_wif_w: the keychain is locked")),
       AppError(ErrorCode::keychainLocked, {},
                "SecureStorageException: Failed to read wallet_wif_w: the keychain is locked (caused by: null)")},
      {"a wrapped one", host::secureStorageFailure("Failed to read key: wallet_wif_w",
                                                   std::make_exception_ptr(host::SecureStorageLocked("locked"))),
       AppError(ErrorCode::keychainLocked, {},
                "SecureStorageException: Failed to read key: wallet_wif_w (caused by: SecureStorageException: locked "
                "(caused by: null))")},
      {"a read the store could not make otherwise, made of any failure",
       host::secureStorageReadFailure("Failed to read key: wallet_wif_w",
                                      std::make_exception_ptr(TimeoutError("no answer", Duration::seconds(15)))),
       AppError(ErrorCode::keychainUnreadable, {},
                "SecureStorageException: Failed to read key: wallet_wif_w: the keychain could not be read (caused by: "
                "TimeoutException after 0:00:15.000000: no answer)")},
      {"a read failure made over one that says so already adds nothing",
       host::secureStorageReadFailure(
           "Failed to read key: wallet_wif_w",
           std::make_exception_ptr(host::SecureStorageUnreadable("Failed to read wallet_wif_w: the keychain could not "
                                                                 "be read"))),
       AppError(ErrorCode::keychainUnreadable, {},
                "SecureStorageException: Failed to read key: wallet_wif_w (caused by: SecureStorageException: Failed "
                "to read wallet_wif_w: the keychain could not be read (caused by: null))")},
      {"a read failure over a locked keychain's refusal stays the refusal",
       host::secureStorageReadFailure("Failed to read key: wallet_wif_w",
                                      std::make_exception_ptr(host::SecureStorageLocked("locked"))),
       AppError(ErrorCode::keychainLocked, {},
                "SecureStorageException: Failed to read key: wallet_wif_w (caused by: SecureStorageException: locked "
                "(caused by: null))")},
      // Said as the store's refusal, its own words kept as the detail.
      {"another failure of the store",
       std::make_exception_ptr(host::SecureStorageException("Failed to write wallet_wif_w", "no bus")),
       AppError(ErrorCode::storeRefused, {}, "SecureStorageException: Failed to write wallet_wif_w (caused by: no bus)")},
      {"a store's write that met a full disk",
       std::make_exception_ptr(host::SecureStorageException("Failed to write pending_wallet_deletions",
                                                            "Cannot write /s.tmp: No space left on device")),
       AppError(ErrorCode::storageFull, {},
                "SecureStorageException: Failed to write pending_wallet_deletions (caused by: Cannot write /s.tmp: No "
                "space left on device)")},
      {"a full disk in the system's own words", std::make_exception_ptr(StateError(std::strerror(ENOSPC))),
       AppError(ErrorCode::storageFull, {}, std::string("Bad state: ") + std::strerror(ENOSPC))},
      {"a full database", std::make_exception_ptr(StateError("SQLITE_FULL: database or disk is full")),
       AppError(ErrorCode::storageFull, {}, "Bad state: SQLITE_FULL: database or disk is full")},
      {"any other error is unknown with its text form",
       std::make_exception_ptr(StateError("closed")), AppError(ErrorCode::unknown, {}, "Bad state: closed")},
      {"a plain exception", std::make_exception_ptr(std::runtime_error("boom")),
       AppError(ErrorCode::unknown, {}, "boom")},
      {"not an exception", std::make_exception_ptr(42), AppError(ErrorCode::unknown, {}, "Unknown error")},
      {"nothing thrown", nullptr, AppError(ErrorCode::unknown)},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(AppError::of(c.thrown), c.expected) << c.name;
  }
}

// The detail wins by being present, not by having characters: without one the code's bare name is
// used, while an empty detail gives an empty text.
TEST(AppError, TextFormIsTheDetailElseTheCodesName) {
  EXPECT_EQ(AppError(ErrorCode::derivationPathFormat).toString(), "derivationPathFormat");
  EXPECT_EQ(AppError(ErrorCode::unknown, {}, "Scan failed: x").toString(), "Scan failed: x");
  EXPECT_EQ(AppError(ErrorCode::unknown, {}, "").toString(), "");
  // enumText puts the type name in front, unlike the bare name that toString falls back on.
  EXPECT_EQ(wallet::enumText(ErrorCode::walletNotReady), "ErrorCode.walletNotReady");
}

// The two optional parts are told apart: "args" is left out when the map is empty, but an empty
// detail is still written as "".
TEST(AppError, JsonFormHoldsArgumentsAndDetailOnlyWhenPresent) {
  struct Case {
    const char* name;
    AppError error;
    const char* json;
  };
  const Case cases[] = {
      {"code alone", AppError(ErrorCode::unknown), R"({"code":"unknown"})"},
      {"walletNotReady alone", AppError(ErrorCode::walletNotReady), R"({"code":"walletNotReady"})"},
      {"arguments", AppError(ErrorCode::agentPortInUse, {{"port", "3321"}}), R"({"code":"agentPortInUse","args":{"port":"3321"}})"},
      {"an empty detail is present", AppError(ErrorCode::restoreFailed, {}, ""), R"({"code":"restoreFailed","detail":""})"},
      {"all three", AppError(ErrorCode::backupOtherNetwork, {{"app", "test"}, {"backup", "main"}}, "d"),
       R"({"code":"backupOtherNetwork","args":{"app":"test","backup":"main"},"detail":"d"})"},
  };
  // Comparing the encoded text makes the key order code, args, detail part of the check.
  for (const auto& c : cases) EXPECT_EQ(jsonEncode(c.error.toJson()), c.json) << c.name;
}

TEST(AppError, CodesAreReadBackByTheirExactName) {
  EXPECT_EQ(errorCodeByName("walletNotReady"), ErrorCode::walletNotReady);
  // Letter case counts, and a name that matches nothing gives an empty optional rather than
  // ErrorCode::unknown.
  EXPECT_EQ(errorCodeByName("WalletNotReady"), std::nullopt);
  EXPECT_EQ(errorCodeByName(""), std::nullopt);
  // This count changes together with the enum: adding or removing a code fails here until the
  // number is updated.
  EXPECT_EQ(wallet::enumValues<ErrorCode>().size(), 105u);
  for (ErrorCode code : wallet::enumValues<ErrorCode>()) {
    EXPECT_EQ(errorCodeByName(wallet::enumName(code)), code) << wallet::enumName(code);
  }
}

// make_exception_ptr keeps the derived type, so the conversion has to recognise the failure
// through its CodedException base.
TEST(AppError, CodedFailuresOfAnyDepthKeepTheirCode) {
  struct Unreachable : CodedException {
    explicit Unreachable(std::string peer)
        : CodedException("Peer " + peer + " is unreachable: timeout", ErrorCode::paymentUnreachable) {}
  };
  // The constructor turns "12D3" into the whole sentence, and that message comes back as the
  // detail with no class name in front, unlike the secure storage failures in the first table.
  EXPECT_EQ(AppError::of(std::make_exception_ptr(Unreachable("12D3"))),
            AppError(ErrorCode::paymentUnreachable, {}, "Peer 12D3 is unreachable: timeout"));
}

}  // namespace
}  // namespace qm::app::testing
