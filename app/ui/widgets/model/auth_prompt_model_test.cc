/*
 * Runs the prompt model together with a real authenticator and app lock service, over in-memory
 * storage and a virtual event loop. Most tests start a guarded action on the lock, let the loop
 * idle until a sheet is open, press its buttons through the model and then read the action's
 * result. Storage faults are switched on and off to reach the keychain sheets and the failed save.
 * The last tests check the two free functions, counting characters and rewriting a reason in
 * another language, without the fixture.
 */
#include "app/ui/widgets/model/auth_prompt_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/models/console_line.h"
#include "app/services/app_lock_service.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/host/wallet_password_authenticator.h"
#include "platform/log/logger.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {
namespace {

constexpr const char* kPassword = "correct horse battery";

// Wires the parts as the program needs them: the model fills the authenticator's prompt, the lock
// uses that authenticator, and the model is also the lock's assist. Without the assist, a refused
// action would not bring up the offer, the wait or the keychain sheets.
class AuthPromptTest : public ::testing::Test {
 public:
  AuthPromptTest() {
    authenticator = host::WalletPasswordAuthenticator::create(store, host::WalletPasswordOptions{1000});
    prompt = AuthPromptModel::create(authenticator);
    prompt->install();
    lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
    lock->setAssist(prompt);
  }
  void setPassword() { loop->runUntilComplete(authenticator->setPassword(host::secretText(kPassword))); }
  // Asks through the lock service, answers the sheet with `typed` (none:
  // cancel), and returns the service's answer.
  bool ask(std::optional<std::string> typed) {
    Future<bool> asking = lock->confirm("Show the recovery phrase");
    // The lock does some waiting before it prompts, so the sheet is looked at only once the loop
    // has nothing left to do.
    loop->runUntilIdle();
    EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::password);
    EXPECT_EQ(prompt->reason(), "Show the recovery phrase");
    if (typed) {
      prompt->confirm(host::secretText(*typed));
    } else {
      prompt->cancel();
    }
    // Checked before the loop runs again: with an authenticator that does not ask again after a
    // wrong answer, confirm() closes the sheet itself, as cancel() does.
    EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::closed);
    return loop->runUntilComplete(asking);
  }
  std::optional<std::string> problem() const { return prompt->problemText(en, formats); }

  // Time on this loop moves only when a test advances it, so the waits below are exact and take no
  // real time. Declared first, it is destroyed after everything that uses it.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  // Shared with the authenticator, so a test can make it fail in the middle of a flow.
  std::shared_ptr<host::InMemorySecureStorage> store = std::make_shared<host::InMemorySecureStorage>();
  std::shared_ptr<host::WalletPasswordAuthenticator> authenticator;
  std::shared_ptr<AuthPromptModel> prompt;
  std::shared_ptr<app::AppLockService> lock;
  l10n::Catalogue en = *l10n::catalogueNamed("en");
  l10n::Formats formats{"en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")};
};

TEST_F(AuthPromptTest, RightWrongAndCancel) {
  setPassword();
  EXPECT_TRUE(ask(std::string(kPassword)));
  EXPECT_FALSE(ask(std::string("wrong guess")));
  // The next prompt says the last answer was wrong.
  Future<bool> again = lock->confirm("Confirm this payment");
  loop->runUntilIdle();
  // The action differs from the one answered wrongly; the refusal shows because the authenticator
  // still counts a wrong answer.
  EXPECT_EQ(problem(), "That is not the wallet password.");
  prompt->cancel();
  EXPECT_FALSE(loop->runUntilComplete(again));
  EXPECT_FALSE(ask(std::nullopt));
}

TEST_F(AuthPromptTest, ASecondPromptWhileOneIsOpenIsRefused) {
  setPassword();
  // Calls the model directly, not through the lock, so that two requests really meet at the sheet.
  Future<std::optional<crypto::SecretBytes>> first = prompt->prompt("first");
  Future<std::optional<crypto::SecretBytes>> second = prompt->prompt("second");
  EXPECT_THROW(loop->runUntilComplete(second), host::DeviceAuthenticationError);
  // The refused request must leave the open one as it was, its reason included.
  EXPECT_EQ(prompt->reason(), "first");
  prompt->cancel();
  EXPECT_EQ(loop->runUntilComplete(first), std::nullopt);
}

