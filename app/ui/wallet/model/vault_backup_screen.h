#pragma once

// `WalletBackupScreen`: the back-up page without widgets. It makes a backup
// of the active identity's whole vault through its own backup service,
// shows the progress, lists the backups kept inside the program, deletes
// one on request, saves a copy where the user picks in the save panel, and
// remembers per identity when a copy was last saved off the device.
//
// A new backup asks for device authentication first ("Make a backup") and
// then needs an active identity with a phrase; once made, its save panel
// opens by itself.
//
// The file opens only with the identity's phrase, so the page says which
// phrase that is and offers to show it (the identity export), with whether
// the phrase was marked written down. Before a backup of an identity whose
// phrase was never marked written down, the back-up button leads to the
// export first: the backup goes on once the export closes with the phrase
// marked written down, and is not made otherwise (the message line says
// why). The message line (in the error colour) is cleared only
// when a new backup starts: a later listing or save leaves it in place.
// The notice that the newest backup is only inside the program shows while
// no backup runs and the newest listed backup is strictly later than the
// saved-off-device time (or no such time is known).
//
// Saving and deleting stay possible while a backup runs. Commands check
// their lifetime after every wait: nothing changes and nothing is shown
// once the page has gone. Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/peer_network_state.h"
#include "app/services/wallet_backup_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"

namespace qm::host {
class Preferences;
}

namespace qm::app {
class IdentityAccount;
}

namespace qm::ui {

class FilePanels;
class GuidedTour;

// The delete confirmation's texts; the answer is true for delete.
struct BackupDeleteQuestion {
  std::string title;
  std::string body;
  std::string cancel;
  std::string confirm;
  // The same question written in the language now in use, so an open
  // dialog follows a change of language; unset, its texts stay.
  std::function<BackupDeleteQuestion()> again = nullptr;
};

// One kept backup as its tile shows it.
struct BackupTile {
  app::BackupInfo backup;
  // Sealed (closed lock) or the older unsealed form (open lock).
  bool sealed = true;
  // The backup's age: "Today 09:05", "Yesterday …", "3 days ago" or a date.
  std::string title;
  // The size, or the size with the old-format words.
  std::string subtitle;
};

// The age of a backup as of `now`.
std::string backupAgeText(const l10n::Formats& formats, const app::BackupInfo& backup, DateTime now);
// Whether the file name ends in the sealed suffix.
bool isSealedBackup(const app::BackupInfo& backup);

class WalletBackupScreen : public app::StateListeners {
 public:
  static constexpr Duration kSnackDuration = Duration::seconds(3);

  struct Deps {
    // The page's own backup service.
    std::shared_ptr<app::WalletBackupService> backups;
    // Where the saved-off-device time is kept; must outlive any save that
    // runs on after the page went.
    host::Preferences* preferences = nullptr;
    // The active identity read at each use, or null.
    std::function<std::shared_ptr<const app::IdentityAccount>()> identity;
    // The wallet facade's network name; none when there is no facade.
    std::function<std::optional<std::string>()> network;
    // Device authentication with a reason text (the app lock's confirm).
    std::function<Future<bool>(std::string reason)> confirm;
    // The save panel; must outlive the page.
    FilePanels* files = nullptr;
    // Asks whether to delete a backup.
    std::function<Future<bool>(BackupDeleteQuestion)> confirmDelete;
    // Copies a backup file to the chosen place; copyBackupFileOffLoop when
    // unset.
    std::function<Future<void>(std::string from, std::string to)> copyFile;
    // Deletes a kept backup; the service's deleteBackup when unset.
    std::function<void(const std::string& path)> deleteFile;
    SnackHandle snacks;
    std::function<l10n::Formats()> formats;
    // The tour told after a copy was saved; none: the process's tour.
    GuidedTour* tour = nullptr;
    // When the identity of a public key was marked written down (the
    // phrase-saved store); throws as the store does. Unset: the page does
    // not lead to the export first.
    std::function<std::optional<DateTime>(const std::string& identityKey)> phraseWrittenDownAt;
    // Opens the identity export of the active identity; completes when it
    // closes.
    std::function<Future<void>()> showIdentityPhrase;
    // Every listed wallet (the wallet query's list): those none of whose
    // keys is on this device are in no backup, and the page's sentences
    // name them. Unset: none is known to be left out.
    std::function<Future<std::vector<app::WalletInfo>>()> wallets;
  };

