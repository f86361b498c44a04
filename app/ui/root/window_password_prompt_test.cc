// The window's wallet-password prompt on Qt's offscreen platform: the lock
// service's question reaches the sheet over the window through the
// authenticator's prompt, a typed password answers it, and a change of
// language draws an open prompt again in the new language.

#include "app/ui/root/window_password_prompt.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/services/app_lock_service.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/auth_prompt_sheet.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/host/secure_storage.h"
#include "platform/host/wallet_password_authenticator.h"

namespace qm::ui {
namespace {

// Everything the tests share: the language loaded, a password stored and a window on screen. The
// constructor uses EXPECT because gtest's ASSERT macros return from the function and cannot be
// used in a constructor. Each test makes its prompt after the rig, so the prompt is destroyed
// before the window and the language it refers to.
struct PromptRig {
  PromptRig() {
    Future<void> loading = locale.load();
    EXPECT_TRUE(testing::waitUntil([&] { return loading.isCompleted(); }));
    // Stored before a test asks anything, since this is the password the tests later type into the
    // sheet to be let through.
    Future<void> setting = authenticator->setPassword(host::secretText("long enough password"));
    EXPECT_TRUE(testing::waitUntil([&] { return setting.isCompleted(); }));
    window.resize(640, 480);
    window.show();
  }

  // English is the only language offered here, so the expected English texts do not depend on the
  // machine running the tests.
  l10n::AppLocale locale{nullptr, [] { return std::vector<std::string>{"en"}; }};
  std::shared_ptr<host::WalletPasswordAuthenticator> authenticator = host::WalletPasswordAuthenticator::create(
      std::make_shared<host::InMemorySecureStorage>(), host::WalletPasswordOptions{1000});
  // Takes the same authenticator the tests hand to the prompt; that shared object is what carries
  // a question from the lock to the sheet.
  std::shared_ptr<app::AppLockService> lock =
      app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  QWidget window;
};

TEST(WindowPasswordPrompt, ThePromptOfTheLockIsAnsweredOnTheWindowsSheet) {
  PromptRig rig;
  WindowPasswordPrompt prompt(rig.authenticator, &rig.window, rig.locale);
  // No content means no open prompt. The waits for a question rest on this, as they end when the
  // content stops being null.
  EXPECT_EQ(prompt.sheet().content(), nullptr);

  // The future stays open until the sheet is answered, so the test waits for the sheet first and
  // for the future only after the click.
  Future<bool> asking = rig.lock->confirm("Show the recovery phrase");
  ASSERT_TRUE(testing::waitUntil([&] { return prompt.sheet().content() != nullptr; }));
  EXPECT_EQ(prompt.sheet().content()->window(), &rig.window) << "on the window's own overlay";
  EXPECT_EQ(prompt.sheet().content()->findChild<QLabel*>("authReason")->text(), "Show the recovery phrase");
  prompt.sheet().passwordField()->setText("long enough password");
  prompt.sheet().confirmButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return asking.isCompleted(); }));
  EXPECT_TRUE(asking.get());
  EXPECT_EQ(prompt.sheet().content(), nullptr);
}

TEST(WindowPasswordPrompt, AChangeOfLanguageDrawsAnOpenPromptAgain) {
  PromptRig rig;
  WindowPasswordPrompt prompt(rig.authenticator, &rig.window, rig.locale);
  Future<bool> asking = rig.lock->confirm("Show the recovery phrase");
  ASSERT_TRUE(testing::waitUntil([&] { return prompt.sheet().content() != nullptr; }));
  // Gives the field something to lose, so that finding it empty after the change proves something.
  prompt.sheet().passwordField()->setText("half typed");

  rig.locale.resolve({l10n::Locale::parse("ja")}, l10n::AppLocale::supported());
  // Checked straight after resolve() with no wait: the new sheet has to be drawn within that call.
  // The sheet is fetched through sheet() each time, because the one from before the change has
  // been replaced.
  ASSERT_NE(prompt.sheet().content(), nullptr) << "the prompt stays open";
  const l10n::AppLocalizations japanese(*l10n::catalogueNamed("ja"));
  ASSERT_NE(japanese.commonCancel(), "Cancel") << "a language whose button reads differently";
  EXPECT_EQ(prompt.sheet().cancelButton()->text().toStdString(), japanese.commonCancel());
  EXPECT_TRUE(prompt.sheet().passwordField()->text().isEmpty()) << "nothing typed is carried over";
  // The lock was given the reason as finished English text, yet the Japanese catalogue's wording
  // of it is expected here.
  EXPECT_EQ(prompt.sheet().content()->findChild<QLabel*>("authReason")->text().toStdString(),
            japanese.lockReasonShowRecoveryPhrase());
  // Answers the question asked before the change, through a sheet made after it.
  prompt.sheet().passwordField()->setText("long enough password");
  prompt.sheet().confirmButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return asking.isCompleted(); }));
  EXPECT_TRUE(asking.get());
}

TEST(WindowPasswordPrompt, AnOpenPromptsReasonNamingAWalletFollowsEachChange) {
  PromptRig rig;
  WindowPasswordPrompt prompt(rig.authenticator, &rig.window, rig.locale);
  // U+2068 and U+2069 are Unicode's directional isolates. They keep the name's direction apart
  // from the sentence around it, which matters in Arabic.
  const std::string name = "\u2068Savings\u2069";
  Future<bool> asking =
      rig.lock->confirm(l10n::AppLocalizations(*l10n::catalogueNamed("en")).lockReasonShowWalletKeys(name));
  ASSERT_TRUE(testing::waitUntil([&] { return prompt.sheet().content() != nullptr; }));
  // Made while the window is still in English, as it is the record the later languages are
  // compared with.
  const testing::LanguageProbe probe(&rig.window);
  // Without any English recorded, the search for leftovers below would pass without checking
  // anything.
  EXPECT_FALSE(probe.englishShown().empty());
  // Two changes in a row: the second starts from a reason shown in Arabic, so it must be found
  // again from there and not only from English.
  for (const char* next : {"ar", "ja"}) {
    rig.locale.resolve({l10n::Locale::parse(next)}, l10n::AppLocale::supported());
    ASSERT_NE(prompt.sheet().content(), nullptr) << next << ": the prompt stays open";
    EXPECT_EQ(prompt.sheet().content()->findChild<QLabel*>("authReason")->text().toStdString(),
              l10n::AppLocalizations(*l10n::catalogueNamed(next)).lockReasonShowWalletKeys(name))
        << next;
    for (const std::string& left : probe.leftInEnglish(&rig.window, *l10n::catalogueNamed(next))) {
      ADD_FAILURE() << next << ": " << left;
    }
  }
  // Cancelling completes the question with false; it neither fails nor stays open.
  prompt.sheet().cancelButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return asking.isCompleted(); }));
  EXPECT_FALSE(asking.get());
}

}  // namespace
}  // namespace qm::ui
