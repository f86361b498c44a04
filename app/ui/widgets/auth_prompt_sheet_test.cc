/*
 * Runs the sheet together with its model, a wallet-password authenticator and the app lock over
 * in-memory storage. A test asks the lock to confirm an action, waits for the sheet, types and
 * clicks as a person would, and then reads the answer from the future. The model has to be
 * installed before anything is asked, and it is also set as the lock's assist where the lock
 * itself must explain or offer something. Storage and checking finish through the event loop,
 * hence the waits.
 */
#include "app/ui/widgets/auth_prompt_sheet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/models/console_line.h"
#include "app/services/app_lock_service.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/model/auth_prompt_model.h"
#include "app/ui/widgets/widget_test_support.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/host/wallet_password_authenticator.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {
namespace {

using qm::ui::testing::waitUntil;

// Nothing to authenticate with but the wallet password, none set yet: the
// app lock offers it through the prompt's model, which the sheet draws over
// a window.
struct OfferRig {
  // Installing lets the authenticator prompt through the model; setting the assist lets the lock
  // make its offer through the same model, so both end up on one sheet.
  OfferRig() {
    model->install();
    lock->setAssist(model);
    window.resize(640, 480);
    window.show();
  }
  // Declared first because the model and the lock below are initialised from it, and members are
  // built in the order of declaration.
  std::shared_ptr<host::WalletPasswordAuthenticator> authenticator = host::WalletPasswordAuthenticator::create(
      std::make_shared<host::InMemorySecureStorage>(), host::WalletPasswordOptions{1000});
  std::shared_ptr<AuthPromptModel> model = AuthPromptModel::create(authenticator);
  std::shared_ptr<app::AppLockService> lock =
      app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  QWidget window;
};


TEST(AuthPromptSheetTest, AskedThroughTheLockTheFieldIsMaskedAndClearedAfter) {
  auto authenticator = host::WalletPasswordAuthenticator::create(std::make_shared<host::InMemorySecureStorage>(),
                                                                host::WalletPasswordOptions{1000});
  auto model = AuthPromptModel::create(authenticator);
  model->install();
  auto lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  // Stored and awaited before the first request, so that the lock finds a password to ask for and
  // does not need an assist here.
  Future<void> setting = authenticator->setPassword(host::secretText("long enough password"));
  ASSERT_TRUE(waitUntil([&] { return setting.isCompleted(); }));

  QWidget window;
  window.resize(640, 480);
  window.show();
  // The sheet lives on the stack with the window as its QObject parent. Declared after the window,
  // it is destroyed first and leaves the parent's list; the other way round, the window would
  // delete a stack object.
  AuthPromptSheet sheet(model, &window, qm::ui::testing::englishFormats());
  EXPECT_EQ(sheet.content(), nullptr);

  Future<bool> asking = lock->confirm("Show the recovery phrase");
  ASSERT_TRUE(waitUntil([&] { return sheet.content() != nullptr; }));
  QLineEdit* field = sheet.passwordField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(sheet.content()->findChild<QLabel*>("authReason")->text(), "Show the recovery phrase");
  field->setText("long enough password");
  sheet.confirmButton()->click();
  // Checked with no wait: handing over the password closes the sheet within the click. The field
  // pointer belongs to that card and is not used after this.
  EXPECT_EQ(sheet.content(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return asking.isCompleted(); }));
  EXPECT_TRUE(asking.get());

  // Cancelled: the action is refused.
  Future<bool> again = lock->confirm("Confirm this payment");
  ASSERT_TRUE(waitUntil([&] { return sheet.content() != nullptr; }));
  sheet.cancelButton()->click();
  ASSERT_TRUE(waitUntil([&] { return again.isCompleted(); }));
  EXPECT_FALSE(again.get());
}

