#pragma once

// `WelcomeFlowModel`: the first-run flow as a state machine, with no Qt. It
// lets the user create a new identity, restore one from its twelve-word
// phrase with or without a backup file, or, after a reinstall, take up the
// identity the keychain kept (the leftover) or delete what the keychain
// kept and start fresh. It ends by handing exactly one `FirstRunChoice` to
// start-up; nothing is created, stored or sent while it runs, apart from the
// temporary folder of an opened backup (removed when it is closed) and the
// keychain items start fresh deletes.
//
// Steps (in index order) and the back rule:
//
//   reinstall   first step after a reinstall      back: stays
//   startFresh  "Start fresh?"                    back: reinstall
//   welcome     first step of a true first run    back: stays
//               (with wallets stored whose keys are gone, it says so and
//               offers the restore first)
//   phrase      the identity phrase               back: reinstall with a
//                                                       leftover, else welcome
//   backup      the backup file                   back: reinstall while the
//                                                       leftover is in use,
//                                                       else phrase
//   noBackup    "No backup?"                      back: backup
//   password    the wallet password (optional)    back: stays
//
// Every path ends on the password step before the choice is handed over,
// when the model has the wallet-password authenticator and no password is
// set yet (a keychain that holds one already, such as the desktop keychain
// an earlier installation used, skips it): "Set password" stores it and hands
// the choice over, "Skip" hands it over without one (a guarded action then
// offers to set it when it first needs it). The choice is made by then, so
// the step has no way back. A store that cannot say whether a password is
// set skips the step rather than hold the flow.
//
// Which control is enabled in which state is `enabled(Control)`; `press`
// runs a control only when it is enabled, so a second press of a finishing
// control after the choice was handed over does nothing, and every running
// step (deleting, checking, opening) disables what would start it again.
//
// Secrets: the accepted phrase lives in wiped memory (SecretBytes) and goes
// to `onChoice` only; the phrase field's text is wiped when the model goes.
// The wallet password passes from the fields to the authenticator as secret
// bytes and is not kept. No error text, log line or text form of this class
// holds a phrase or a password.
//
// Every asynchronous step goes on after a wait only while the model lives:
// destroying the model ends its lifetime, and work still running then ends
// without touching anything. Use on the user-interface loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/texts/settings_text.h"
#include "app/services/startup/startup_step.h"
#include "app/services/wallet_restore_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/widgets/model/wallet_password_form.h"
#include "app/ui/welcome/model/opened_backup_facts.h"
#include "platform/async/future.h"
#include "platform/async/listener_list.h"
#include "platform/crypto/secret.h"

namespace qm::app {
class IdentityAccount;
}

namespace qm::ui {

class Clipboard;
class FilePanels;

class WelcomeFlowModel {
 public:
  enum class Step { reinstall, startFresh, welcome, phrase, backup, noBackup, password };

  // The controls whose enabling the state decides.
  enum class Control {
    create,                 // welcome: "Create a new vault"
    restoreExisting,        // welcome: "I already have one · Restore"
    restoreFromBackup,      // reinstall: "Restore from a backup"
    continueWithoutBackup,  // reinstall: "Continue without a backup"
    startFresh,             // reinstall: "Start fresh"
    startFreshBack,         // startFresh: the back arrow
    keepThem,               // startFresh: "Keep them"
    deleteAndStartFresh,    // startFresh: "Delete and start fresh"
    topBack,                // phrase, backup, noBackup: the top bar's back arrow
    continuePhrase,         // phrase: "Continue" (and submitting the field)
    paste,                  // phrase: "Paste"
    chooseFile,             // backup: "Choose the backup file" / "Choose a different file"
    restore,                // backup: "Restore"
    noBackup,               // backup: "I don't have a backup"
    otherIdentity,          // backup: "Use a different identity phrase"
    lookForBackup,          // noBackup: "Look for a backup"
    continueWithout,        // noBackup: "Continue without"
    setPassword,            // password: "Set password" (setWalletPassword with the fields)
    skipPassword,           // password: "Skip"
  };

