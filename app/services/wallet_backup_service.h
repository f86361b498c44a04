#pragma once

// `WalletBackupService`: makes the encrypted backup files of the active
// identity, lists them, keeps the newest five, deletes one on request, and
// remembers when the user last saved a backup off the device.
//
// A backup is the identity's and the active network's records, exported a
// page of 200 rows at a time into a private staging folder (0700) under the
// temporary folder, plus a "recovery" folder with the recovery ledger, the
// BRC-100 designation, the payment anchors and the sends; the wallets' secret
// keys are gathered in wiped memory and go only into the archive, never into
// a file; a wallet the lists leave out (one whose deletion is under way:
// WalletQueryService::listsWallet), and one none of whose keys is on this
// device, is not among them, so no restore brings it back. While the lists
// are held (the keychain fails the read of the deletions under way, so any
// wallet may be one being deleted) the backup fails as the lists do, with
// the hold's code. The archive is zipped in memory, sealed under the identity phrase
// (backup_cipher.h) and written to "backups" in the documents folder as
// "quillmoor_backup_" + local time stamp + ".olvanebackup". The staging
// folder is removed whether the backup succeeds or fails.
//
// One backup runs at a time in the process: a second `createBackup` waits for
// the first, and one started in the same second as an earlier backup gets
// the name with "_2" (then "_3" ...) before the suffix, so no backup
// overwrites another. The sealed file is written beside its final name and
// renamed once flushed, so a backup file is never seen half-written.
//
// Phrases and keys never reach a progress step, a console line or an error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/secret.h"
#include "platform/log/datetime.h"
#include "wallet/model/enum.h"

namespace qm::db {
class Database;
}

namespace qm::host {
class Preferences;
class SecureStorage;
}  // namespace qm::host

namespace qm::app {

// The progress steps of a backup, in order.
QM_ENUM(BackupStep, starting, exporting, addingKeys, manifest, compressing, locking, cleaningUp, done)

// Which text the backup list shows for a backup's time: "today at" or
// "yesterday at" with the time of day, "N days ago", or the date.
QM_ENUM(BackupDayText, todayAt, yesterdayAt, daysAgo, date)

struct BackupRelativeTime {
  BackupDayText text = BackupDayText::todayAt;
  // Whole days between the time and now, rounded toward zero.
  std::int64_t days = 0;
  bool operator==(const BackupRelativeTime&) const = default;
};

// One backup file.
struct BackupInfo {
  std::string path;
  DateTime timestamp;
  std::int64_t size = 0;

  // 0 whole days: today (the last 24 hours, whatever the calendar says);
  // 1: yesterday; more than 6: the date; any other number: that many days
  // ago.
  BackupRelativeTime relativeTime(DateTime now) const;
};

class WalletBackupService {
 public:
  static constexpr std::string_view kFilePrefix = "quillmoor_backup_";
  static constexpr std::string_view kSealedSuffix = ".olvanebackup";
  static constexpr std::string_view kZipSuffix = ".zip";
  static constexpr std::string_view kSavedOffDevicePrefix = "backup_saved_off_device_at_";
  static constexpr std::int64_t kPageSize = 200;
  static constexpr std::size_t kKeptBackups = 5;

  struct Options {
    // The open wallet database of the network and the open identity
    // database; each throws its not-initialized error when none is open.
    std::function<std::shared_ptr<db::Database>()> walletDb;
    std::function<std::shared_ptr<db::Database>()> identityDb;
    // The keychain the wallets' keys are read from.
    host::SecureStorage* keychain = nullptr;
    // The BRC-100 designation is read here.
    host::Preferences* preferences = nullptr;
    std::filesystem::path documentsFolder;
    std::filesystem::path temporaryFolder;
  };

  using ProgressCallback = std::function<void(BackupStep step, double fraction)>;

  explicit WalletBackupService(Options options);

  // Makes a backup and completes with its full path. The phrase seals it;
  // the identity key (lower-case hex Ed25519 public key) names the BRC-100
  // designation and its anchor context; `network` is the wallet network the
  // backup is made for. Every failure is printed ("❌ Backup failed: " + the
  // error) and passed on unchanged, after the staging folder was removed; a
  // failure before the file is written leaves no new file, one after it
  // (rotating, the last steps) leaves the complete new file in place.
  Future<std::string> createBackup(crypto::SecretBytes phrase, std::string identityKey,
                                   std::optional<std::string> network, ProgressCallback onProgress);

  // Every plain file directly in the backups folder whose name ends in
  // ".olvanebackup" or ".zip", newest first, dated by the time stamp in its
  // name, else by its modification time.
  std::vector<BackupInfo> listBackups() const;
  // Deletes the file when one exists at the path ("✅ Deleted backup: " +
  // its name); anything else does nothing and prints nothing.
  void deleteBackup(const std::string& path) const;
  // "backups" in the documents folder, created (0700, with its parents) when
  // missing.
  std::filesystem::path getBackupDirectory() const;

  // The names of the wallets the last backup holds without keys (none of
  // "mnemonic", "xpriv", "wif", "importMnemonic": a watch-only wallet's
  // public key alone); replaced by each backup once its recovery files are
  // written.
  static std::vector<std::string> lastWalletsWithoutKeys();
  // The names of the wallets the last backup left out because none of
  // their keys is on this device (DeviceWalletSecrets::keysOnDevice);
  // replaced as lastWalletsWithoutKeys is.
  static std::vector<std::string> lastWalletsLeftOutWithoutKeys();

  // "backup_saved_off_device_at_" + the identity key.
  static std::string savedOffDeviceKey(std::string_view identityKey);
  // The stored time, or none when absent or unreadable.
  static std::optional<DateTime> savedOffDeviceAt(const host::Preferences& preferences,
                                                  std::string_view identityKey);
  // Stores the time unless an equal or later one is stored: the mark never
  // goes back.
  static Future<void> markSavedOffDevice(host::Preferences& preferences, std::string identityKey, DateTime time);

  // The local time stamp of a backup name: 2025-03-07_09-05-01.
  static std::string timestampText(const DateTime& localTime);
  // The first time stamp in a file name, read as a local time (parts out of
  // range roll over), or none.
  static std::optional<DateTime> timestampFromName(std::string_view fileName);

 private:
  // Static, over a copy of the options: a backup outlives the service
  // object that started it (a screen may drop its service at once).
  static Future<std::string> runBackup(Options options, crypto::SecretBytes phrase, std::string identityKey,
                                       std::optional<std::string> network, ProgressCallback onProgress);
  // The five newest stay; older files are deleted, each with a line.
  void rotate() const;

  Options options_;
};

}  // namespace qm::app
