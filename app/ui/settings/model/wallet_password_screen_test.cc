// The wallet password's settings page on the virtual clock over the real
// authenticator: the state it reads, the desktop's line, setting the first
// password, a change with a wrong current password (counted, and the wait
// after too many), and a change.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/ui/settings/model/wallet_password_screen.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/wallet_password_authenticator.h"
#include "testing/failing_secure_storage.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace {

using Form = WalletPasswordScreen::Form;
using Problem = WalletPasswordForm::Problem;

constexpr std::uint32_t kPasswordPageRounds = 1000;

class PasswordPageRig {
 public:
  PasswordPageRig() : loop(EventLoop::createVirtual()) {}
  ~PasswordPageRig() {
    screen.reset();
    loop->runUntilIdle();
  }

  // The page over `store`, with the desktop's authentication when given.
  WalletPasswordScreen& make(std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> desktop = nullptr) {
    WalletPasswordScreen::Deps deps;
    deps.passwords = passwords;
    if (desktop) deps.desktopAvailable = [desktop] { return desktop->available(); };
    deps.snacks = snacks->handle();
    screen = std::make_unique<WalletPasswordScreen>(std::move(deps));
    loop->runUntil([this] { return !screen->loading(); });
    return *screen;
  }

  void setFirst(std::string_view password) {
    loop->runUntilComplete(passwords->setPassword(host::secretText(password)));
  }
  void submit(std::string_view current, std::string_view next, std::string_view repeated) {
    loop->runUntilComplete(
        screen->submit(host::secretText(current), host::secretText(next), host::secretText(repeated)));
  }
  bool isThePassword(std::string_view password) {
    return loop->runUntilComplete(
        passwords->changePassword(host::secretText(password), host::secretText(password)));
  }
  std::string problem() const {
    const l10n::Formats en("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
    return screen->fields().problemText(en).value_or("");
  }
  std::string snack() const { return snacks->current() != nullptr ? snacks->current()->text : std::string(); }

  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<qm::testing::FailingSecureStorage> store = std::make_shared<qm::testing::FailingSecureStorage>();
  std::shared_ptr<host::WalletPasswordAuthenticator> passwords =
      host::WalletPasswordAuthenticator::create(store, host::WalletPasswordOptions{kPasswordPageRounds});
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  std::unique_ptr<WalletPasswordScreen> screen;
};

TEST(WalletPasswordScreen, SaysWhetherAPasswordIsSetAndWhichWayConfirms) {
  struct Case {
    const char* name;
    bool passwordSet;
    bool readFails;
    // none: the program uses no desktop authentication.
    std::optional<bool> desktopAnswers;
    bool desktopCheckFails;
    const char* state;
    const char* action;
    bool desktopLine;
    // With readFails: the read fails as one the store could not make, as a
    // real store's does.
    bool readUnreadable = false;
  };
  const char* notSet = "No wallet password is set yet. Quillmoor asks you to set one when it is first needed.";
  const Case cases[] = {
      {"none set, no desktop", false, false, std::nullopt, false, notSet, "Set password", false},
      {"one set, no desktop", true, false, std::nullopt, false, "A wallet password is set.", "Change password", false},
      {"one set, the desktop answers", true, false, true, false, "A wallet password is set.", "Change password", true},
      {"none set, the desktop answers", false, false, true, false, notSet, "Set password", true},
      {"the desktop has no agent", true, false, false, false, "A wallet password is set.", "Change password", false},
      {"the desktop's check fails", true, false, true, true, "A wallet password is set.", "Change password", false},
      {"the keychain cannot say", false, true, std::nullopt, false,
       "Quillmoor could not tell whether a wallet password is set. This device's secure storage refused the request.",
       "Set password", false},
      {"the keychain could not be read", false, true, std::nullopt, false,
       "Quillmoor could not tell whether a wallet password is set. This device's secure storage could not be read, "
       "so nothing was changed. Try again.",
       "Set password", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PasswordPageRig rig;
    if (c.passwordSet) rig.setFirst("correct horse");
    rig.store->failReads = c.readFails;
    rig.store->readsUnreadable = c.readUnreadable;
    std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> desktop;
    if (c.desktopAnswers) {
      desktop = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
      desktop->setAvailable(*c.desktopAnswers);
      if (c.desktopCheckFails) desktop->failSupportCheck("the bus went away");
    }
    WalletPasswordScreen& screen = rig.make(desktop);
    EXPECT_EQ(screen.title(), "Wallet password");
    EXPECT_EQ(screen.stateText(), c.state);
    EXPECT_EQ(screen.actionLabel(), c.action);
    EXPECT_EQ(screen.desktopText().has_value(), c.desktopLine);
    if (c.desktopLine) {
      EXPECT_EQ(*screen.desktopText(),
                "This computer confirms it's you with its own sign-in. The wallet password is used when that cannot "
                "ask.");
    }
    // A state it could not read offers nothing to press.
    EXPECT_EQ(screen.canOpenForm(), !c.readFails);
    screen.openForm();
    EXPECT_EQ(screen.form(), c.readFails ? Form::none : c.passwordSet ? Form::change : Form::set);
    if (desktop) {
      EXPECT_EQ(desktop->promptsShown(), 0u);
    }
  }
}

TEST(WalletPasswordScreen, SetsTheFirstPasswordTypedTwice) {
  PasswordPageRig rig;
  WalletPasswordScreen& screen = rig.make();
  screen.openForm();
  ASSERT_EQ(screen.form(), Form::set);
  rig.submit("", "correct horse", "correct horsE");
  EXPECT_EQ(rig.problem(), "The two passwords differ.");
  rig.submit("", "short", "short");
  EXPECT_EQ(rig.problem(), "Use at least 8 characters.");
  EXPECT_EQ(screen.form(), Form::set);
  EXPECT_FALSE(rig.loop->runUntilComplete(rig.passwords->hasPassword()));

  rig.submit("", "correct horse", "correct horse");
  EXPECT_EQ(screen.form(), Form::none);
  EXPECT_EQ(rig.problem(), "");
  EXPECT_EQ(screen.stateText(), "A wallet password is set.");
  EXPECT_EQ(screen.actionLabel(), "Change password");
  EXPECT_EQ(rig.snack(), "Wallet password set.");
  EXPECT_TRUE(rig.isThePassword("correct horse"));
  // Stored as the salted hash, never as the text.
  const auto stored = rig.loop->runUntilComplete(
      rig.store->getString(std::string(host::WalletPasswordAuthenticator::kStorageKey)));
  ASSERT_TRUE(stored.has_value());
  const std::string entry(host::secretTextView(*stored));
  EXPECT_EQ(entry.rfind("pbkdf2-sha256$", 0), 0u);
  EXPECT_EQ(entry.find("correct horse"), std::string::npos);
}

TEST(WalletPasswordScreen, AWrongCurrentPasswordChangesNothingAndCountsTowardTheWait) {
  PasswordPageRig rig;
  rig.setFirst("correct horse");
  WalletPasswordScreen& screen = rig.make();
  screen.openForm();
  ASSERT_EQ(screen.form(), Form::change);

  rig.submit("wrong horse", "battery staple", "battery staple");
  EXPECT_EQ(screen.fields().problem(), Problem::wrong);
  EXPECT_EQ(rig.problem(), "That is not the wallet password.");
  EXPECT_EQ(screen.form(), Form::change);
  EXPECT_EQ(rig.passwords->wrongAnswersInARow(), 1);
  EXPECT_EQ(rig.snack(), "");
  // A new password that is too short is refused before the current one is
  // tried: no wrong answer is counted for it, however wrong the current.
  rig.submit("wrong horse", "short", "short");
  EXPECT_EQ(rig.problem(), "Use at least 8 characters.");
  EXPECT_EQ(rig.passwords->wrongAnswersInARow(), 1);

  // The fifth wrong answer starts the wait; the form shows it counting down
  // and makes no try while it runs, not even with the right password.
  for (int i = 2; i <= host::WalletPasswordAuthenticator::kWrongAnswersBeforeWait; ++i) {
    rig.submit("wrong horse", "battery staple", "battery staple");
  }
  EXPECT_EQ(screen.fields().problem(), Problem::wait);
  EXPECT_EQ(rig.problem(), "Too many tries. Try again in 0:30.");
  rig.loop->advance(Duration::seconds(10));
  EXPECT_EQ(rig.problem(), "Too many tries. Try again in 0:20.");
  rig.submit("correct horse", "battery staple", "battery staple");
  EXPECT_EQ(screen.fields().problem(), Problem::wait);
  // Closed and opened again, the form still shows the wait.
  screen.cancelForm();
  screen.openForm();
  EXPECT_EQ(screen.fields().problem(), Problem::wait);
  rig.loop->advance(Duration::seconds(21));
  EXPECT_EQ(screen.fields().problem(), Problem::none);
  EXPECT_EQ(rig.problem(), "");
  EXPECT_TRUE(rig.isThePassword("correct horse"));
}

TEST(WalletPasswordScreen, ChangesThePasswordWithTheCurrentOneFirst) {
  PasswordPageRig rig;
  rig.setFirst("correct horse");
  WalletPasswordScreen& screen = rig.make();
  screen.openForm();
  rig.submit("correct horse", "battery staple", "battery stapler");
  EXPECT_EQ(rig.problem(), "The two passwords differ.");
  EXPECT_EQ(rig.passwords->wrongAnswersInARow(), 0);
  rig.submit("correct horse", "battery staple", "battery staple");
  EXPECT_EQ(screen.form(), Form::none);
  EXPECT_EQ(rig.snack(), "Wallet password changed.");
  EXPECT_EQ(screen.stateText(), "A wallet password is set.");
  EXPECT_FALSE(rig.isThePassword("correct horse"));
  EXPECT_TRUE(rig.isThePassword("battery staple"));
}

TEST(WalletPasswordScreen, AKeychainThatDoesNotKeepThePasswordSaysSo) {
  PasswordPageRig rig;
  WalletPasswordScreen& screen = rig.make();
  screen.openForm();
  rig.store->failWrites = true;
  rig.submit("", "correct horse", "correct horse");
  EXPECT_EQ(screen.fields().problem(), Problem::failed);
  EXPECT_EQ(rig.problem(),
            "The wallet password could not be saved. This device's secure storage refused the request.");
  EXPECT_EQ(screen.form(), Form::set);
  EXPECT_EQ(rig.snack(), "");
  screen.cancelForm();
  EXPECT_EQ(screen.form(), Form::none);
  EXPECT_EQ(screen.stateText(), "No wallet password is set yet. Quillmoor asks you to set one when it is first needed.");
}

TEST(WalletPasswordScreen, AnAnswerAfterThePageWentChangesNothingOnIt) {
  PasswordPageRig rig;
  rig.setFirst("correct horse");
  rig.make();
  rig.screen->openForm();
  Future<void> changing =
      rig.screen->submit(host::secretText("correct horse"), host::secretText("battery staple"),
                         host::secretText("battery staple"));
  rig.screen.reset();
  rig.loop->runUntilComplete(changing);
  EXPECT_EQ(rig.snack(), "");
  EXPECT_TRUE(rig.isThePassword("battery staple"));
}

}  // namespace
}  // namespace qm::ui