  // Given by start-up; fixed while the flow is shown.
  struct Inputs {
    // Start-up's chooseFirstRun; called at most once.
    std::function<void(app::FirstRunChoice)> onChoice;
    // After a reinstall, the keychain's active identity; null on a true
    // first run.
    std::shared_ptr<const app::IdentityAccount> leftover;
    // After a reinstall, how many identities the keychain kept; 0 otherwise.
    std::int64_t leftoverCount = 0;
    // Start-up's startFresh; required whenever leftover is given.
    std::function<Future<void>()> onStartFresh;
    // On a true first run, how many wallets the device still stores none of
    // whose keys is in its secure storage (start-up's walletsWithoutKeys);
    // with any, the welcome step says so and leads to the restore.
    std::int64_t walletsWithoutKeys = 0;
    // The network this application runs on ("main" in a release): a backup
    // of another network restores without its wallets.
    std::string appNetwork = "main";
  };

  // The services the steps use; each has the application's default when
  // left empty, apart from the ports.
  struct Ports {
    // CryptoUtils::validateWords.
    std::function<Future<bool>(const crypto::SecretBytes&)> validateWords;
    // IdentityAccountManager::derivePublicKey.
    std::function<Future<std::string>(const crypto::SecretBytes&)> derivePublicKey;
    // WalletRestoreService::open (no default: the view's owner gives it).
    std::function<Future<app::OpenedBackup>(std::string, crypto::SecretBytes)> openBackup;
    // The open-file panel and the clipboard (null: the control does nothing).
    FilePanels* files = nullptr;
    Clipboard* clipboard = nullptr;
    // Shows a legal document above the flow (null: nothing).
    std::function<void(app::LegalDocumentKind)> openLegal;
    // The catalogue of the language shown now (null: English).
    std::function<l10n::Catalogue()> catalogue;
    // The wallet password's authenticator (null: no password step).
    std::shared_ptr<host::WalletPasswordAuthenticator> passwords;
  };

  WelcomeFlowModel(Inputs inputs, Ports ports);
  // Ends the lifetime, wipes the field's text and closes an opened backup
  // without waiting (close()).
  ~WelcomeFlowModel();

  // The flow is no longer shown: work still running ends without a trace,
  // the field's text is wiped and an opened backup is closed without
  // waiting. Later calls do nothing.
  void close();
  bool closed() const { return !life_.alive(); }
  WelcomeFlowModel(const WelcomeFlowModel&) = delete;
  WelcomeFlowModel& operator=(const WelcomeFlowModel&) = delete;

  // ---- state ----
  Step step() const { return step_; }
  bool busy() const { return busy_; }
  bool agreed() const { return agreed_; }
  bool deleting() const { return deleting_; }
  bool checking() const { return checking_; }
  bool opening() const { return opening_; }
  const std::optional<std::string>& deleteError() const { return deleteError_; }
  const std::optional<std::string>& phraseError() const { return phraseError_; }
  const std::optional<std::string>& backupError() const { return backupError_; }
  // The phrase field's text as typed.
  const std::string& phraseText() const { return phraseText_; }
  bool hasLeftover() const { return leftover_ != nullptr; }
  std::int64_t leftoverCount() const { return inputs_.leftoverCount; }
  std::int64_t walletsWithoutKeys() const { return inputs_.walletsWithoutKeys; }
  // Whether the welcome step leads to the restore rather than to a new
  // vault: wallets are stored here whose keys are gone, and only a restore
  // brings them back (a new vault is still offered, second).
  bool leadsToRestore() const { return inputs_.walletsWithoutKeys > 0; }
  const std::string& appNetwork() const { return inputs_.appNetwork; }
  bool hasAcceptedPhrase() const { return acceptedPhrase_.has_value(); }
  const std::optional<std::string>& acceptedPublicKey() const { return acceptedKey_; }
  // Whether the accepted phrase was typed (or pasted) in the phrase step,
  // rather than taken from the identity the keychain kept; the choice
  // carries it as phraseTyped.
  bool acceptedPhraseTyped() const { return acceptedTyped_; }
  // Whether the restore path works with the identity the keychain kept.
  bool withLeftover() const;
  // The last component of the file being opened or opened.
  const std::optional<std::string>& backupFileName() const { return backupFileName_; }
  // Set only once a backup opened.
  const std::optional<std::string>& backupPath() const { return backupPath_; }
  // What the opened backup holds, read once when it opened; none while no
  // backup is open.
  const std::optional<OpenedBackupFacts>& backup() const { return facts_; }
  // Whether the backup step shows the other-network notice.
  bool otherNetwork() const;
  // Whether the step's end is asking if a wallet password is set (every
  // control waits meanwhile).
  bool askingPassword() const { return askingPassword_; }
  // The password step's fields and their problem; null without the
  // authenticator.
  const WalletPasswordForm* passwordForm() const { return passwordForm_.get(); }
  // How many times onChoice was called (0 or 1).
  int choicesHandedOver() const { return choices_; }
  // Grows each time the model itself replaces the field's text (paste, a
  // different identity), so the view copies it into its field only then.
  std::uint64_t fieldRevision() const { return fieldRevision_; }

