// The welcome flow's views on Qt's offscreen platform: each step drawn from
// the model, clicks and keys forwarded to it, the legal stand-in above the
// flow, back requests that never leave it, the wallet-password step, and the
// restore summary's outcomes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/services/identity_account.h"
#include "app/services/network_sync_status_provider.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/navigator.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/welcome_theme.h"
#include "app/ui/welcome/restore_summary_screen.h"
#include "app/ui/welcome/welcome_flow.h"
#include "platform/db/temp_dir_for_test.h"
#include "app/ui/widgets/wallet_password_fields.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/secure_storage.h"
#include "platform/host/wallet_password_authenticator.h"
#include "platform/value/json.h"

namespace qm::ui {
namespace {

using Step = WelcomeFlowModel::Step;

constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// A key as the desktop would deliver it to `target` (unhandled keys go on to
// the parents).
void key(QWidget* target, int code, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

void typeInto(QWidget* target, const QString& text) {
  for (QChar c : text) key(target, c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_A, QString(c));
}

// The answer of an authenticator's call, once Qt's loop has run it.
bool answerOf(const Future<bool>& answer) {
  EXPECT_TRUE(testing::waitUntil([&] { return answer.isCompleted(); }));
  return answer.isCompleted() && answer.get();
}

class FlowRig {
 public:
  explicit FlowRig(std::int64_t leftoverCount = 0, std::string backupNetwork = "main", bool sealed = true,
                   std::shared_ptr<host::WalletPasswordAuthenticator> passwords = nullptr,
                   std::int64_t walletsWithoutKeys = 0) {
    WelcomeFlowModel::Inputs inputs;
    inputs.walletsWithoutKeys = walletsWithoutKeys;
    inputs.onChoice = [this](app::FirstRunChoice choice) { choices.push_back(std::move(choice)); };
    if (leftoverCount > 0) {
      Future<app::IdentityAccount> making = app::IdentityAccount::fromPhrase(host::secretText(kPhrase));
      EXPECT_TRUE(testing::waitUntil([&] { return making.isCompleted(); }));
      inputs.leftover = std::make_shared<const app::IdentityAccount>(making.get());
      inputs.leftoverCount = leftoverCount;
    }
    inputs.onStartFresh = [this]() -> Future<void> {
      if (startFreshFailure) return makeFailedFuture<void>(startFreshFailure);
      return makeReadyFuture();
    };
    WelcomeFlowModel::Ports ports;
    ports.files = &files;
    ports.clipboard = &clipboard;
    ports.passwords = std::move(passwords);
    ports.openBackup = [this, backupNetwork, sealed](std::string, crypto::SecretBytes) {
      const std::filesystem::path folder = std::filesystem::path(dir.path()) / "restore_1";
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "wallet_metadata.json")
          << R"([{"walletId":"w1","name":"Everyday"},{"walletId":"w2","name":"Watch"}])";
      return makeReadyFuture(app::OpenedBackup(
          folder,
          jsonDecode(R"({"timestamp":"2025-03-07T09:05:01.000","network":")" + backupNetwork +
                     R"(","collections":{"contacts":3,"payments_received":7}})"),
          sealed,
          host::secretText(R"([{"walletId":"w1","name":"Everyday","secrets":{"mnemonic":"m"}},)"
                           R"({"walletId":"w2","name":"Watch","secrets":{"xpub":"x"}}])")));
    };
    flow = std::make_unique<WelcomeFlow>(std::move(inputs), std::move(ports));
    applyWindowTheme(flow.get(), welcomeTheme());
    flow->resize(900, 760);
    flow->show();
  }

  QWidget* page() const { return flow->page(); }
  template <class W>
  W* find(const char* name) const {
    return page()->findChild<W*>(QString::fromUtf8(name));
  }
  QPushButton* button(const char* name) const { return find<QPushButton>(name); }
  void click(const char* name) {
    QPushButton* b = button(name);
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(b->isEnabled()) << name;
    b->click();
    settle();
  }
  void settle() { testing::runFor(std::chrono::milliseconds(20)); }
  bool waitFor(Step step) {
    return testing::waitUntil([&] { return flow->model().step() == step; });
  }
  QString labelText(const char* name) const {
    auto* label = find<QLabel>(name);
    return label != nullptr ? label->text() : QString();
  }

