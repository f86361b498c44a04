// The welcome flow's last step, the wallet password, on the virtual clock
// over the real authenticator: the step ends every path while no password is
// set; set, skip, two fields that differ and a password too short; a
// password already in the keychain skips it; the restore on a second folder;
// a keychain that fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/l10n/formats.h"
#include "app/ui/welcome/model/welcome_test_support.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/sealed_file_secure_storage.h"
#include "testing/failing_secure_storage.h"

namespace qm::ui {
namespace {

using testing::WelcomeRig;
using Step = WelcomeFlowModel::Step;
using Control = WelcomeFlowModel::Control;
using Problem = WalletPasswordForm::Problem;

// Few rounds, so the sanitized build stays quick; the stored form is the
// same.
constexpr std::uint32_t kPasswordStepRounds = 1000;

std::shared_ptr<host::WalletPasswordAuthenticator> passwordsOver(std::shared_ptr<host::SecureStorage> store) {
  return host::WalletPasswordAuthenticator::create(std::move(store), host::WalletPasswordOptions{kPasswordStepRounds});
}

bool hasPassword(WelcomeRig& rig) { return rig.loop->runUntilComplete(rig.passwords->hasPassword()); }

// Whether `password` is the one stored: a change to itself passes only with
// the right current one.
bool isThePassword(WelcomeRig& rig, const std::string& password) {
  return rig.loop->runUntilComplete(
      rig.passwords->changePassword(host::secretText(password), host::secretText(password)));
}

std::string problemText(const WelcomeFlowModel& model) {
  const l10n::Formats en("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
  return model.passwordForm()->problemText(en).value_or("");
}

// The ways to the end of the flow, each up to its last press.
struct Path {
  const char* name;
  std::int64_t leftoverCount;
  std::function<void(WelcomeRig&)> walk;
  // What the choice handed over must carry.
  bool phrase;
  bool backup;
};

const Path kPaths[] = {
    {"a new vault", 0,
     [](WelcomeRig& r) {
       r.model->setAgreed(true);
       r.pressToEnd(Control::create);
     },
     false, false},
    {"a typed phrase and its backup", 0,
     [](WelcomeRig& r) {
       r.toBackupTyped();
       r.openScripted();
       r.pressToEnd(Control::restore);
     },
     true, true},
    {"a typed phrase without a backup", 0,
     [](WelcomeRig& r) {
       r.toBackupTyped();
       r.press(Control::noBackup);
       r.pressToEnd(Control::continueWithout);
     },
     true, false},
    {"the identity kept, with its backup", 2,
     [](WelcomeRig& r) {
       r.press(Control::restoreFromBackup);
       r.openScripted();
       r.pressToEnd(Control::restore);
     },
     true, true},
    {"the identity kept, without a backup", 2,
     [](WelcomeRig& r) {
       r.press(Control::continueWithoutBackup);
       r.pressToEnd(Control::continueWithout);
     },
     true, false},
};

TEST(WelcomePasswordStep, EndsEveryPathWhileNoPasswordIsSetAndSetOrSkipHandsTheChoiceOver) {
  for (const Path& path : kPaths) {
    for (const bool set : {true, false}) {
      SCOPED_TRACE(std::string(path.name) + (set ? ", set" : ", skipped"));
      WelcomeRig rig;
      rig.passwords = passwordsOver(std::make_shared<host::InMemorySecureStorage>());
      rig.make(path.leftoverCount);
      path.walk(rig);
      ASSERT_EQ(rig.model->step(), Step::password);
      EXPECT_TRUE(rig.choices.empty());
      EXPECT_FALSE(rig.model->busy());
      EXPECT_TRUE(rig.model->enabled(Control::setPassword));
      EXPECT_TRUE(rig.model->enabled(Control::skipPassword));
      if (set) {
        rig.setPassword("correct horse", "correct horse");
      } else {
        rig.pressToEnd(Control::skipPassword);
      }
      ASSERT_EQ(rig.choices.size(), 1u);
      EXPECT_EQ(rig.choices[0].phrase.has_value(), path.phrase);
      if (path.phrase) {
        EXPECT_EQ(testing::text(*rig.choices[0].phrase), testing::kPhrase);
      }
      EXPECT_EQ(rig.choices[0].backupPath.has_value(), path.backup);
      EXPECT_TRUE(rig.model->busy());
      EXPECT_FALSE(rig.model->enabled(Control::setPassword));
      EXPECT_FALSE(rig.model->enabled(Control::skipPassword));
      EXPECT_EQ(hasPassword(rig), set);
      if (set) {
        EXPECT_TRUE(isThePassword(rig, "correct horse"));
      }
    }
  }
}

TEST(WelcomePasswordStep, TwoFieldsThatDifferOrAPasswordTooShortKeepTheStep) {
  struct Case {
    const char* name;
    const char* password;
    const char* repeated;
    Problem problem;
    const char* text;
  };
  const Case cases[] = {
      {"the two differ", "correct horse", "correct horsE", Problem::mismatch, "The two passwords differ."},
      {"seven characters", "seven77", "seven77", Problem::tooShort, "Use at least 8 characters."},
      {"seven letters of two bytes each", "ééééééé", "ééééééé", Problem::tooShort, "Use at least 8 characters."},
      {"empty", "", "", Problem::tooShort, "Use at least 8 characters."},
      {"too short and different", "short", "other", Problem::tooShort, "Use at least 8 characters."},
      {"eight letters of two bytes each", "éééééééé", "éééééééé", Problem::none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WelcomeRig rig;
    rig.passwords = passwordsOver(std::make_shared<host::InMemorySecureStorage>());
    rig.make(0);
    rig.model->setAgreed(true);
    rig.pressToEnd(Control::create);
    ASSERT_EQ(rig.model->step(), Step::password);
    rig.setPassword(c.password, c.repeated);
    EXPECT_EQ(rig.model->passwordForm()->problem(), c.problem);
    EXPECT_EQ(problemText(*rig.model), c.text);
    if (c.problem == Problem::none) {
      EXPECT_EQ(rig.choices.size(), 1u);
      EXPECT_TRUE(isThePassword(rig, c.password));
      continue;
    }
    EXPECT_EQ(rig.model->step(), Step::password);
    EXPECT_TRUE(rig.choices.empty());
    EXPECT_FALSE(hasPassword(rig));
    // The step stays usable: the right pair sets it and goes on.
    rig.setPassword("correct horse", "correct horse");
    EXPECT_EQ(rig.model->passwordForm()->problem(), Problem::none);
    EXPECT_EQ(rig.choices.size(), 1u);
    EXPECT_TRUE(isThePassword(rig, "correct horse"));
  }
}

TEST(WelcomePasswordStep, HasNoWayBackAndLeavesTheOtherStepsAlone) {
  WelcomeRig rig;
  rig.passwords = passwordsOver(std::make_shared<host::InMemorySecureStorage>());
  rig.make(2);
  rig.press(Control::continueWithoutBackup);
  rig.pressToEnd(Control::continueWithout);
  ASSERT_EQ(rig.model->step(), Step::password);
  rig.model->back();
  EXPECT_EQ(rig.model->step(), Step::password);
  for (Control other : {Control::topBack, Control::continueWithout, Control::lookForBackup, Control::restore,
                        Control::create}) {
    EXPECT_FALSE(rig.model->enabled(other)) << static_cast<int>(other);
  }
  rig.pressToEnd(Control::skipPassword);
  rig.pressToEnd(Control::skipPassword);
  rig.setPassword("correct horse", "correct horse");
  EXPECT_EQ(rig.choices.size(), 1u);
  EXPECT_FALSE(hasPassword(rig));
}

TEST(WelcomePasswordStep, APasswordInTheKeychainAlreadyHandsTheChoiceOverAtOnce) {
  for (const Path& path : kPaths) {
    SCOPED_TRACE(path.name);
    WelcomeRig rig;
    rig.passwords = passwordsOver(std::make_shared<host::InMemorySecureStorage>());
    rig.loop->runUntilComplete(rig.passwords->setPassword(host::secretText("kept from before")));
    rig.make(path.leftoverCount);
    path.walk(rig);
    EXPECT_NE(rig.model->step(), Step::password);
    ASSERT_EQ(rig.choices.size(), 1u);
    EXPECT_EQ(rig.choices[0].backupPath.has_value(), path.backup);
    EXPECT_TRUE(isThePassword(rig, "kept from before"));
  }
}

TEST(WelcomePasswordStep, TheRestoreOnASecondFolderFindsThePasswordItsKeychainHolds) {
  db::testing::TempDir dir;
  const std::filesystem::path root(dir.path());
  // Each folder's keychain is a sealed file, its key in a folder of its own.
  const auto keychainOf = [&](EventLoop& loop, const std::string& folder) {
    Future<std::shared_ptr<host::SealedFileSecureStorage>> opening = host::SealedFileSecureStorage::open(
        root / folder / "support" / "keychain.sealed", root / folder / "keys" / "keychain.key");
    return std::static_pointer_cast<host::SecureStorage>(loop.runUntilComplete(opening));
  };

  // The first run, in the first folder: a new vault and its password.
  {
    WelcomeRig first;
    first.passwords = passwordsOver(keychainOf(*first.loop, "first"));
    first.make(0);
    first.model->setAgreed(true);
    first.pressToEnd(Control::create);
    ASSERT_EQ(first.model->step(), Step::password);
    first.setPassword("correct horse", "correct horse");
    ASSERT_EQ(first.choices.size(), 1u);
  }
  // A restore from a typed phrase and its backup in the second folder, over
  // the keychain of `folder`.
  const auto restoreOver = [&](WelcomeRig& second, const std::string& folder) {
    second.passwords = passwordsOver(keychainOf(*second.loop, folder));
    second.make(0);
    second.toBackupTyped();
    second.openScripted();
    second.pressToEnd(Control::restore);
  };
  // The second folder over the same keychain (the desktop's, which the
  // user's folders share): the restore finds the password and asks nothing.
  {
    WelcomeRig second;
    restoreOver(second, "first");
    EXPECT_NE(second.model->step(), Step::password);
    ASSERT_EQ(second.choices.size(), 1u);
    EXPECT_TRUE(second.choices[0].backupPath.has_value());
    EXPECT_TRUE(isThePassword(second, "correct horse"));
  }
  // The second folder with a keychain of its own (another computer): the
  // restore asks for a password, and that keychain keeps it.
  {
    WelcomeRig second;
    restoreOver(second, "second");
    ASSERT_EQ(second.model->step(), Step::password);
    EXPECT_TRUE(second.choices.empty());
    second.setPassword("battery staple", "battery staple");
    ASSERT_EQ(second.choices.size(), 1u);
    EXPECT_EQ(testing::text(*second.choices[0].phrase), testing::kPhrase);
    EXPECT_TRUE(isThePassword(second, "battery staple"));
  }
  {
    // Reopened, the second folder's keychain still holds it.
    WelcomeRig again;
    again.passwords = passwordsOver(keychainOf(*again.loop, "second"));
    EXPECT_TRUE(isThePassword(again, "battery staple"));
  }
}

TEST(WelcomePasswordStep, AKeychainThatFailsEitherLetsTheFlowGoOnOrSaysSo) {
  // Refused, or not read at all as a real store's read fails.
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "the keychain could not be read" : "the keychain cannot say whether a password is set");
    WelcomeRig rig;
    auto store = std::make_shared<qm::testing::FailingSecureStorage>();
    store->failReads = true;
    store->readsUnreadable = unreadable;
    rig.passwords = passwordsOver(store);
    rig.make(0);
    rig.model->setAgreed(true);
    rig.pressToEnd(Control::create);
    EXPECT_NE(rig.model->step(), Step::password);
    EXPECT_EQ(rig.choices.size(), 1u);
  }
  {
    SCOPED_TRACE("the keychain does not keep the password");
    WelcomeRig rig;
    auto store = std::make_shared<qm::testing::FailingSecureStorage>();
    rig.passwords = passwordsOver(store);
    rig.make(0);
    rig.model->setAgreed(true);
    rig.pressToEnd(Control::create);
    ASSERT_EQ(rig.model->step(), Step::password);
    store->failWrites = true;
    rig.setPassword("correct horse", "correct horse");
    EXPECT_EQ(rig.model->step(), Step::password);
    EXPECT_EQ(rig.model->passwordForm()->problem(), Problem::failed);
    EXPECT_EQ(problemText(*rig.model),
              "The wallet password could not be saved. This device's secure storage refused the request.");
    EXPECT_TRUE(rig.choices.empty());
    EXPECT_TRUE(rig.model->enabled(Control::skipPassword));
    rig.pressToEnd(Control::skipPassword);
    EXPECT_EQ(rig.choices.size(), 1u);
  }
}

TEST(WelcomePasswordStep, APasswordSetAfterTheFlowWentHandsNothingOver) {
  WelcomeRig rig;
  rig.passwords = passwordsOver(std::make_shared<host::InMemorySecureStorage>());
  rig.make(0);
  rig.model->setAgreed(true);
  rig.pressToEnd(Control::create);
  ASSERT_EQ(rig.model->step(), Step::password);
  Future<void> setting = rig.model->setWalletPassword(host::secretText("correct horse"), host::secretText("correct horse"));
  rig.model.reset();
  rig.loop->runUntilComplete(setting);
  EXPECT_TRUE(rig.choices.empty());
  // The password typed before the flow went is kept: nothing half-written.
  EXPECT_TRUE(hasPassword(rig));
}

}  // namespace
}  // namespace qm::ui