// Runs the same steps for two storage failures. Both must refuse the action and explain why, and
// neither may offer to set a password, since one is already stored and merely out of reach.
TEST(AuthPromptSheetTest, AKeychainThatIsLockedOrCouldNotBeReadShowsTheActionAndWhyWithOneButtonThatCloses) {
  struct Case {
    const char* name;
    // Applied once the password is stored; earlier, setting the password would itself run into the
    // failure.
    std::function<void(host::InMemorySecureStorage&)> fail;
    const char* label;
    const char* text;
    std::vector<std::string> console;
  };
  const Case cases[] = {
      {"locked", [](host::InMemorySecureStorage& s) { s.setLocked(true); }, "authLocked",
       "This device's secure storage is locked. Unlock it in the desktop's keyring, then try again.",
       {"[AppLock] refused: the keychain is locked", "[AuthPrompt] keychain-locked sheet: Delete Savings",
        "[AuthPrompt] closed"}},
      {"could not be read",
       [](host::InMemorySecureStorage& s) {
         // Just reading the password's key fails here while the store stays unlocked, which sets
         // this case apart from the locked one.
         s.failOn(std::string(host::WalletPasswordAuthenticator::kStorageKey), host::InMemorySecureStorage::kGet);
       },
       "authUnreadable", "This device's secure storage could not be read, so nothing was changed. Try again.",
       {"[AppLock] refused: the keychain could not be read",
        "[AuthPrompt] keychain-unreadable sheet: Delete Savings", "[AuthPrompt] closed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Store, authenticator, model and lock are new for each case, so a failure does not carry
    // over.
    auto store = std::make_shared<host::InMemorySecureStorage>();
    auto authenticator = host::WalletPasswordAuthenticator::create(store, host::WalletPasswordOptions{1000});
    auto model = AuthPromptModel::create(authenticator);
    model->install();
    auto lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
    lock->setAssist(model);
    Future<void> setting = authenticator->setPassword(host::secretText("long enough password"));
    ASSERT_TRUE(waitUntil([&] { return setting.isCompleted(); }));
    c.fail(*store);

    QWidget window;
    window.resize(640, 480);
    window.show();
    AuthPromptSheet sheet(model, &window, qm::ui::testing::englishFormats());
    // Capturing starts after the setup, because the lines are compared as a whole further down and
    // any extra one would fail the case.
    app::ConsoleCapture console;
    Future<bool> asking = lock->confirm("Delete Savings");
    ASSERT_TRUE(waitUntil([&] { return sheet.content() != nullptr; }));
    // The request is over while the sheet is still up: this sheet informs, and its button has no
    // answer left to give.
    ASSERT_TRUE(waitUntil([&] { return asking.isCompleted(); }));
    EXPECT_FALSE(asking.get());
    EXPECT_EQ(sheet.content()->findChild<QLabel*>("authReason")->text(), "Delete Savings");
    QLabel* why = sheet.content()->findChild<QLabel*>(c.label);
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(why->text(), c.text);
    EXPECT_EQ(sheet.content()->findChild<QLabel*>("authNone"), nullptr) << "no password is offered";
    EXPECT_EQ(sheet.passwordField(), nullptr);
    EXPECT_EQ(sheet.confirmButton(), nullptr);
    ASSERT_NE(sheet.cancelButton(), nullptr);
    EXPECT_EQ(sheet.cancelButton()->text(), "OK");
    // OK goes through the model's cancel like any other cancel button. It has to be clicked before
    // the console is compared, as closing writes the last expected line.
    sheet.cancelButton()->click();
    EXPECT_EQ(sheet.content(), nullptr);
    EXPECT_EQ(console.lines(), c.console);
  }
}

// Follows one request through three sheets: the offer, the set-password sheet with a password that
// is too short and then a good one, and finally the prompt. Setting the password does not confirm
// the action; it still has to be typed into the prompt.
TEST(AuthPromptSheetTest, NothingToPromptWithTheOfferShowsTheActionThenTheRulesThenThePrompt) {
  OfferRig rig;
  AuthPromptSheet sheet(rig.model, &rig.window, qm::ui::testing::englishFormats());
  Future<bool> asking = rig.lock->confirm("Show the recovery phrase");
  ASSERT_TRUE(waitUntil([&] { return sheet.content() != nullptr; }));
  EXPECT_EQ(sheet.content()->findChild<QLabel*>("authReason")->text(), "Show the recovery phrase");
  EXPECT_EQ(sheet.content()->findChild<QLabel*>("authNone")->text(),
            "This computer has no other way to confirm it's you. Set a wallet password to go on.");
  sheet.confirmButton()->click();  // "Set a wallet password"
  // No wait is needed, as the set-password card replaces the offer within the click.
  ASSERT_NE(sheet.repeatField(), nullptr);
  // Five characters, below the eight required. Both fields hold the same text, so the length is
  // the problem reported and not a mismatch.
  sheet.passwordField()->setText("short");
  sheet.repeatField()->setText("short");
  sheet.confirmButton()->click();
  // The label is fetched anew on each turn, because the card and its children can be replaced
  // while the loop runs.
  ASSERT_TRUE(waitUntil([&] { return sheet.problemLabel() && sheet.problemLabel()->isVisible(); }));
  EXPECT_EQ(sheet.problemLabel()->text(), "Use at least 8 characters.");
  EXPECT_TRUE(sheet.passwordField()->text().isEmpty()) << "a field is cleared once read";
  // Both fields are typed again, since submitting emptied the two of them.
  sheet.passwordField()->setText("long enough password");
  sheet.repeatField()->setText("long enough password");
  sheet.confirmButton()->click();
  // The prompt for the password just set, for the same action.
  ASSERT_TRUE(waitUntil([&] { return sheet.content() != nullptr && sheet.repeatField() == nullptr; }));
  // The wait before this tells the prompt from the set-password sheet by its missing second field.
  // The reason must have been carried over from the first request.
  EXPECT_EQ(sheet.content()->findChild<QLabel*>("authReason")->text(), "Show the recovery phrase");
  sheet.passwordField()->setText("long enough password");
  sheet.confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return asking.isCompleted(); }));
  EXPECT_TRUE(asking.get());
  EXPECT_EQ(sheet.content(), nullptr);
}

