#pragma once

// `WalletCreateModel`: the create-wallet screen. The user names the wallet
// and says what it is for; the model makes a fresh 12-word phrase and a new
// wallet id, hands both to the wallet worker through the wallet facade and
// waits (at most 60 seconds on the loop's clock) for the worker's answer for
// that id. Then it records a non-everyday kind and holds the user in the
// back-up reminder until they confirm they wrote the phrase down; the screen
// closes with true.
//
// The phrase exists only here and in the reminder, as SecretBytes, until the
// sequence ends; it is never written to a log line. The worker stores the
// wallet and its keys itself.
//
// A creation the worker answers as not made (its WalletCreatedEvent says it
// did not succeed: the keys could not be stored, the wallet refused it) is
// a failure like its WalletErrorEvent: the worker's refusal, with its text
// and code, is shown under the lead and no reminder follows, since there is
// no wallet whose phrase it would be. An answer that did not succeed but
// says the wallet was kept, or may have been, gets the reminder as one
// still being set up: its phrase may be the only copy of a wallet's keys.
//
// A failed kind save after the worker created the wallet (or while it is
// still creating it) is no failure of the creation: the wallet exists, so the
// user is told that the setting was not saved and still gets the reminder
// with the phrase. Reporting it as "not created" would hide the only copy of
// the phrase and invite a second wallet on retry.
//
// Use on the user-interface loop's thread.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "app/models/wallet_policy.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"
#include "platform/crypto/secret.h"
#include "platform/log/duration.h"

namespace qm::app {
class BitcoinWalletService;
}

namespace qm::ui {

class GuidedTour;

// What the back-up reminder is shown with.
struct BackupReminderRequest {
  std::string walletName;
  crypto::SecretBytes phrase;
  // The worker had not answered when the wait ran out.
  bool stillSettingUp = false;
};

// The state of the back-up reminder dialog: its confirm button is enabled
// only once the phrase was revealed, and a new dialog starts unrevealed.
class BackupReminderModel : public app::ListenableService {
 public:
  BackupReminderModel(BackupReminderRequest request, std::function<l10n::Formats()> formats);

  const BackupReminderRequest& request() const { return request_; }
  bool revealed() const { return revealed_; }
  bool canConfirm() const { return revealed_; }
  // The reveal element showed the words.
  void markRevealed();

  std::string title() const;
  // Empty unless the wallet was still being set up.
  std::string stillSettingUpText() const;
  std::string writeDownText() const;
  std::string anyoneCanTakeText() const;
  std::string doNotShareText() const;
  std::string confirmText() const;

 private:
  BackupReminderRequest request_;
  std::function<l10n::Formats()> formats_;
  bool revealed_ = false;
};

class WalletCreateModel : public app::ListenableService {
 public:
  static constexpr Duration kAnswerWait = Duration::seconds(60);

  struct Deps {
    // The wallet facade as the registry holds it now; null when none.
    std::function<std::shared_ptr<app::BitcoinWalletService>()> wallet;
    // A new 12-word phrase (CryptoUtils::generateMnemonic by default).
    std::function<Future<crypto::SecretBytes>()> generateMnemonic;
    // A new wallet id (a random version-4 UUID by default).
    std::function<std::string()> newWalletId;
    // Records the wallet's kind (the wallet policy over the configuration
    // database).
    std::function<Future<void>(std::string walletId, app::WalletKind kind)> saveKind;
    // Shows the back-up reminder; completes when it closed.
    std::function<Future<void>(BackupReminderRequest request)> showBackupReminder;
    // Opens the import options sheet with the callback that closes this
    // screen; null when the program has no import sheet.
    std::function<void(std::function<void()> onDone)> openImportOptions;
    // Closes the screen with its answer.
    std::function<void(bool)> close;
    // An error message led by `lead` on the window's queue.
    std::function<void(const std::exception_ptr& error, const std::string& lead)> showError;
    std::function<l10n::Formats()> formats;
    // The tour told of the create button; null: the process's tour.
    GuidedTour* tour = nullptr;
  };

  WalletCreateModel(app::WalletKind initialKind, Deps deps, LifeRef life);

  const std::string& nameText() const { return name_; }
  void setNameText(std::string text) { name_ = std::move(text); }
  // After a change of language: the name the model proposed, left as it
  // was, becomes the new language's; a name the person wrote stays. True
  // when the name changed.
  bool followLanguage();
  app::WalletKind kind() const { return kind_; }
  void setKind(app::WalletKind kind);
  bool busy() const { return busy_; }
  // The name field's message after the last submit, or none, in the
  // language in use.
  std::optional<std::string> nameError() const;
  bool offersImport() const { return static_cast<bool>(deps_.openImportOptions); }

  // The network of the facade ("main", "test", "regtest"); empty without one.
  std::string network() const;
  // The network banner's own sentence: real coins on the main network, no
  // value elsewhere. The banner (the import forms' one) adds its title and
  // where the network is set.
  std::string bannerDetail() const;
  // The network banner's title and body as that banner shows them.
  std::string bannerTitle() const;
  std::string bannerBody() const;
  bool bannerWarns() const;
  // The hint under the kind choice.
  std::string kindHint() const;

  // The create button: the tour mark first, then the whole sequence.
  Future<void> createWallet();
  // The import button.
  void showImportWalletBottomSheet();

 private:
  Deps deps_;
  LifeRef life_;
  std::string name_;
  // The name as the model proposed it, in the language of then.
  std::string proposedName_;
  app::WalletKind kind_;
  bool busy_ = false;
  // Why the last submit was refused (kept as what it is, so it is written
  // in the language in use): the name was empty.
  bool nameEmpty_ = false;
};

}  // namespace qm::ui