TEST_F(AuthPromptTest, FiveWrongThenTheWaitDoubling) {
  setPassword();
  // Each of these five still gets a prompt; the wait begins after the fifth.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(ask(std::string("wrong")));
  // Refused without a prompt, and the sheet shows the wait.
  EXPECT_FALSE(loop->runUntilComplete(lock->confirm("Show the recovery phrase")));
  EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::wait);
  EXPECT_EQ(prompt->waitLeft(), Duration::seconds(30));
  EXPECT_EQ(problem(), "Too many tries. Try again in " + formats.countdown(Duration::seconds(30)) + ".");
  loop->advance(Duration::seconds(10));
  // Ten seconds of the 30 have passed, leaving 20. The time is read from the authenticator and not
  // counted down by the model.
  EXPECT_EQ(prompt->waitLeft(), Duration::seconds(20));
  EXPECT_EQ(problem(), "Too many tries. Try again in " + formats.countdown(Duration::seconds(20)) + ".");
  // Brings the total to 30 seconds, where the tick finds no lock-out any more and closes the sheet
  // without a press.
  loop->advance(Duration::seconds(20));
  EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::closed) << "the wait over, the sheet goes";
  // One more wrong answer doubles the wait.
  EXPECT_FALSE(ask(std::string("wrong")));
  EXPECT_FALSE(loop->runUntilComplete(lock->confirm("Make a backup")));
  EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::wait);
  // The sixth wrong answer in a row gives 2 × 30 = 60 seconds.
  EXPECT_EQ(prompt->waitLeft(), Duration::seconds(60));
  // No prompt or offer is open behind the wait, so cancelling only closes the sheet and ends the
  // countdown.
  prompt->cancel();
  EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::closed);
}

TEST_F(AuthPromptTest, NothingToPromptWithOffersAPasswordThenTheSameActionAsksForIt) {
  // No password set: the guarded action opens the offer with its reason.
  Future<bool> asking = lock->confirm("Show the recovery phrase");
  loop->runUntilIdle();
  ASSERT_EQ(prompt->sheet(), AuthPromptModel::Sheet::noneAvailable);
  EXPECT_EQ(prompt->reason(), "Show the recovery phrase");
  prompt->offerSetPassword();
  ASSERT_EQ(prompt->sheet(), AuthPromptModel::Sheet::setPassword);
  struct Case {
    const char* name;
    const char* password;
    const char* repeated;
    std::optional<std::string> problem;
  };
  // Each case breaks one rule: 7 characters where 8 are needed, 8 bytes that make only 4
  // characters, and two texts of full length that differ in the case of the last letter.
  const Case cases[] = {
      {"seven characters", "abcdefg", "abcdefg", "Use at least 8 characters."},
      {"eight bytes, four characters", "\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9",
       "Use at least 8 characters."},
      {"different", "abcdefgh", "abcdefgH", "The two passwords differ."},
  };
  for (const Case& c : cases) {
    loop->runUntilComplete(prompt->submitNewPassword(host::secretText(c.password), host::secretText(c.repeated)));
    EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::setPassword) << c.name;
    EXPECT_EQ(problem(), c.problem) << c.name;
    // A rejected entry must not answer the offer, or the action would end while the person is
    // still typing.
    EXPECT_FALSE(asking.isCompleted()) << c.name;
  }
  // A saved password completes the offer with true, and the loop runs on far enough for the lock
  // to prompt within the same action.
  loop->runUntilComplete(prompt->submitNewPassword(host::secretText(kPassword), host::secretText(kPassword)));
  EXPECT_TRUE(loop->runUntilComplete(authenticator->hasPassword()));
  // The same action now asks for the password just set, and goes on.
  ASSERT_EQ(prompt->sheet(), AuthPromptModel::Sheet::password);
  EXPECT_EQ(prompt->reason(), "Show the recovery phrase");
  // Setting a password is not a try, so the new prompt opens without a refusal.
  EXPECT_EQ(problem(), std::nullopt);
  prompt->confirm(host::secretText(kPassword));
  EXPECT_TRUE(loop->runUntilComplete(asking));
}

TEST_F(AuthPromptTest, ACancelledOfferLeavesTheActionRefusedAndNothingSet) {
  struct Case {
    const char* name;
    bool fromSetSheet;
  };
  const Case cases[] = {{"cancelled on the offer", false}, {"cancelled on the set-password sheet", true}};
  // Both rounds use the same store, so the second also relies on the first having set nothing.
  for (const Case& c : cases) {
    Future<bool> asking = lock->confirm("Make a backup");
    loop->runUntilIdle();
    ASSERT_EQ(prompt->sheet(), AuthPromptModel::Sheet::noneAvailable) << c.name;
    // The offer is still pending on the second sheet, so cancelling there has to refuse the action
    // too.
    if (c.fromSetSheet) prompt->offerSetPassword();
    prompt->cancel();
    EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::closed) << c.name;
    EXPECT_FALSE(loop->runUntilComplete(asking)) << c.name;
    EXPECT_FALSE(loop->runUntilComplete(authenticator->hasPassword())) << c.name;
    // The lock must be free again, ready for the next action.
    EXPECT_FALSE(lock->authenticating()) << c.name;
  }
}

