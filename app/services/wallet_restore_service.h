#pragma once

// `WalletRestoreService`: opens a backup file for review and restore, and
// restores from an opened backup.
//
// Opening reads the whole file, unseals it with the identity phrase when it
// is sealed (backup_cipher.h; a plain zip, the older form, is taken as it is
// and trusted no more), and unpacks the archive into a fresh private folder
// (0700) "restore_<microseconds>" under the temporary folder, all of it on a
// worker thread of its own so the caller's loop goes on meanwhile:
//   - an entry whose path cannot be made inside the folder (an absolute
//     name, a step up "..", a link, a file where another entry needs a
//     folder or the reverse, a name too long for the file system) makes the
//     backup damaged; the message names the entry, never a path here;
//   - each entry is inflated in chunks and refused past `maxEntryBytes`, and
//     the archive past `maxTotalBytes` in all, so a crafted archive fills
//     neither the disk nor the memory;
//   - "recovery/wallets.json" (the wallets' secret keys) stays in wiped
//     memory and is never written;
//   - when unpacking or validation fails the folder is removed.
// The manifest and the required collection files are then checked, in a
// fixed order, each failure a RestoreValidationException with its code.
//
// An opened backup holds a lock on its folder until it is closed. A service
// made over a temporary folder removes the "restore_…" folders there that
// no one holds: those of a process that ended with a backup open.
//
// `OpenedBackup::close` removes the folder and drops the secret keys; the
// one who opened a backup closes it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/app_error.h"
#include "app/services/device_wallet_secrets.h"
#include "app/services/restore_report.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/value/value.h"

namespace qm::db {
class Database;
}

namespace qm::host {
class Preferences;
class SecureStorage;
}  // namespace qm::host

namespace qm::app {

// A backup that opened but is not one this program can restore: a message,
// a code (backupNotOlvane, backupDamaged, backupIncomplete) and no arguments.
class RestoreValidationException : public CodedException {
 public:
  RestoreValidationException(std::string message, ErrorCode code) : CodedException(std::move(message), code) {}
};

// A wallet the backup carries keys for.
struct BackupWallet {
  std::string name;
  std::string walletId;
  bool operator==(const BackupWallet&) const = default;
};

// The same, with its secret keys by name ("mnemonic", "xpriv", ...), in the
// order of the backup's "secrets" map.
struct BackupWalletKeys {
  std::string name;
  DeviceWalletSecrets::Map secrets;
  std::string walletId;
};

// Which of the backup's wallets that are not on this device a restore
// brings back. A new choice brings back every one of them.
struct RestoreChoice {
  // The ids of the wallets the review named as missing when the person
  // chose the restore (missingBackupWallets): only they are brought back,
  // so that a wallet deleted after the choice stays deleted.
  std::optional<std::set<std::string>> named;
  // The choice kept no names (a restore staged by an earlier build, or
  // without a review): a wallet whose deletion is under way may have been
  // deleted after it, and is left as it is.
  bool namesNotKept = false;
  bool operator==(const RestoreChoice&) const = default;
};

// A profile of the backup as the restore screen previews it.
struct BackupProfile {
  std::optional<std::string> displayName;
  std::optional<Bytes> picture;
  bool operator==(const BackupProfile&) const = default;
};

// A backup unsealed and unpacked. Copies share one state: closing any copy
// drops the secret keys for all of them.
class OpenedBackup {
 public:
  // The name of the recovery wallets entry, never written to the folder.
  static constexpr std::string_view kRecoveryWalletsEntry = "recovery/wallets.json";

  OpenedBackup(std::filesystem::path folder, Value manifest, bool sealed,
               std::optional<crypto::SecretBytes> recoveryWallets);

  const std::filesystem::path& folder() const;
  // The decoded "manifest.json", a map.
  const Value& manifest() const;
  // False for a plain zip backup, the older form.
  bool sealed() const;
  // A copy of the recovery wallets entry; none when the archive had none
  // and after close.
  std::optional<crypto::SecretBytes> recoveryWallets() const;

  // Removes the folder with its contents (nothing when it is gone already)
  // and drops the secret keys. Closing twice does nothing more.
  Future<void> close();

  // The manifest's "network", or none when absent or not a text.
  std::optional<std::string> network() const;
  // One per element of the recovery wallets entry, in its order; empty
  // without the entry. An element without the texts "walletId" and "name"
  // (and, for walletsWithKeys, the text map "secrets") fails the call.
  std::vector<BackupWallet> wallets() const;
  std::vector<BackupWalletKeys> walletsWithKeys() const;
  // Names of the wallets the backup's "wallet_metadata" lists but cannot be
  // restored for want of keys ("Wallet" for a row without a name). A row
  // marked deleted is not listed, nor, when the recovery wallets entry
  // exists, a row whose wallet the entry does not name: the backup leaves
  // deleted wallets out of that entry, while their rows carry no mark.
  std::vector<std::string> walletsWithoutKeys() const;
  // The counts shown before a restore: "collections" of the manifest for
  // "payments_received" and "contacts", "recovery" → "entries" for the
  // ledger; 0 when absent.
  std::int64_t payments() const;
  std::int64_t contacts() const;
  std::int64_t ledgerEntries() const;
  // "walletId" of "recovery/brc100.json", or none.
  std::optional<std::string> brc100WalletId() const;
  // The display name and picture ("avatarData", Base64) of the first
  // "user_profiles" row with that public key, or none.
  std::optional<BackupProfile> profileOf(std::string_view publicKey) const;

  // The decoded JSON of an unpacked entry by its archive name
  // ("contacts.json", "recovery/ledger.json"), read anew on every call; none
  // when the file is missing. A name that leaves the folder reads nothing.
  // Decoding failures pass on.
  std::optional<Value> readEntry(std::string_view name) const;

