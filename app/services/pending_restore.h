#pragma once

// `PendingRestore`: a restore that brings wallets, staged for the next start.
//
// The wallet worker keeps the wallet database open while the application
// runs, so a restore that writes wallets waits for the start-up: `stage`
// copies the chosen backup file (sealed or not) to
// "pending_restore.olvanebackup" in the application support folder and
// remembers the identity it belongs to in the preference
// "pending_restore_identity"; the next start, once the configuration, wallet
// and identity databases are open and before the wallet service starts,
// calls `applyIfAny`. A restore is staged exactly when the preference holds
// a text.
//
// The wallets the review named as missing when the person chose the
// restore are kept beside it, in the preference "pending_restore_wallets"
// (a list of their ids, written before the identity): only they come
// back, so that a wallet deleted after the choice stays deleted. A restore
// staged without them (by an earlier build, or without a review) leaves a
// wallet whose deletion is under way as it is (RestoreChoice).
//
// A staged restore is attempted once: success or failure, `applyIfAny`
// removes it at the end, and a failure comes back as a report with the
// error `restoreFailed`. A process that ends during the attempt leaves it
// staged, and the next start attempts it again. A restore staged for
// another identity than the one starting stays staged, untouched.
//
// The staged file is written beside its place and renamed into it, private
// to the user (0600): it may be a plain backup holding wallet keys, and a
// failed copy never leaves half a file under the staged name.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/services/restore_report.h"
#include "app/services/wallet_restore_service.h"
#include "platform/async/future.h"
#include "platform/crypto/secret.h"

namespace qm::host {
class Preferences;
}

namespace qm::app {

class PendingRestore {
 public:
  static constexpr const char* kFileName = "pending_restore.olvanebackup";
  static constexpr const char* kIdentityPreference = "pending_restore_identity";
  static constexpr const char* kWalletsPreference = "pending_restore_wallets";

  struct Options {
    // The application support folder (host::Folders::applicationSupport).
    std::filesystem::path supportFolder;
    // The preference "pending_restore_identity" lives here.
    host::Preferences* preferences = nullptr;
    // What opening and restoring the staged file use.
    WalletRestoreService::Options restore;
  };

  explicit PendingRestore(Options options);

  // Copies the file at `path` over the staged file (creating the folder
  // with its parents), then stores the ids of the wallets the review named
  // (`wallets`; none: the preference is removed) and `identity` (the
  // identity key, hex) in the preferences. A failed copy passes its failure
  // on and leaves the preferences and any file staged before untouched.
  Future<void> stage(std::filesystem::path path, std::string identity,
                     std::optional<std::vector<std::string>> wallets = std::nullopt);

  // True when the preference holds a text, whichever identity it names.
  bool isStaged() const;

  // Applies the restore staged for `identity`, if any: none, with nothing
  // changed, when nothing is staged or it is staged for another identity.
  // Otherwise opens the staged file with `phrase`, restores the wallets on
  // `network` (those the review named, when kept; a preference of another
  // type is taken for none kept) and then the identity
  // data (also after the other-network
  // error), prints "✅ Restored from backup: ..." and completes with the
  // report. Any failure of opening or restoring is printed ("❌ Staged
  // restore failed: " + the failure) and gives a report holding only the
  // error `restoreFailed` with the detail "The restore failed: " + the
  // failure. In every case the opened backup is closed and the staged
  // restore removed last; a failure of that clean-up passes on.
  Future<std::optional<RestoreReport>> applyIfAny(crypto::SecretBytes phrase, std::string identity,
                                                  std::string network);

  // Removes the identity preference, then the staged file when there is
  // one, then the wallets the review named.
  Future<void> cancel();

  // For the destruction of an identity: cancels the restore staged for
  // `identity`; one staged for another identity stays.
  Future<void> cancelFor(std::string identity);

  // The report of the staged restore that `applyIfAny` applied (or that
  // failed) through this object; none before.
  const std::optional<RestoreReport>& lastReport() const { return lastReport_; }

  // The staged file's path.
  std::filesystem::path file() const;

 private:
  Options options_;
  std::optional<RestoreReport> lastReport_;
};

}  // namespace qm::app