  WalletBackupScreen(Deps deps, LifeRef life);
  WalletBackupScreen(const WalletBackupScreen&) = delete;
  WalletBackupScreen& operator=(const WalletBackupScreen&) = delete;

  // ---- state ----
  // None until the first listing has finished.
  const std::optional<std::vector<app::BackupInfo>>& backups() const { return backups_; }
  const std::optional<DateTime>& savedOffDeviceAt() const { return savedOffDeviceAt_; }
  bool busy() const { return busy_; }
  const std::optional<app::BackupStep>& step() const { return step_; }
  double progress() const { return progress_; }
  const std::optional<std::string>& message() const { return message_; }
  // When the active identity's phrase was marked written down, as last read.
  const std::optional<DateTime>& phraseWrittenDownAt() const { return phraseWrittenDownAt_; }
  // Whether a backup now would first lead to the export: an identity with
  // a phrase whose written-down time is known to be missing.
  bool leadsToPhraseFirst() const;
  // Whether the card that says which phrase opens the file shows: an active
  // identity with a phrase.
  bool showsPhraseCard() const;

  // The newest backup when it is strictly later than the saved-off-device
  // time (or no time is known); none while nothing is listed.
  std::optional<app::BackupInfo> newestUnsaved() const;
  // The active identity's public key, or none.
  std::optional<std::string> identityKey() const;

  // ---- texts ----
  // What a backup brings back of the wallets, and the warning of what the
  // file holds: "every wallet…" and "…the keys to all your wallets…", or,
  // while some listed wallets have none of their keys here (a backup leaves
  // them out), the same but for those, by name. As the last read of the
  // wallets found them; one that failed changes nothing.
  std::string pointWalletsText() const;
  std::string warningText() const;
  // "No copy has been saved …" or "Last copy saved outside the app: …".
  std::string savedLine() const;
  // Whether the notice that the newest backup is only inside is shown.
  bool showsNotice() const { return !busy_ && newestUnsaved().has_value(); }
  // The current step's text; empty before the first step.
  std::string stepText() const;
  // Under the phrase card's body: "You said you wrote it down on …", or
  // that it was never confirmed.
  std::string phraseLine() const;
  // The tiles of the listed backups, in the listed order.
  std::vector<BackupTile> tiles(DateTime now) const;

  // ---- commands ----
  // Lists the backups, reads the saved time and the wallets without their
  // keys here.
  Future<void> load();
  // The back-up button. The press passes the tour's mark on it, also when
  // the backup goes on after the identity export it led to first (the
  // tour's step for the button came while the export was open).
  Future<void> backUp();
  // Saves a copy of `backup` where the user picks.
  Future<void> saveOffDevice(app::BackupInfo backup);
  // Deletes `backup` after the confirmation.
  Future<void> deleteBackup(app::BackupInfo backup);
  // The phrase card's button: the identity export, then the written-down
  // time read again.
  Future<void> showIdentityPhrase();

 // The formats of the language shown now.
  l10n::Formats formats() const;
  // The tour that the page's callout follows and that its button passes.
  GuidedTour& tour() const;

 private:
  void changed() { notifyListeners(); }
  // Reads the written-down time of the active identity into the state; a
  // store that cannot be read leaves it unknown (logged), which leads to no
  // export.
  void readPhraseTime();
  // Reads which listed wallets have none of their keys here; a read that
  // fails leaves them as they were (logged).
  Future<void> readWalletsWithoutKeys();

  Deps deps_;
  LifeRef life_;
  std::optional<std::vector<app::BackupInfo>> backups_;
  std::optional<DateTime> savedOffDeviceAt_;
  bool busy_ = false;
  std::optional<app::BackupStep> step_;
  double progress_ = 0;
  std::optional<std::string> message_;
  std::optional<DateTime> phraseWrittenDownAt_;
  // The names of the listed wallets without their keys here, as last read.
  std::vector<std::string> withoutKeys_;
  // The time was read and is absent: a backup leads to the export first.
  bool phraseMissing_ = false;
  // The back-up button's export is open: a second press waits for it.
  bool showingPhrase_ = false;
};

}  // namespace qm::ui
