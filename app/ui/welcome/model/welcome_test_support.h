#pragma once

// The welcome flow's model under test on the virtual clock: scripted phrase
// checks and backup opening (each answer held until the test gives it when
// asked to), a recording start-fresh action, the fake file panel and
// clipboard, the wallet password's authenticator when a test gives one, and
// what onChoice received.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/crypto_utils.h"
#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/wallet_restore_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/welcome/model/welcome_flow_model.h"
#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/secure_storage.h"
#include "platform/host/wallet_password_authenticator.h"
#include "platform/value/json.h"

namespace qm::ui::testing {

// A valid English phrase, another valid one, and twelve known words whose
// checksum is wrong.
inline constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
inline constexpr const char* kOtherPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";
inline constexpr const char* kBadChecksum =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon";

inline std::string text(const crypto::SecretBytes& bytes) { return std::string(host::secretTextView(bytes)); }

class WelcomeRig {
 public:
  using Step = WelcomeFlowModel::Step;
  using Control = WelcomeFlowModel::Control;

  WelcomeRig() : loop(EventLoop::createVirtual()) {}
  ~WelcomeRig() {
    model.reset();
    loop->runUntilIdle();
  }

  // The identity the keychain kept, made from `phrase`.
  static std::shared_ptr<const app::IdentityAccount> account(EventLoop& loop, const char* phrase) {
    Future<app::IdentityAccount> making = app::IdentityAccount::fromPhrase(host::secretText(phrase));
    return std::make_shared<const app::IdentityAccount>(loop.runUntilComplete(making));
  }

  // Makes the model: with a leftover of kPhrase when leftoverCount > 0.
  WelcomeFlowModel& make(std::int64_t leftoverCount = 0) {
    WelcomeFlowModel::Inputs inputs;
    inputs.onChoice = [this](app::FirstRunChoice choice) { choices.push_back(std::move(choice)); };
    if (leftoverCount > 0) {
      inputs.leftover = account(*loop, kPhrase);
      inputs.leftoverCount = leftoverCount;
    }
    inputs.walletsWithoutKeys = walletsWithoutKeys;
    inputs.onStartFresh = [this]() -> Future<void> {
      ++startFreshCalls;
      if (holdStartFresh) {
        startFreshAnswer.emplace();
        return startFreshAnswer->future();
      }
      if (startFreshFailure) return makeFailedFuture<void>(startFreshFailure);
      return makeReadyFuture();
    };
    inputs.appNetwork = appNetwork;
    WelcomeFlowModel::Ports ports;
    ports.validateWords = [this](const crypto::SecretBytes& phrase) -> Future<bool> {
      checked.push_back(text(phrase));
      if (!scriptChecks) return app::CryptoUtils::validateWords(host::secretTextView(phrase));
      validateAnswer.emplace();
      return validateAnswer->future();
    };
    if (deriveFailure) {
      ports.derivePublicKey = [this](const crypto::SecretBytes&) {
        return makeFailedFuture<std::string>(deriveFailure);
      };
    }
    ports.openBackup = [this](std::string path, crypto::SecretBytes phrase) -> Future<app::OpenedBackup> {
      opened.push_back(path);
      openedWith.push_back(text(phrase));
      if (open) return open(std::move(path), std::move(phrase));
      openAnswer.emplace();
      return openAnswer->future();
    };
    ports.files = &files;
    ports.clipboard = &clipboard;
    ports.openLegal = [this](app::LegalDocumentKind kind) { legal.push_back(kind); };
    ports.passwords = passwords;
    model = std::make_unique<WelcomeFlowModel>(std::move(inputs), std::move(ports));
    return *model;
  }

