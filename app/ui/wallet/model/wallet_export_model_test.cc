/*
 * Takes WalletExportModel through its warning, the keychain read, the reveal and the copy, and
 * checks what the model offers at each stage. The fixture supplies an in-memory keychain, an app
 * lock that asks a scripted authenticator and a recording clipboard, while the warning, error and
 * close callbacks write into fixture fields. A test stores its entries first and then opens the
 * model, because the keys are read once the warning is accepted. The event loop is virtual, so
 * work proceeds when a test drives the loop and a minute passes through advance().
 */
#include "app/ui/wallet/model/wallet_export_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/error_text.h"
#include "app/services/app_lock_service.h"
#include "app/services/backup_rows.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "app/ui/widgets/model/secure_window.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace {

using Answer = qm::testing::ScriptedDeviceAuthenticator::Answer;
using ExportKind = WalletExportModel::KeyKind;

// The three values differ, so comparing the revealed text with one of them also proves which kind
// was shown.
constexpr const char* kExportPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr const char* kExportXpriv = "tprv8ZgxMBicQKsPexportedkey";
// The copy test uses the first part of this value, "cWifOnly", as a partial selection.
constexpr const char* kExportWif = "cWifOnlyExportedKey";

class WalletExportTest : public ::testing::Test {
 protected:
  // Builds the model without asking the warning. The model gets a raw pointer to the store and
  // callbacks that capture the fixture, so it must be gone before the store is replaced or the
  // fixture ends.
  std::unique_ptr<WalletExportModel> make(std::string walletId = "w1") {
    WalletExportModel::Deps d;
    d.keychain = store.get();
    d.lock = lock;
    d.clipboard = clipboard;
    d.snacks = snacks->handle();
    // The answer is read when the question is asked, not when the model is built, so a test may
    // still change acceptWarning after make().
    d.showWarning = [this](ExportWarningTexts texts) {
      warnings.push_back(texts);
      return makeReadyFuture(acceptWarning);
    };
    d.close = [this] { ++closes; };
    // The error is turned into its English sentence at once, so tests compare the words a user
    // would read rather than exception types.
    d.showError = [this](const std::exception_ptr& error, const std::string& lead) {
      errors.push_back(l10n::errorSentence(testing::formatsOf("en").words(), error, lead));
    };
    d.formats = [] { return testing::formatsOf("en"); };
    return std::make_unique<WalletExportModel>(std::move(walletId), "Savings", std::move(d), life.ref());
  }
  // Runs the write to its end, so the entry is stored before the next statement.
  void put(const std::string& key, const std::string& value) {
    loop->runUntilComplete(store->setString(key, host::secretText(value)));
  }
  // Also runs the warning dialog to its end. With acceptWarning true the keychain has been read on
  // return and the page is settled; with false the model is still waiting.
  std::unique_ptr<WalletExportModel> opened(std::string walletId = "w1") {
    auto model = make(std::move(walletId));
    loop->runUntilComplete(model->showWarningDialog());
    return model;
  }

  // Declared first and therefore destroyed last, after the members that were set up around it.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::unique_ptr<host::InMemorySecureStorage> store = std::make_unique<host::InMemorySecureStorage>();
  // Shared with the app lock below, so a test can change the next answer through this pointer
  // after the lock has been loaded.
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator =
      std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  std::shared_ptr<app::AppLockService> lock =
      app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  std::shared_ptr<FakeClipboardBackend> backend = std::make_shared<FakeClipboardBackend>();
  std::shared_ptr<Clipboard> clipboard = std::make_shared<Clipboard>(backend);
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  Lifetime life;
  bool acceptWarning = true;
  std::vector<ExportWarningTexts> warnings;
  std::vector<std::string> errors;
  int closes = 0;
};