TEST_F(AuthPromptTest, NothingToOfferWhenAPasswordIsSet) {
  setPassword();
  EXPECT_FALSE(loop->runUntilComplete(prompt->offerSetUp("Make a backup")));
  EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::closed);
  // No wrong answers were given, so there is no lock-out and the call must leave the sheet closed.
  prompt->explainLockOut();
  EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::closed) << "no wait to show";
}

TEST_F(AuthPromptTest, AKeychainThatIsLockedOrCouldNotBeReadIsSaidAndNoPasswordIsOffered) {
  setPassword();
  const std::string key(host::WalletPasswordAuthenticator::kStorageKey);
  // Kept to compare after each failure, as proof that the stored entry was not replaced.
  const std::optional<crypto::SecretBytes> stored = loop->runUntilComplete(store->getString(key));
  struct Failure {
    const char* name;
    std::function<void(host::InMemorySecureStorage&, bool)> set;
    AuthPromptModel::Sheet sheet;
  };
  const Failure failures[] = {
      {"locked", [](host::InMemorySecureStorage& s, bool on) { s.setLocked(on); },
       AuthPromptModel::Sheet::keychainLocked},
      {"could not be read",
       [key](host::InMemorySecureStorage& s, bool on) {
         if (on) {
           // Only reading this one key fails, unlike the first case, which locks the whole store.
           s.failOn(key, host::InMemorySecureStorage::kGet, "no bus");
         } else {
           s.clearAllFaults();
         }
       },
       AuthPromptModel::Sheet::keychainUnreadable},
  };
  struct Case {
    const char* name;
    std::function<Future<bool>()> act;
    const char* reason;
  };
  const Case cases[] = {
      {"a guarded action", [this] { return lock->confirm("Delete Savings"); }, "Delete Savings"},
      {"the lock screen's unlock",
       [this] {
         lock->lock();
         return lock->unlock();
       },
       "Unlock Quillmoor"},
      // The check found the password; the offer's own check finds the store
      // failing.
      {"an offer", [this] { return prompt->offerSetUp("Make a backup"); }, "Make a backup"},
  };
  // Every way in is tried under every failure, so each of the six pairs must end at the same kind
  // of sheet with its own reason.
  for (const Failure& f : failures) {
    f.set(*store, true);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.name);
      Future<bool> asking = c.act();
      loop->runUntilIdle();
      // The keychain sheets owe nobody an answer: the action is refused at once while its
      // explanation stays on screen. Being complete also has to hold before get() below.
      ASSERT_TRUE(asking.isCompleted());
      EXPECT_FALSE(asking.get());
      ASSERT_EQ(prompt->sheet(), f.sheet);
      EXPECT_EQ(prompt->reason(), c.reason);
      EXPECT_EQ(problem(), std::nullopt);
      EXPECT_FALSE(lock->authenticating());
      // This button works only from the offer's sheet, so pressing it here must change nothing.
      prompt->offerSetPassword();
      EXPECT_EQ(prompt->sheet(), f.sheet) << "no password is offered";
      prompt->cancel();
      EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::closed);
    }
    // Open again, the same password asks and passes: nothing was set over it.
    f.set(*store, false);
    EXPECT_EQ(loop->runUntilComplete(store->getString(key)), stored);
    // With the fault gone, the password from before still passes.
    EXPECT_TRUE(ask(std::string(kPassword)));
  }
}