// The program's authenticator asks again after a wrong answer: the sheet
// the wrong password was typed into says so at once and takes the next try;
// it never closes in between.
TEST(AuthPromptSheetTest, AWrongPasswordIsRefusedOnTheSheetItWasTypedInto) {
  // The second option makes the authenticator ask again after a wrong answer. Without it, as in
  // OfferRig, one wrong answer ends the request with a refusal.
  auto authenticator = host::WalletPasswordAuthenticator::create(
      std::make_shared<host::InMemorySecureStorage>(), host::WalletPasswordOptions{1000, true});
  auto model = AuthPromptModel::create(authenticator);
  model->install();
  auto lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  Future<void> setting = authenticator->setPassword(host::secretText("long enough password"));
  ASSERT_TRUE(waitUntil([&] { return setting.isCompleted(); }));
  QWidget window;
  window.resize(640, 480);
  window.show();
  AuthPromptSheet sheet(model, &window, qm::ui::testing::englishFormats());

  Future<bool> asking = lock->confirm("Show the recovery phrase");
  ASSERT_TRUE(waitUntil([&] { return sheet.content() != nullptr; }));
  // Kept to compare later: a rebuilt card would have another content widget, even if it looked the
  // same.
  QWidget* shown = sheet.content();
  ASSERT_FALSE(sheet.problemLabel()->isVisible()) << "nothing wrong yet";
  sheet.passwordField()->setText("not the password at all");
  sheet.confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return sheet.problemLabel() && sheet.problemLabel()->isVisible(); }));
  EXPECT_EQ(sheet.content(), shown) << "the same sheet, never closed";
  EXPECT_EQ(sheet.problemLabel()->text(), "That is not the wallet password.");
  EXPECT_TRUE(sheet.passwordField()->text().isEmpty());
  // Input is off while an answer is checked, so being enabled here shows that the check has ended
  // and the next try can be typed.
  EXPECT_TRUE(sheet.passwordField()->isEnabled());
  EXPECT_TRUE(sheet.confirmButton()->isEnabled());
  EXPECT_FALSE(asking.isCompleted()) << "the guarded action still waits for the owner";

  sheet.passwordField()->setText("long enough password");
  sheet.confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return asking.isCompleted(); }));
  EXPECT_TRUE(asking.get());
  EXPECT_EQ(sheet.content(), nullptr);

  // Cancelled after a wrong answer: refused, the sheet gone.
  Future<bool> again = lock->confirm("Make a backup");
  ASSERT_TRUE(waitUntil([&] { return sheet.content() != nullptr; }));
  sheet.passwordField()->setText("still not it");
  sheet.confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return sheet.problemLabel() && sheet.problemLabel()->isVisible(); }));
  // Cancelling must end the request even though this authenticator would go on asking.
  sheet.cancelButton()->click();
  ASSERT_TRUE(waitUntil([&] { return again.isCompleted(); }));
  EXPECT_FALSE(again.get());
  EXPECT_EQ(sheet.content(), nullptr);
}