  db::testing::TempDir dir;
  std::exception_ptr startFreshFailure;
  std::vector<app::FirstRunChoice> choices;
  FakeFilePanels files;
  std::shared_ptr<FakeClipboardBackend> clipboardBackend = std::make_shared<FakeClipboardBackend>();
  Clipboard clipboard{clipboardBackend};
  std::unique_ptr<WelcomeFlow> flow;
};

TEST(WelcomeFlowView, TheWelcomeStepTheTermsAndTheLegalPages) {
  FlowRig rig;
  EXPECT_EQ(rig.flow->model().step(), Step::welcome);
  EXPECT_FALSE(rig.button("welcomeCreate")->isEnabled());
  EXPECT_FALSE(rig.button("welcomeRestoreExisting")->isEnabled());
  EXPECT_EQ(rig.button("welcomeCreate")->text(), "Create a new vault");
  EXPECT_GE(rig.button("welcomeCreate")->height(), 52);
  EXPECT_LE(rig.page()->findChild<QWidget*>("welcomeColumn")->width(), 460);

  // The legal documents open over the flow whether or not the box is
  // ticked, and a back request closes them; the box keeps its state.
  rig.click("legalTermsOfUse");
  ASSERT_EQ(rig.flow->navigator().depth(), 3u);
  rig.flow->requestBack();
  rig.settle();
  EXPECT_EQ(rig.flow->navigator().depth(), 2u);
  rig.find<QCheckBox>("welcome-terms")->click();
  rig.settle();
  rig.click("legalPrivacyPolicy");
  EXPECT_EQ(rig.flow->navigator().depth(), 3u);
  rig.flow->requestBack();
  rig.settle();
  EXPECT_TRUE(rig.find<QCheckBox>("welcome-terms")->isChecked());
  // A back request on the welcome step stays in the flow.
  rig.flow->requestBack();
  rig.settle();
  EXPECT_EQ(rig.flow->navigator().depth(), 2u);
  EXPECT_EQ(rig.flow->model().step(), Step::welcome);

  rig.click("welcomeCreate");
  ASSERT_EQ(rig.choices.size(), 1u);
  EXPECT_FALSE(rig.choices[0].phrase.has_value());
  EXPECT_FALSE(rig.button("welcomeCreate")->isEnabled());
}

// Wallets stored here whose keys are gone: the welcome step says how many
// above its buttons, and the restore, their only way back, is its first
// (the primary) button; without them neither.
TEST(WelcomeFlowView, TheWelcomeStepOverWalletsWhoseKeysAreGoneSaysSoAndPutsTheRestoreFirst) {
  struct Case {
    std::int64_t count;
    const char* said;
  };
  const Case cases[] = {
      {0, nullptr},
      {2,
       "2 wallets are still stored on this device, but their keys are no longer in the device's secure storage. "
       "Restore your vault with its identity phrase and a backup to use them again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    FlowRig rig(0, "main", true, nullptr, c.count);
    auto* notice = rig.find<QWidget>("welcomeKeysGone");
    QPushButton* restore = rig.button("welcomeRestoreExisting");
    QPushButton* create = rig.button("welcomeCreate");
    ASSERT_NE(restore, nullptr);
    ASSERT_NE(create, nullptr);
    QLayout* column = restore->parentWidget()->layout();
    const bool restoreFirst = column->indexOf(restore) < column->indexOf(create);
    if (c.said == nullptr) {
      EXPECT_EQ(notice, nullptr);
      EXPECT_FALSE(restoreFirst);
      continue;
    }
    ASSERT_NE(notice, nullptr);
    auto* text = notice->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), c.said);
    EXPECT_TRUE(restoreFirst);
    EXPECT_LT(column->indexOf(notice), column->indexOf(restore)) << "said before the buttons";
    rig.find<QCheckBox>("welcome-terms")->click();
    rig.settle();
    rig.click("welcomeRestoreExisting");
    EXPECT_TRUE(rig.waitFor(Step::phrase));
  }
}