TEST_F(WalletExportTest, KeysCases) {
  // `selected` and `label` describe the state before any choice is made, and an empty `note` means
  // that no restore hint is expected.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<ExportKind> kinds;
    ExportKind selected;
    const char* label;
    const char* note;
  };
  const Case cases[] = {
      {"a created wallet", {{"wallet_mnemonic_w1", kExportPhrase}, {"wallet_xpriv_w1", kExportXpriv}},
       {ExportKind::mnemonic, ExportKind::xpriv}, ExportKind::mnemonic, "Recovery Phrase (Mnemonic)", ""},
      {"an imported phrase at the root path",
       {{app::ImportedMnemonicKeys::mnemonic("w1"), kExportPhrase}, {app::ImportedMnemonicKeys::path("w1"), "m"}},
       {ExportKind::mnemonic}, ExportKind::mnemonic, "Recovery Phrase (Mnemonic)", ""},
      {"an imported phrase without a path entry", {{app::ImportedMnemonicKeys::mnemonic("w1"), kExportPhrase}},
       {ExportKind::mnemonic}, ExportKind::mnemonic, "Recovery Phrase (Mnemonic)", ""},
      {"an imported phrase with a custom path",
       {{app::ImportedMnemonicKeys::mnemonic("w1"), kExportPhrase},
        {app::ImportedMnemonicKeys::path("w1"), "m/44'/236'/0'"}},
       {ExportKind::mnemonic}, ExportKind::mnemonic, "Recovery Phrase (Mnemonic)",
       "Restore this phrase with the \"Custom account path\" scheme: m/\u206044'/\u2060236'/\u20600'"},
      {"an imported phrase with a custom path and a pass phrase",
       {{app::ImportedMnemonicKeys::mnemonic("w1"), kExportPhrase},
        {app::ImportedMnemonicKeys::path("w1"), "m/0'"},
        {app::ImportedMnemonicKeys::passphrase("w1"), "hunter2-secret"}},
       {ExportKind::mnemonic}, ExportKind::mnemonic, "Recovery Phrase (Mnemonic)",
       "Restore this phrase with the \"Custom account path\" scheme: m/\u20600' (with its BIP39 passphrase)"},
      {"a WIF-only wallet", {{"wallet_wif_w1", kExportWif}}, {ExportKind::wif}, ExportKind::wif, "Wallet Import Format (WIF)", ""},
      {"nothing stored", {}, {}, ExportKind::mnemonic, "Recovery Phrase (Mnemonic)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store keeps entries of one case out of the next. The model of the previous turn
    // ended with its loop body, so nothing still points to the store being replaced.
    store = std::make_unique<host::InMemorySecureStorage>();
    for (const auto& [key, value] : c.entries) put(key, value);
    auto model = opened();
    EXPECT_EQ(model->kinds(), c.kinds);
    EXPECT_EQ(model->selected(), c.selected);
    EXPECT_EQ(model->currentKeyLabel(), c.label);
    EXPECT_EQ(model->importedMnemonicNote(), c.note);
    // Without any kind the selection still reads mnemonic, so the page, not the selection, tells
    // that there is nothing to export.
    EXPECT_EQ(model->page(), c.kinds.empty() ? WalletExportModel::Page::noKeys : WalletExportModel::Page::keys);
    EXPECT_FALSE(model->revealed());
    EXPECT_EQ(model->revealedText(), "") << "nothing shown before authentication";
    if (!c.kinds.empty()) {
      EXPECT_EQ(model->title(), "Export: Savings");
      const auto info = model->keyTypeInfo();
      ASSERT_EQ(info.size(), c.kinds.size());
      // The note follows the first kind's description after a blank line. The cases with a note
      // offer only the mnemonic, so entry 0 is the one to look at.
      if (*c.note != '\0') {
        EXPECT_NE(info[0].body.find(std::string("\n\n") + c.note), std::string::npos) << info[0].body;
      }
      loop->runUntilComplete(model->reveal());
      EXPECT_TRUE(model->revealed());
      const std::string shown = model->revealedText();
      // No case starts on the xpriv, so the WIF and the phrase are the only two outcomes.
      EXPECT_EQ(shown, c.selected == ExportKind::wif ? kExportWif : kExportPhrase);
      // The note may say that a passphrase exists, but its value, "hunter2-secret" in one case,
      // must not reach the descriptions.
      for (const auto& part : info) EXPECT_EQ(part.body.find("hunter2"), std::string::npos);
    } else {
      EXPECT_EQ(model->title(), "Export Wallet Keys");
    }
    EXPECT_TRUE(errors.empty());
  }
}

TEST_F(WalletExportTest, ARefusedWarningNeverReadsTheKeychain) {
  put("wallet_mnemonic_w1", kExportPhrase);
  // Counted after the put, so the test's own write is not part of the comparison.
  const std::size_t before = store->operationCount();
  acceptWarning = false;
  auto model = opened();
  EXPECT_EQ(store->operationCount(), before);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(model->accepted());
  // A refusal stays on the waiting page; noKeys would claim that the keychain had been looked at.
  EXPECT_EQ(model->page(), WalletExportModel::Page::waiting);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].title, "Security Warning");
  EXPECT_EQ(warnings[0].proceed, "I Understand");
}