 private:
  friend class WalletRestoreService;
  struct State;
  std::shared_ptr<State> state_;
};

class WalletRestoreService {
 public:
  // Generous: a wallet with a hundred thousand transactions stays far below.
  static constexpr std::uint64_t kDefaultMaxEntryBytes = std::uint64_t{1} << 30;
  static constexpr std::uint64_t kDefaultMaxTotalBytes = std::uint64_t{4} << 30;

  struct Options {
    // The open databases; each throws its not-initialized error when none is
    // open (the wallet database is the current network's).
    std::function<std::shared_ptr<db::Database>()> walletDb;
    std::function<std::shared_ptr<db::Database>()> identityDb;
    std::function<std::shared_ptr<db::Database>()> configDb;
    host::SecureStorage* keychain = nullptr;
    host::Preferences* preferences = nullptr;
    // Backups are unpacked below this folder.
    std::filesystem::path temporaryFolder;
    std::uint64_t maxEntryBytes = kDefaultMaxEntryBytes;
    std::uint64_t maxTotalBytes = kDefaultMaxTotalBytes;
  };

  // Removes the folders named "restore_" and digits directly under the
  // temporary folder that no opened backup holds (the leftovers of a
  // process that ended with a backup open); links of such names, and
  // whatever the folders' links point to, are left alone.
  explicit WalletRestoreService(Options options);

  const Options& options() const { return options_; }

  // Opens the backup at `path`; `phrase` unseals a sealed file and is not
  // used for a plain zip. Fails with the file-system failure when the file
  // cannot be read, BackupLockedException when the sealed layer refuses,
  // FormatError when a plain file is no zip archive, RestoreValidationException
  // for the manifest and the required files, and RestoreValidationException
  // (backupDamaged) for an entry over the size limits. The chosen file is
  // never changed; after a failure nothing of the attempt is left on disk.
  // An entry whose path cannot be made inside the folder is refused as
  // RestoreValidationException (backupDamaged) naming the entry; other
  // file-system failures of the unpacking are FileSystemException naming no
  // path of the temporary folder.
  Future<OpenedBackup> open(std::filesystem::path path, crypto::SecretBytes phrase);

  // The backup's wallets, in its order, whose ids are not among this
  // device's wallets here (walletsHere: by their rows or by their journal)
  // and not being deleted (WalletQueryService::leftOut), but those whose
  // removal this build does not know, which a restore leaves as they are
  // (WalletQueryService::leftOutForLaterBuild). Fails with the wallet
  // database's not-initialized error when none is open, and with a
  // CodedException of the lists' hold while the keychain fails the read of
  // the wallet deletions under way (WalletQueryService::listsHeld).
  Future<std::vector<BackupWallet>> missingBackupWallets(OpenedBackup backup);
  // Their names.
  Future<std::vector<std::string>> missingWallets(OpenedBackup backup);

  // ---- restoring (wallet_restore_apply.cc) ----

  // Writes the backup's wallets that this device lacks into the open wallet
  // database of `network`, their secrets into the keychain, and the
  // identity's BRC-100 wallet designation unless one is stored; `identity`
  // is the identity key (hex). A wallet is here when its id is among
  // walletsHere (a row not marked deleted, or its journal stream not ended
  // by its deletion) while no deletion of it is under way, or when its
  // wallet key (the extended private key, stored or made from the phrase,
  // else the WIF key) equals that of a wallet so here. A wallet here keeps
  // its journal, snapshots and rows (a read model behind its journal is
  // rebuilt from it); one whose keys are not here gets its keys. Only when
  // no wallet is here, and none is left for a later build, is the wallet
  // database emptied before the backup's wallets are written; otherwise a
  // restore removes only what a restored wallet replaces. A wallet whose
  // deletion is under way in the keychain's record is not here: its journal
  // stream and rows give way to the backup's, so it comes back live, and its
  // deletion ends once its rows are written; one whose removal this build
  // does not know, or that a single entry written outside a list names, is
  // left as it is. What of the record does not read keeps out only what it
  // names and is kept byte for byte; a record the keychain does not read
  // fails the restore before anything is written (keychainLocked,
  // keychainUnreadable). `choice` says which of the wallets not here come
  // back (RestoreChoice). A wallet's secrets are written before any of its
  // rows. Wallets whose id is no wallet id of ours (a UUID) are refused,
  // with nothing written for them. Another network: the report carries
  // `backupOtherNetwork` and nothing is written. Runs only while no wallet
  // worker has the database open (at start-up).
  // Each wallet's journal events, snapshots and rows are written in one
  // write transaction: a wallet one of whose rows does not read (or does not
  // write) is left out whole, its keys taken back, and named with the row in
  // `walletsFailed` (the first also in `error`, backupDamaged); the others
  // are restored, and a later restore of the mended backup restores it.
  // Fails at once with the wallet database's not-initialized error; a
  // keychain write that fails, or a row shared between wallets (proofs,
  // ancestors) that does not read, ends it with that failure before any
  // wallet's rows are written.
  Future<RestoreReport> restoreWallets(OpenedBackup backup, std::string identity, std::string network,
                                       RestoreChoice choice = {});
  // Writes the identity's own data into the open identity database:
  // profiles (a stored one only has its blanks filled), contacts, received
  // payments, the block list, recovery-ledger entries, payment anchors and
  // the rows of payments sent; rows whose key is stored are left out. Fills
  // `into` when given and returns it. Fails at once with the identity
  // database's not-initialized error, and with the reader's failure on a
  // row that does not read (what was written before stays).
  Future<RestoreReport> restoreIdentityData(OpenedBackup backup, std::optional<RestoreReport> into = std::nullopt);

 private:
  Options options_;
};

}  // namespace qm::app