// The agreement reads as the box's own label: a click on its text ticks the
// box, and a second one clears it, as on a box that carries its text.
TEST(WelcomeFlowView, AClickOnTheAgreementTextTicksTheBox) {
  FlowRig rig;
  // Found again for each click: a change of the model may render the step
  // again.
  const auto textOfBox = [&]() -> QLabel* {
    auto* box = rig.find<QCheckBox>("welcome-terms");
    if (box == nullptr) return nullptr;
    for (QLabel* label : rig.page()->findChildren<QLabel*>()) {
      if (label->buddy() == box) return label;
    }
    return nullptr;
  };
  for (const bool ticked : {true, false}) {
    QLabel* text = textOfBox();
    ASSERT_NE(text, nullptr) << "no label names the box";
    EXPECT_EQ(text->text(), "I agree to the Terms of Use, and I have read the Privacy Policy.");
    const QPointF at(text->width() / 2.0, text->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, text->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, text->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(text, &press);
    QApplication::sendEvent(text, &release);
    rig.settle();
    EXPECT_EQ(rig.flow->model().agreed(), ticked);
    EXPECT_EQ(rig.find<QCheckBox>("welcome-terms")->isChecked(), ticked);
    EXPECT_EQ(rig.button("welcomeCreate")->isEnabled(), ticked);
  }
}

TEST(WelcomeFlowView, ThePasswordStepSetsItFromTheMaskedFieldsOrIsSkipped) {
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "skipped" : "set");
    auto passwords = host::WalletPasswordAuthenticator::create(std::make_shared<host::InMemorySecureStorage>(),
                                                               host::WalletPasswordOptions{1000});
    FlowRig rig(0, "main", true, passwords);
    rig.find<QCheckBox>("welcome-terms")->click();
    rig.settle();
    rig.click("welcomeCreate");
    ASSERT_TRUE(rig.waitFor(Step::password));
    EXPECT_TRUE(rig.choices.empty());
    EXPECT_EQ(rig.labelText("welcomePasswordLead").left(32), "Quillmoor asks for it before it ");
    WalletPasswordFields* fields = rig.flow->page()->passwordFields();
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields->currentField(), nullptr);
    for (QLineEdit* field : {fields->newField(), fields->repeatField()}) {
      EXPECT_EQ(field->echoMode(), QLineEdit::Password);
      EXPECT_EQ(field->contextMenuPolicy(), Qt::NoContextMenu);
    }
    ASSERT_TRUE(testing::waitUntil([&] { return fields->newField()->hasFocus(); }));
    EXPECT_EQ(rig.button("welcomePasswordSet")->text(), "Set password");
    EXPECT_EQ(rig.button("welcomePasswordSkip")->text(), "Skip");
    EXPECT_TRUE(fields->problemLabel()->isHidden());
    if (skip) {
      typeInto(fields->newField(), "never stored");
      rig.click("welcomePasswordSkip");
      ASSERT_EQ(rig.choices.size(), 1u);
      EXPECT_FALSE(answerOf(passwords->hasPassword()));
      continue;
    }

    // Too short, then two that differ: the line says why, the fields are
    // emptied and the typing starts again in the first.
    typeInto(fields->newField(), "short");
    typeInto(fields->repeatField(), "short");
    rig.click("welcomePasswordSet");
    ASSERT_TRUE(testing::waitUntil([&] { return fields->problemLabel()->isVisible(); }));
    EXPECT_EQ(fields->problemLabel()->text(), "Use at least 8 characters.");
    EXPECT_TRUE(fields->newField()->text().isEmpty());
    EXPECT_TRUE(fields->repeatField()->text().isEmpty());
    typeInto(fields->newField(), "correct horse");
    typeInto(fields->repeatField(), "correct horsf");
    rig.click("welcomePasswordSet");
    ASSERT_TRUE(testing::waitUntil([&] { return fields->problemLabel()->text() == "The two passwords differ."; }));
    EXPECT_TRUE(rig.choices.empty());

    // Return in the second field submits the pair.
    typeInto(fields->newField(), "correct horse");
    typeInto(fields->repeatField(), "correct horse");
    key(fields->repeatField(), Qt::Key_Return, "\r");
    ASSERT_TRUE(testing::waitUntil([&] { return rig.choices.size() == 1; }));
    EXPECT_FALSE(rig.choices[0].phrase.has_value());
    EXPECT_TRUE(answerOf(passwords->hasPassword()));
    EXPECT_TRUE(answerOf(
        passwords->changePassword(host::secretText("correct horse"), host::secretText("correct horse"))));
  }
}