  // Whether the control can be used now (a control of another step is not).
  bool enabled(Control control) const;
  // Whether the control is shown now: "Use a different identity phrase"
  // only while the leftover is in use, the file button unless opening.
  bool shown(Control control) const;

  // ---- input ----
  // Runs the control's action when it is enabled; otherwise nothing.
  Future<void> press(Control control);
  void setAgreed(bool agreed);
  // The field's new text; clears phraseError.
  void setPhraseText(std::string text);
  void openLegal(app::LegalDocumentKind kind);
  // The platform's or the navigator's back request: the back rule, always.
  void back();
  // The password step's "Set password" with the two fields' contents: on
  // success the choice is handed over, else the step stays with the
  // problem. Nothing while the control is disabled.
  Future<void> setWalletPassword(crypto::SecretBytes password, crypto::SecretBytes repeated);

  // ---- the steps of the state machine ----
  void go(Step step);
  void finish(app::FirstRunChoice choice);
  // The end of every path: the password step when no password is set yet,
  // else finish.
  Future<void> conclude(app::FirstRunChoice choice);
  Future<void> useLeftover(Step target);
  Future<void> deleteLeftover();
  Future<void> checkPhrase();
  Future<void> pickBackup();
  // Closes the opened backup (awaited) and forgets it with its path, file
  // name and error; no notification of its own.
  Future<void> clearBackup();
  Future<void> otherIdentity();
  Future<void> restore();
  Future<void> paste();

  // Runs after every state update, until removed.
  std::uint64_t addListener(std::function<void()> listener);
  void removeListener(std::uint64_t id);

 private:
  void notify();
  l10n::Catalogue catalogue() const;
  bool sameAsAccepted(const crypto::SecretBytes& phrase) const;

  Inputs inputs_;
  Ports ports_;
  Lifetime life_;
  std::shared_ptr<const app::IdentityAccount> leftover_;
  Step step_;
  bool busy_ = false;
  bool agreed_ = false;
  bool deleting_ = false;
  bool checking_ = false;
  bool opening_ = false;
  std::optional<std::string> deleteError_;
  std::optional<std::string> phraseError_;
  std::optional<std::string> backupError_;
  std::string phraseText_;
  std::optional<crypto::SecretBytes> acceptedPhrase_;
  std::optional<std::string> acceptedKey_;
  bool acceptedTyped_ = false;
  std::optional<std::string> backupPath_;
  std::optional<std::string> backupFileName_;
  std::optional<app::OpenedBackup> opened_;
  std::optional<OpenedBackupFacts> facts_;
  int choices_ = 0;
  bool askingPassword_ = false;
  std::unique_ptr<WalletPasswordForm> passwordForm_;
  std::uint64_t passwordFormListener_ = 0;
  // The choice held while the password step shows.
  std::optional<app::FirstRunChoice> pendingChoice_;
  std::uint64_t fieldRevision_ = 0;
  // Grows with every clearBackup, so an opening that a newer choice
  // overtook drops what it opened.
  std::uint64_t backupGeneration_ = 0;
  ListenerList listeners_;
};

// The phrase as checked and handed over: trimmed, lower case, every run of
// white space one space. Works in wiped memory.
crypto::SecretBytes normalisePhrase(std::string_view typed);
// Its number of words: 0 for an empty text, else the space-separated parts.
std::size_t phraseWordCount(std::string_view normalised);

}  // namespace qm::ui
