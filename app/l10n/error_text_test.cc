#include "app/l10n/error_text.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "platform/host/secure_storage.h"

namespace qm::l10n::testing {
namespace {

using app::AppError;
using app::ErrorArgs;
using app::ErrorCode;

Catalogue catalogueOf(const char* language) { return lookupCatalogue(Locale::parse(language)); }

TEST(ErrorText, SentencesOfEveryShape) {
  const Catalogue en = catalogueOf("en");
  const auto plain = std::make_exception_ptr(std::runtime_error("disk full"));
  const auto restore = std::make_exception_ptr(AppError(ErrorCode::restoreFailed));
  const auto tooLong = [](std::optional<std::string> max) {
    ErrorArgs args;
    if (max) args["max"] = *max;
    return AppError(ErrorCode::walletNameTooLong, args);
  };
  const ErrorCode twoCodes[] = {ErrorCode::offlineBadKey, ErrorCode::offlineFailed};
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {"a plain thrown text", errorText(en, plain), "Something went wrong."},
      {"a plain thrown text with the caller's text", errorText(en, plain, "Could not open it."), "Could not open it."},
      {"a coded failure ignores the caller's text", errorText(en, restore, "Could not open it."),
       "The restore failed."},
      {"nothing thrown", errorText(en, std::exception_ptr()), "Something went wrong."},
      {"a lead and a coded failure", errorSentence(en, restore, "The scan did not finish."),
       "The scan did not finish. The restore failed."},
      {"a lead and an unclassified failure", errorSentence(en, plain, "The scan did not finish."),
       "The scan did not finish."},
      {"max 1", appErrorText(en, tooLong("1")), "A wallet name has at most 1 character."},
      {"max 30", appErrorText(en, tooLong("30")), "A wallet name has at most 30 characters."},
      {"max unreadable", appErrorText(en, tooLong("x")), "A wallet name has at most 0 characters."},
      {"max missing", appErrorText(en, tooLong(std::nullopt)), "A wallet name has at most 0 characters."},
      {"backup main, app test",
       appErrorText(en, AppError(ErrorCode::backupOtherNetwork, {{"backup", "main"}, {"app", "test"}})),
       "The backup is from mainnet; this app is on testnet."},
      {"backup test, app main",
       appErrorText(en, AppError(ErrorCode::backupOtherNetwork, {{"backup", "test"}, {"app", "main"}})),
       "The backup is from testnet; this app is on mainnet."},
      {"backup without arguments", appErrorText(en, AppError(ErrorCode::backupOtherNetwork)),
       "The backup is from testnet; this app is on testnet."},
      {"xh backup main, app test",
       appErrorText(catalogueOf("xh"), AppError(ErrorCode::backupOtherNetwork, {{"backup", "main"}, {"app", "test"}})),
       "Ikopi egcinwayo ivela kwi-Mainnet; le app ikwi-Testnet."},
      {"xh backup test, app main",
       appErrorText(catalogueOf("xh"), AppError(ErrorCode::backupOtherNetwork, {{"backup", "test"}, {"app", "main"}})),
       "Ikopi egcinwayo ivela kwi-Testnet; le app ikwi-Mainnet."},
      {"xh backup without arguments", appErrorText(catalogueOf("xh"), AppError(ErrorCode::backupOtherNetwork)),
       "Ikopi egcinwayo ivela kwi-Testnet; le app ikwi-Testnet."},
      {"index", appErrorText(en, AppError(ErrorCode::derivationPathIndexRange, {{"index", "2147483648'"}})),
       "2147483648' is out of range."},
      {"port", appErrorText(en, AppError(ErrorCode::agentPortInUse, {{"port", "3321"}})),
       "Port 3321 is in use by another program."},
      {"no problems", paymentProblemText(en, {}), "The payment could not be completed."},
      {"two problems", paymentProblemText(en, twoCodes),
       codeText(en, ErrorCode::offlineBadKey) + " " + codeText(en, ErrorCode::offlineFailed)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

// Whatever ended a start, the screen says it in the person's words, in the
// language shown: the failure's own text (class names, paths) never.
TEST(ErrorText, AStartThatFailedIsSaidInThePersonsWords) {
  // The sealed file that would not open, as the start reads its keychain.
  const auto sealed = host::secureStorageReadFailure(
      "The keychain could not be opened",
      std::make_exception_ptr(host::SecureStorageException(
          "Cannot open the sealed store /home/ana/.local/share/quillmoor/secure_storage.sealed",
          "FileSystemException: Cannot open /home/ana/.local/share/quillmoor/secure_storage.sealed (caused by: "
          "Permission denied)")));
  const auto locked = std::make_exception_ptr(host::SecureStorageLocked("Failed to read the identities"));
  // Only the text of a read that could not be made crossed over.
  const auto carried = std::make_exception_ptr(StateError("Failed to read identity_1: the keychain could not be read"));
  const auto full = std::make_exception_ptr(StateError("database or disk is full"));
  const auto plain = std::make_exception_ptr(StateError("directory unavailable"));
  const auto tooLong = std::make_exception_ptr(AppError(ErrorCode::walletNameTooLong, {{"max", "30"}}));
  struct Case {
    const char* name;
    std::exception_ptr failure;
    std::optional<ErrorCode> code;  // none: the start's own sentence
  };
  const Case cases[] = {
      {"a sealed file that would not open", sealed, ErrorCode::keychainUnreadable},
      {"a locked keychain", locked, ErrorCode::keychainLocked},
      {"a text that says the keychain could not be read", carried, ErrorCode::keychainUnreadable},
      {"a full disk", full, ErrorCode::storageFull},
      {"a failure without a code", plain, std::nullopt},
      {"nothing thrown", std::exception_ptr(), std::nullopt},
  };
  for (const char* language : {"en", "ar", "ja"}) {
    const Catalogue l10n = catalogueOf(language);
    for (const Case& c : cases) {
      const std::string shown = startupErrorText(l10n, c.failure);
      const std::string expected = c.code ? codeText(l10n, *c.code) : AppLocalizations(l10n).startupErrorUnknown();
      EXPECT_EQ(shown, expected) << language << ": " << c.name;
      for (const char* technical : {"Exception", "secure_storage", "Bad state", "Permission denied"}) {
        EXPECT_EQ(shown.find(technical), std::string::npos) << language << ": " << c.name << " says " << technical;
      }
    }
    EXPECT_EQ(startupErrorText(l10n, tooLong), appErrorText(l10n, AppError(ErrorCode::walletNameTooLong, {{"max", "30"}})))
        << language << ": a code of its own keeps its arguments";
  }
  EXPECT_NE(AppLocalizations(catalogueOf("ar")).startupErrorUnknown(),
            AppLocalizations(catalogueOf("en")).startupErrorUnknown());
}

TEST(ErrorText, DetailsAreAbsentWhenEmpty) {
  EXPECT_EQ(errorDetail(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
  EXPECT_EQ(errorDetail(AppError(ErrorCode::restoreFailed, {}, "")), std::nullopt);
  EXPECT_EQ(errorDetail(AppError(ErrorCode::restoreFailed)), std::nullopt);
  EXPECT_EQ(errorDetail(AppError(ErrorCode::restoreFailed, {}, "io")), "io");
  EXPECT_EQ(errorDetail(std::exception_ptr()), std::nullopt);
}

TEST(ErrorText, EveryCodeHasExactlyOneEntryWithEnglishText) {
  const AppLocalizations en(catalogueOf("en"));
  std::set<std::size_t> keys;
  for (ErrorCode code : wallet::enumValues<ErrorCode>()) {
    const auto key = catalogueKeyIndex(errorKeyName(code));
    ASSERT_TRUE(key) << errorKeyName(code);
    EXPECT_TRUE(keys.insert(*key).second) << errorKeyName(code);
    EXPECT_FALSE(codeText(en, code).empty()) << errorKeyName(code);
  }
  EXPECT_EQ(codeText(en, ErrorCode::walletNotReady), en.errorWalletNotReady());
  EXPECT_EQ(codeText(en, ErrorCode::unknown), "Something went wrong.");
}

// A lead that is the code's own sentence (a refused sign-in request led by
// "not valid" whose code is "not valid") is said once, in every language.
TEST(ErrorText, ALeadThatIsTheCodesSentenceIsSaidOnce) {
  const auto invalid = std::make_exception_ptr(AppError(ErrorCode::authChallengeInvalid));
  const auto expired = std::make_exception_ptr(AppError(ErrorCode::authChallengeExpired));
  for (const char* language : {"en", "ar", "ja", "zh", "xh"}) {
    const Catalogue l10n = catalogueOf(language);
    const std::string lead = AppLocalizations(l10n).errorAuthChallengeInvalid();
    EXPECT_EQ(errorSentence(l10n, invalid, lead), lead) << language;
    EXPECT_EQ(errorSentence(l10n, expired, lead), twoSentences(l10n, lead, codeText(l10n, ErrorCode::authChallengeExpired)))
        << language;
  }
}

// A lead that ends in no full-width full stop is followed by one blank in
// every language.
TEST(ErrorText, OneBlankFollowsALeadWithoutAFullWidthStop) {
  const auto restore = std::make_exception_ptr(AppError(ErrorCode::restoreFailed));
  for (const char* language : {"ja", "zh", "en", "ar", "th"}) {
    const Catalogue l10n = catalogueOf(language);
    EXPECT_EQ(errorSentence(l10n, restore, "LEAD"), "LEAD " + codeText(l10n, ErrorCode::restoreFailed)) << language;
  }
}

// A failure's lead and its cause are joined as each language joins two
// sentences: Japanese and Chinese run the cause on after the lead's 。, every
// other language (Thai, which parts its sentences with a space, among them)
// puts one blank between. A payment's problems are joined alike.
TEST(ErrorText, ALeadAndItsCauseAreJoinedAsTheLanguageJoinsSentences) {
  struct Case {
    const char* language;
    const char* between;
  };
  const Case cases[] = {{"ja", ""}, {"zh", ""}, {"en", " "}, {"af", " "}, {"ar", " "}, {"es", " "},
                        {"hi", " "}, {"id", " "}, {"ko", " "}, {"pt", " "}, {"th", " "}, {"ur", " "},
                        {"vi", " "}, {"xh", " "}, {"zu", " "}};
  const auto unread = std::make_exception_ptr(AppError(ErrorCode::walletDeletionsUnread));
  const ErrorCode twoCodes[] = {ErrorCode::paymentFailed, ErrorCode::restoreFailed};
  for (const Case& c : cases) {
    const Catalogue l10n = catalogueOf(c.language);
    const std::string lead = AppLocalizations(l10n).failedRemoveWallet();
    const std::string cause = codeText(l10n, ErrorCode::walletDeletionsUnread);
    EXPECT_EQ(errorSentence(l10n, unread, lead), lead + c.between + cause) << c.language;
    EXPECT_EQ(paymentProblemText(l10n, twoCodes),
              codeText(l10n, twoCodes[0]) + c.between + codeText(l10n, twoCodes[1]))
        << c.language;
  }
}

}  // namespace
}  // namespace qm::l10n::testing