TEST_F(AuthPromptTest, APasswordThatCouldNotBeSavedSaysWhy) {
  const std::string key(host::WalletPasswordAuthenticator::kStorageKey);
  struct Case {
    const char* name;
    bool locked;
    std::string problem;
  };
  const Case cases[] = {
      {"the store failed", false,
       "The wallet password could not be saved. This device's secure storage refused the request."},
      {"the keychain is locked", true,
       "The wallet password could not be saved. This device's secure storage is locked. Unlock it in the desktop's "
       "keyring, then try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Future<bool> asking = lock->confirm("Make a backup");
    loop->runUntilIdle();
    ASSERT_EQ(prompt->sheet(), AuthPromptModel::Sheet::noneAvailable);
    prompt->offerSetPassword();
    // The fault comes only now, after the offer is open. A store locked earlier would be noticed
    // by the offer's own check, and the keychain sheet would show in place of the offer.
    store->setLocked(c.locked);
    if (!c.locked) store->failOn(key, host::InMemorySecureStorage::kSet);
    loop->runUntilComplete(prompt->submitNewPassword(host::secretText(kPassword), host::secretText(kPassword)));
    // A failed save keeps the sheet open for another try and leaves the offer unanswered, which is
    // why cancel() below is what refuses the action.
    EXPECT_EQ(prompt->sheet(), AuthPromptModel::Sheet::setPassword);
    EXPECT_EQ(problem(), c.problem);
    // Cleared before the last check, which has to read the store to show that nothing was saved.
    store->setLocked(false);
    store->clearAllFaults();
    prompt->cancel();
    EXPECT_FALSE(loop->runUntilComplete(asking));
    EXPECT_FALSE(loop->runUntilComplete(authenticator->hasPassword()));
  }
}

TEST_F(AuthPromptTest, NoLineHoldsThePassword) {
  // Both captures start before the password is first used, so setting it is covered as well as
  // asking for it.
  LogCapture capture;
  app::ConsoleCapture console;
  setPassword();
  ask(std::string(kPassword));
  // Wrong answers are secrets too, as they are often close to the right one. Five of them also
  // bring on the lock-out, so the refusal after the loop is captured as well.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(ask(std::string("wrong secret words")));
  EXPECT_FALSE(loop->runUntilComplete(lock->confirm("again")));
  std::vector<std::string> lines = console.lines();
  for (const auto& record : capture.lines()) lines.push_back(record);
  // With no lines at all the loop below would pass without checking anything.
  EXPECT_FALSE(lines.empty()) << "the refusals leave lines";
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong secret"), std::string::npos) << line;
  }
}

TEST(CharacterCountTest, CountsCodePoints) {
  EXPECT_EQ(characterCount(host::secretText("")), 0u);
  EXPECT_EQ(characterCount(host::secretText("abc")), 3u);
  // Five bytes, three characters: each "é" takes two bytes and the "t" one.
  EXPECT_EQ(characterCount(host::secretText("\u00e9t\u00e9")), 3u);
  // One character of four bytes, three of which are continuation bytes.
  EXPECT_EQ(characterCount(host::secretText("\U0001F511")), 1u);
}

TEST(LockReasonIn, AReasonIsWrittenAgainByTheSameTextOfAnotherLanguage) {
  const l10n::Catalogue en = *l10n::catalogueNamed("en");
  const l10n::Catalogue ja = *l10n::catalogueNamed("ja");
  const l10n::Catalogue ar = *l10n::catalogueNamed("ar");
  const l10n::AppLocalizations english(en);
  const l10n::AppLocalizations japanese(ja);
  const l10n::AppLocalizations arabic(ar);
  // The name mixes Latin and Arabic letters inside the Unicode isolate marks U+2068 and U+2069. It
  // has to come through byte for byte, marks included.
  const std::string name = "\u2068Savings \u062D\u2069";
  struct Case {
    const char* name;
    // References, so the catalogues above must outlive the table.
    const l10n::Catalogue& from;
    const l10n::Catalogue& to;
    std::string text;
    std::optional<std::string> written;
  };
  // Covers both passes of the function. A text without a name is matched whole; one with a name is
  // split around it, and the Arabic case does so with the name in another language's word order.
  // The identity case would also fit the wallet pattern, so it shows that whole texts go first.
  // The last two must give none: one text belongs to no key, the other is English looked up among
  // the Japanese texts.
  const Case cases[] = {
      {"a reason without a name", en, ja, english.lockReasonShowRecoveryPhrase(), japanese.lockReasonShowRecoveryPhrase()},
      {"the service's own reason", en, ar, english.lockReasonUnlock(), arabic.lockReasonUnlock()},
      {"a reason naming a wallet", en, ar, english.lockReasonShowWalletKeys(name), arabic.lockReasonShowWalletKeys(name)},
      {"and on from Arabic", ar, ja, arabic.lockReasonShowWalletKeys(name), japanese.lockReasonShowWalletKeys(name)},
      {"a short pattern around the name", en, ja, english.lockReasonDeleteWallet("Daily"), japanese.lockReasonDeleteWallet("Daily")},
      {"a whole text before a pattern", en, ja, english.lockReasonDeleteIdentity(), japanese.lockReasonDeleteIdentity()},
      {"a reason from elsewhere stays", en, ja, "Sign in to the relay", std::nullopt},
      {"the same words of another language do not count", ja, ar, english.lockReasonMakeBackup(), std::nullopt},
  };
  int ran = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(lockReasonIn(c.from, c.to, c.text), c.written) << c.name;
    ++ran;
  }
  // Guards against a table that was not run to its end.
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}


}  // namespace
}  // namespace qm::ui