TEST(WelcomeFlowView, TheLegalStandInShowsTheTitleAndGoesBack) {
  int closed = 0;
  std::unique_ptr<QWidget> page(
      legalStandIn(*l10n::catalogueNamed("en"), app::LegalDocumentKind::privacyPolicy, [&closed] { ++closed; }));
  EXPECT_EQ(page->findChild<QLabel*>("legalTitle")->text(), "Privacy Policy");
  page->findChild<QToolButton*>("legalBack")->click();
  EXPECT_EQ(closed, 1);
}

TEST(WelcomeFlowView, ThePhraseStepTypesChecksAndGoesBack) {
  FlowRig rig;
  rig.find<QCheckBox>("welcome-terms")->click();
  rig.settle();
  rig.click("welcomeRestoreExisting");
  ASSERT_EQ(rig.flow->model().step(), Step::phrase);
  QPlainTextEdit* field = rig.flow->page()->phraseField();
  ASSERT_TRUE(testing::waitUntil([&] { return field->hasFocus(); }));
  EXPECT_EQ(field->placeholderText(), "word1 word2 word3 …");
  const int threeLines = field->height();
  EXPECT_EQ(rig.labelText("welcomeStepOf"), "1 of 2");

  // Return submits: a wrong count shows its error under the field.
  typeInto(field, "abandon abandon");
  key(field, Qt::Key_Return, "\r");
  rig.settle();
  EXPECT_EQ(field->toPlainText(), "abandon abandon");
  EXPECT_EQ(rig.labelText("welcomePhraseError"), "Your identity phrase has 12 words. This has 2.");
  // An edit clears it.
  typeInto(field, " ");
  rig.settle();
  EXPECT_EQ(rig.find<QLabel>("welcomePhraseError"), nullptr);
  EXPECT_TRUE(field->hasFocus());

  // Paste replaces the text; a long one grows the field to four lines.
  rig.clipboardBackend->userCopies(std::string("  ") + kPhrase + " " + kPhrase + " " + kPhrase + "  ");
  rig.click("welcomePaste");
  ASSERT_TRUE(testing::waitUntil([&] { return field->toPlainText().startsWith("abandon"); }));
  EXPECT_GT(field->height(), threeLines);
  rig.clipboardBackend->userCopies(kPhrase);
  rig.click("welcomePaste");
  ASSERT_TRUE(testing::waitUntil([&] { return field->toPlainText() == kPhrase; }));
  rig.click("commonContinue");
  ASSERT_TRUE(rig.waitFor(Step::backup));
  EXPECT_EQ(rig.labelText("welcomeStepOf"), "2 of 2");
  EXPECT_FALSE(rig.button("welcomeRestoreButton")->isEnabled());

  // Escape runs the back rule; the field keeps its text.
  key(rig.flow->page()->phraseField(), Qt::Key_Escape);
  ASSERT_TRUE(rig.waitFor(Step::phrase));
  EXPECT_EQ(rig.flow->page()->phraseField()->toPlainText(), kPhrase);
  rig.page()->findChild<QToolButton*>("welcomeBack")->click();
  ASSERT_TRUE(rig.waitFor(Step::welcome));
}