// A run read from the program's output follows the sheets by these lines;
// none holds what was typed.
TEST(AuthPromptSheetTest, EachSheetAndProblemIsOneConsoleLineWithoutWhatWasTyped) {
  OfferRig rig;
  // Set up before the sheet is built, so that a line written by its constructor would be caught
  // too.
  app::ConsoleCapture console;
  AuthPromptSheet sheet(rig.model, &rig.window, qm::ui::testing::englishFormats());
  EXPECT_TRUE(console.lines().empty()) << "nothing while no sheet shows";

  // Nothing to prompt with: the offer, a mismatch, the password set, the
  // prompt given a wrong answer.
  Future<bool> asking = rig.lock->confirm("Show the recovery phrase");
  ASSERT_TRUE(waitUntil([&] { return sheet.content() != nullptr; }));
  sheet.confirmButton()->click();  // "Set a wallet password"
  sheet.passwordField()->setText("first secret words");
  sheet.repeatField()->setText("other secret words");
  sheet.confirmButton()->click();
  // Waits on the model instead of the label, since the kind of problem matters here and not its
  // wording.
  ASSERT_TRUE(waitUntil([&] { return rig.model->problem() == AuthPromptModel::Problem::mismatch; }));
  sheet.passwordField()->setText("first secret words");
  sheet.repeatField()->setText("first secret words");
  sheet.confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return sheet.content() != nullptr && sheet.repeatField() == nullptr; }));
  // This authenticator does not ask again, so the wrong answer refuses the request, and the
  // problem is first seen on the sheet of the next one.
  sheet.passwordField()->setText("not the secret words");
  sheet.confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return asking.isCompleted(); }));
  EXPECT_FALSE(asking.get());
  // Asked again: the prompt says the last answer was wrong; the right one.
  Future<bool> again = rig.lock->confirm("Show the recovery phrase");
  ASSERT_TRUE(waitUntil([&] { return sheet.passwordField() != nullptr; }));
  sheet.passwordField()->setText("first secret words");
  sheet.confirmButton()->click();
  ASSERT_TRUE(waitUntil([&] { return again.isCompleted(); }));
  EXPECT_TRUE(again.get());

  std::vector<std::string> lines;
  for (const std::string& line : console.lines()) {
    if (line.starts_with("[AuthPrompt] ")) lines.push_back(line);
    // Every password typed above contains the word secret and the reason does not, so finding it
    // in a line would mean that typed text leaked. The lock's own lines are checked as well,
    // before the filter leaves them out.
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
  // The sheet closes between setting the password and asking for it. The wrong answer is reported
  // after the second password line, because the first prompt had closed by the time the problem
  // was known. The mismatch appears once, though the form was submitted twice.
  const std::vector<std::string> expected = {
      "[AuthPrompt] no-authentication sheet",
      "[AuthPrompt] set-password sheet",
      "[AuthPrompt] problem: mismatch",
      "[AuthPrompt] closed",
      "[AuthPrompt] password sheet: Show the recovery phrase",
      "[AuthPrompt] closed",
      "[AuthPrompt] password sheet: Show the recovery phrase",
      "[AuthPrompt] problem: wrong",
      "[AuthPrompt] closed",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace qm::ui