TEST_F(WalletExportTest, AKindChangeHidesAndEveryRevealAsksAgain) {
  put("wallet_mnemonic_w1", kExportPhrase);
  put("wallet_xpriv_w1", kExportXpriv);
  auto model = opened();
  loop->runUntilComplete(model->reveal());
  ASSERT_TRUE(model->revealed());
  model->select(ExportKind::xpriv);
  EXPECT_FALSE(model->revealed());
  EXPECT_EQ(model->revealedText(), "");
  EXPECT_EQ(model->currentKeyLabel(), "Extended Private Key (XPRIV)");
  loop->runUntilComplete(model->reveal());
  EXPECT_EQ(model->revealedText(), kExportXpriv);
  model->hide();
  EXPECT_EQ(model->revealedText(), "");
  authenticator->answer(Answer::refuses);
  loop->runUntilComplete(model->reveal());
  EXPECT_FALSE(model->revealed());
  // Three reveals give three prompts: the phrase, the xpriv and the refused one. Neither select()
  // nor hide() asks, and an earlier pass is not reused.
  EXPECT_EQ(authenticator->reasons(),
            (std::vector<std::string>{"Show the keys for Savings", "Show the keys for Savings",
                                      "Show the keys for Savings"}));
  // The scripted answer is set to pass, so only the missing authenticator can be the cause of the
  // refusal.
  authenticator->setAvailable(false);
  authenticator->answer(Answer::passes);
  loop->runUntilComplete(model->reveal());
  EXPECT_FALSE(model->revealed()) << "no way to authenticate: refused";
}

TEST_F(WalletExportTest, ACopyIsSensitiveLabelledAndClearedAfterAMinute) {
  put("wallet_mnemonic_w1", kExportPhrase);
  put("wallet_wif_w1", kExportWif);
  auto model = opened();
  model->copySelected();
  EXPECT_TRUE(backend->writes.empty()) << "nothing to copy while hidden";
  model->select(ExportKind::wif);
  loop->runUntilComplete(model->reveal());
  model->copySelected();
  ASSERT_EQ(backend->writes.size(), 1u);
  EXPECT_EQ(backend->writes[0].text, kExportWif);
  EXPECT_TRUE(backend->writes[0].secret);
  ASSERT_NE(snacks->current(), nullptr);
  EXPECT_EQ(snacks->current()->text, "Wallet Import Format (WIF) copied to clipboard");
  EXPECT_EQ(snacks->current()->tone, SnackTone::Success);
  EXPECT_EQ(snacks->current()->duration, Duration::seconds(2));
  // A selection copied from the shown key is a secret too; nothing once
  // the key is hidden again.
  model->copyText("cWifOnly");
  ASSERT_EQ(backend->writes.size(), 2u);
  EXPECT_EQ(backend->writes[1].text, "cWifOnly");
  EXPECT_TRUE(backend->writes[1].secret);
  // Copies the whole key again, so the clipboard ends with kExportWif and not with the shorter
  // selection.
  model->copySelected();
  ASSERT_EQ(backend->writes.size(), 3u);
  // Hiding stops further copies, so the count stays at three, but it leaves the text already on
  // the clipboard to its timer.
  model->hide();
  model->copyText("cWifOnly");
  EXPECT_EQ(backend->writes.size(), 3u);
  // At 59 seconds the key is still there; 59 + 2 = 61 seconds is past the minute and the clipboard
  // is empty.
  loop->advance(Duration::seconds(59));
  EXPECT_EQ(backend->text(), kExportWif);
  loop->advance(Duration::seconds(2));
  EXPECT_EQ(backend->text(), "");
}

TEST_F(WalletExportTest, AKeychainFailureShowsTheNoKeysPage) {
  put("wallet_mnemonic_w1", kExportPhrase);
  // The phrase is readable and no xpriv was stored, yet the failed read of that one entry is
  // enough to drop the whole set, so a partial list is never offered here.
  store->failOn("wallet_xpriv_w1", host::InMemorySecureStorage::kGet, "locked collection");
  auto model = opened();
  EXPECT_EQ(model->page(), WalletExportModel::Page::noKeys);
  // It says why: the keychain could not be read, and nothing was changed.
  EXPECT_EQ(errors, std::vector<std::string>{"The wallet keys could not be loaded. This device's secure storage could "
                                             "not be read, so nothing was changed. Try again."});
  EXPECT_FALSE(model->has(ExportKind::mnemonic)) << "nothing kept";
}

TEST_F(WalletExportTest, TheSecureWindowIsHeldOnceAndReleasedOnClose) {
  // The count is shared by the whole process, so the test compares with a baseline instead of
  // zero.
  const int before = SecureWindow::count();
  {
    auto model = make();
    // The hold starts with construction, before the warning is shown; a refused warning neither
    // adds a second hold nor ends the first.
    EXPECT_EQ(SecureWindow::count(), before + 1);
    acceptWarning = false;
    loop->runUntilComplete(model->showWarningDialog());
    EXPECT_EQ(SecureWindow::count(), before + 1);
  }
  // Drains the loop before comparing, so that a release posted to it has run too.
  loop->runUntilIdle();
  EXPECT_EQ(SecureWindow::count(), before);
}

}  // namespace
}  // namespace qm::ui