  // Presses a control and runs the loop until nothing is left to do.
  void press(Control control) {
    Future<void> pressing = model->press(control);
    loop->runUntilIdle();
  }
  void type(const std::string& phrase) { model->setPhraseText(phrase); }
  // Presses a control and runs the loop until the press has ended (the
  // authenticator hashes on a worker of its own).
  void pressToEnd(Control control) { loop->runUntilComplete(model->press(control)); }
  // The password step's "Set password" with the two fields' texts.
  void setPassword(std::string_view password, std::string_view repeated) {
    loop->runUntilComplete(model->setWalletPassword(host::secretText(password), host::secretText(repeated)));
  }

  // The file panel's answer to a pending "Choose the backup file".
  void choose(const std::string& path) {
    ASSERT_TRUE(files.answer(path));
    loop->runUntilIdle();
  }

  // A backup folder of its own with a manifest and the files the facts
  // read, opened as the restore service would hand it over.
  app::OpenedBackup scriptedBackup(const std::string& network = "main", bool sealed = true) {
    const std::filesystem::path folder = std::filesystem::path(dir.path()) / ("restore_" + std::to_string(++backups));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "wallet_metadata.json")
        << R"([{"walletId":"w1","name":"Everyday"},{"walletId":"w2","name":"Savings"}])";
    const std::string manifest = R"({"version":"2.0.0","timestamp":"2025-03-07T09:05:01.000","network":")" +
                                 network + R"(","collections":{"contacts":3,"payments_received":1200}})";
    return app::OpenedBackup(folder, jsonDecode(manifest), sealed,
                             host::secretText(R"([{"walletId":"w1","name":"Everyday","secrets":{"mnemonic":"m"}},)"
                                              R"({"walletId":"w2","name":"Savings","secrets":{"xpub":"x"}}])"));
  }

  // ---- reaching states ----
  void toPhrase() {
    model->setAgreed(true);
    press(Control::restoreExisting);
  }
  // The phrase step, the phrase typed and accepted (checks scripted or not).
  void toBackupTyped(const char* phrase = kPhrase) {
    if (model->step() != Step::phrase) toPhrase();
    type(phrase);
    press(Control::continuePhrase);
    answerChecks(true);
  }
  void answerChecks(bool valid) {
    if (validateAnswer && !validateAnswer->isCompleted()) {
      validateAnswer->complete(valid);
      loop->runUntilIdle();
    }
  }
  // A backup chosen and opened on the backup step.
  void openScripted(const std::string& network = "main") {
    press(Control::chooseFile);
    choose((std::filesystem::path(dir.path()) / "mine.qmbackup").string());
    if (openAnswer && !openAnswer->isCompleted()) {
      openAnswer->complete(scriptedBackup(network));
      loop->runUntilIdle();
    }
  }

  std::unique_ptr<EventLoop> loop;
  db::testing::TempDir dir;
  std::string appNetwork = "main";
  // The wallets start-up found stored here without their keys.
  std::int64_t walletsWithoutKeys = 0;
  bool scriptChecks = false;
  bool holdStartFresh = false;
  std::exception_ptr startFreshFailure;
  std::exception_ptr deriveFailure;
  std::optional<Completer<void>> startFreshAnswer;
  std::optional<Completer<bool>> validateAnswer;
  std::optional<Completer<app::OpenedBackup>> openAnswer;
  std::function<Future<app::OpenedBackup>(std::string, crypto::SecretBytes)> open;
  // Given to the model as its password port when set before make().
  std::shared_ptr<host::WalletPasswordAuthenticator> passwords;
  int startFreshCalls = 0;
  int backups = 0;
  std::vector<std::string> checked;
  std::vector<std::string> opened;
  std::vector<std::string> openedWith;
  std::vector<app::LegalDocumentKind> legal;
  std::vector<app::FirstRunChoice> choices;
  FakeFilePanels files;
  std::shared_ptr<FakeClipboardBackend> clipboardBackend = std::make_shared<FakeClipboardBackend>();
  Clipboard clipboard{clipboardBackend};
  std::unique_ptr<WelcomeFlowModel> model;
};

}  // namespace qm::ui::testing