TEST(WelcomeFlowView, TheBackupStepShowsWhatTheBackupHolds) {
  struct Case {
    const char* name;
    std::string network;
    bool sealed;
    bool otherNetworkNotice;
    bool oldFormatNote;
  };
  const Case cases[] = {
      {"a sealed backup of this network", "main", true, false, false},
      {"a backup of the test network", "test", true, true, false},
      {"an unsealed backup of the older form", "main", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowRig rig(2, c.network, c.sealed);
    rig.click("welcomeRestoreFromBackup");
    ASSERT_EQ(rig.flow->model().step(), Step::backup);
    EXPECT_NE(rig.find<QWidget>("welcomeIdentityFound"), nullptr);
    EXPECT_EQ(rig.labelText("welcomeIdentityKey"),
              QString::fromStdString(rig.flow->model().acceptedPublicKey()->substr(0, 8) + "…"));
    EXPECT_EQ(rig.button("welcomeChooseFile")->text(), "Choose the backup file");
    rig.click("welcomeChooseFile");
    ASSERT_EQ(rig.files.requests.size(), 1u);
    EXPECT_EQ(rig.files.requests[0].title, "Choose your backup");
    rig.files.answer((std::filesystem::path(rig.dir.path()) / "family.qmbackup").string());
    ASSERT_TRUE(testing::waitUntil([&] { return rig.find<QWidget>("welcomeOpenedCard") != nullptr; }));
    // Laid out in the column, the name fits whole.
    ASSERT_TRUE(testing::waitUntil([&] { return rig.labelText("welcomeBackupFile") == "family.qmbackup"; }))
        << rig.labelText("welcomeBackupFile").toStdString();
    EXPECT_EQ(rig.labelText("welcomeBackupCounts"), "7 payments · 3 contacts");
    EXPECT_TRUE(rig.labelText("welcomeBackupMade").startsWith("Made "));
    EXPECT_EQ(rig.page()->findChildren<QWidget*>("welcomeWalletWithKeys").size(), 1);
    EXPECT_EQ(rig.page()->findChildren<QWidget*>("welcomeWalletNoKey").size(), 1);
    EXPECT_EQ(rig.find<QWidget>("welcomeOtherNetwork") != nullptr, c.otherNetworkNotice);
    EXPECT_EQ(rig.find<QWidget>("walletRestoreOldFormat") != nullptr, c.oldFormatNote);
    EXPECT_EQ(rig.button("welcomeChooseFile")->text(), "Choose a different file");
    rig.click("welcomeRestoreButton");
    ASSERT_TRUE(testing::waitUntil([&] { return rig.choices.size() == 1; }));
    EXPECT_EQ(rig.choices[0].walletsWithoutKeys, (std::vector<std::string>{"Watch"}));
  }
}

TEST(WelcomeFlowView, AFailedStartFreshShowsItsSentence) {
  FlowRig rig(1);
  EXPECT_EQ(rig.labelText("welcomeBackBody").toStdString(),
            "Quillmoor was on this device before. Your identity is still here, but your wallets, contacts and "
            "payments went with the app. A backup brings them back.");
  rig.click("welcomeStartFresh");
  ASSERT_EQ(rig.flow->model().step(), Step::startFresh);
  rig.startFreshFailure = std::make_exception_ptr(StateError("keychain busy"));
  rig.click("welcomeDeleteAndStartFresh");
  ASSERT_TRUE(testing::waitUntil([&] { return rig.find<QWidget>("welcomeErrorNotice") != nullptr; }));
  EXPECT_EQ(rig.find<QWidget>("welcomeErrorNotice")->findChild<QLabel*>("noticeText")->text(),
            "They could not be deleted.");
  rig.click("welcomeKeepThem");
  EXPECT_EQ(rig.flow->model().step(), Step::reinstall);
}

TEST(RestoreSummaryView, EachOutcomeDrawsItsParts) {
  struct Case {
    const char* name;
    std::optional<app::RestoreReport> report;
    std::vector<std::string> skipped;
    QString title;
    bool card;
    int skippedRows;
    const char* notice;
    // The profile row, when the backup held no profile: not ticked.
    int notRestoredRows;
  };
  app::RestoreReport done;
  done.contacts = 1234;
  done.wallets = {"Everyday"};
  app::RestoreReport failed;
  failed.error = app::AppError(app::ErrorCode::restoreFailed, {}, "The restore failed: disk");
  app::RestoreReport other = done;
  other.error = app::AppError(app::ErrorCode::backupDamaged);
  app::RestoreReport withProfile = done;
  withProfile.profile = true;
  const Case cases[] = {
      {"identity only", std::nullopt, {}, "Your identity is back", false, 0, nullptr, 0},
      {"done, no profile in the backup", done, {}, "You're back", true, 0, nullptr, 1},
      {"done, the profile in the backup", withProfile, {}, "You're back", true, 0, nullptr, 0},
      {"almost, wallets skipped", done, {"Watch"}, "You're almost back", true, 1, nullptr, 1},
      {"failed", failed, {}, "The restore did not finish", false, 0, "welcomeErrorNotice", 0},
      {"almost, another error", other, {}, "You're almost back", true, 0, "welcomeInfoNotice", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::FirstRunChoice choice;
    choice.phrase = host::secretText(kPhrase);
    choice.walletsWithoutKeys = c.skipped;
    int opened = 0;
    RestoreSummaryScreen screen(choice, c.report, [&opened] { ++opened; });
    applyWindowTheme(&screen, welcomeTheme());
    screen.resize(800, 700);
    screen.show();
    EXPECT_EQ(screen.findChild<QLabel*>("summaryTitle")->text(), c.title);
    EXPECT_EQ(screen.findChild<QWidget*>("summaryCard") != nullptr, c.card);
    EXPECT_EQ(screen.findChildren<QWidget*>("summarySkippedRow").size(), c.skippedRows);
    const QList<QWidget*> notRestored = screen.findChildren<QWidget*>("summaryNotRestoredRow");
    ASSERT_EQ(notRestored.size(), c.notRestoredRows);
    for (QWidget* row : notRestored) {
      EXPECT_EQ(row->findChild<QLabel*>("summaryRowValue")->text(), "Not in this backup");
    }
    EXPECT_EQ(screen.findChild<QWidget*>("welcomeErrorNotice") != nullptr,
              c.notice != nullptr && std::string(c.notice) == "welcomeErrorNotice");
    EXPECT_EQ(screen.findChild<QWidget*>("welcomeInfoNotice") != nullptr,
              c.notice != nullptr && std::string(c.notice) == "welcomeInfoNotice");
    EXPECT_EQ(screen.findChild<QLabel*>("summaryNetworkLine")->text(),
              "Catching up with the network. Balances can still change.");
    auto* open = screen.findChild<QPushButton*>("welcomeSummaryOpen");
    EXPECT_EQ(open->text(), "Open Quillmoor");
    open->click();
    EXPECT_EQ(opened, 1);
  }
}

class ScriptedSync final : public app::NetworkSyncStatusProvider {
 public:
  app::HeaderSyncFacts headerFacts() const override { return facts; }
  void set(bool offline) {
    facts.offline = offline;
    notifyListeners();
  }
  app::HeaderSyncFacts facts;
};

// The summary's network line reads the one offline state, and follows it
// while the summary is shown.
TEST(RestoreSummaryScreen, TheNetworkLineFollowsTheOfflineState) {
  const QString catchingUp = "Catching up with the network. Balances can still change.";
  const QString offline = "Offline for now. Balances are checked once the network answers.";
  Services services;
  auto sync = std::make_shared<ScriptedSync>();
  sync->facts.offline = true;
  services.provide<app::NetworkSyncStatusProvider>(sync);
  app::FirstRunChoice choice;
  choice.phrase = host::secretText(kPhrase);
  RestoreSummaryScreen screen(choice, std::nullopt, [] {}, {}, &services);
  applyWindowTheme(&screen, welcomeTheme());
  screen.resize(800, 700);
  screen.show();
  auto* line = screen.findChild<QLabel*>("summaryNetworkLine");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), offline);
  EXPECT_TRUE(line->property("quiet").toBool());
  sync->set(false);
  EXPECT_EQ(line->text(), catchingUp);
  EXPECT_FALSE(line->property("quiet").toBool());
  sync->set(true);
  EXPECT_EQ(line->text(), offline);
}

}  // namespace
}  // namespace qm::ui
