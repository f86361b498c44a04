#pragma once

// `WalletRestoreScreen`: the restore page without widgets. The user picks a
// backup file; the page opens it through its own restore service with the
// active identity's phrase (the older unsealed form opens without it),
// shows what it holds and what a restore will do with its wallets, and
// restores. The identity's own records are added now; wallets this device
// lacks are staged for the next start, for the active identity, when the
// backup is of this program's network (or names none): those the review
// named, and no other (a wallet deleted after the choice stays deleted).
//
// Stages: pick → opening → review (back to pick on a failure) → restoring →
// done (back to review on a failure); choosing another file leads from the
// review through opening again. The opened backup holds an extracted copy in
// a private temporary folder: it is closed when another file is picked, when
// an opening fails, and when the page goes (`dispose`, without waiting).
//
// Commands check their lifetime after every wait. Use on the user-interface
// loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/peer_network_state.h"
#include "app/services/restore_report.h"
#include "app/services/wallet_restore_service.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"

namespace qm::app {
class IdentityAccount;
}

namespace qm::ui {

class FilePanels;

enum class RestoreStage { pick, opening, review, restoring, done };

// One row of the review's card: a label and its value.
struct RestoreFact {
  std::string label;
  std::string value;
};

// Everything the review shows of the opened backup.
struct RestoreReviewTexts {
  // "Made …" with the backup's date and time.
  std::string made;
  // Only for the older unsealed form.
  std::optional<std::string> oldFormat;
  // Wallets, payments, payment keys, contacts.
  std::vector<RestoreFact> facts;
  // The wallets without a key here; none when every wallet has one.
  std::optional<std::string> noKeysFor;
  // What the restore does with the wallets.
  std::string outcome;
};

class WalletRestoreScreen : public app::StateListeners {
 public:
  struct Deps {
    // The page's own restore service.
    std::shared_ptr<app::WalletRestoreService> restore;
    // The active identity read at each use, or null.
    std::function<std::shared_ptr<const app::IdentityAccount>()> identity;
    // The wallet facade's network name; none when there is no facade.
    std::function<std::optional<std::string>()> network;
    // The open panel; must outlive the page.
    FilePanels* files = nullptr;
    // Reloads the block list, so restored entries count at once.
    std::function<Future<void>()> reloadBlockList;
    // Hides the get-started card.
    std::function<Future<void>()> hideGetStarted;
    // Stages the backup file for the next start, for an identity key, with
    // the ids of the wallets the review named as missing (only they come
    // back then).
    std::function<Future<void>(std::string path, std::string identityKey, std::vector<std::string> walletIds)> stage;
    std::function<l10n::Formats()> formats;
  };

  WalletRestoreScreen(Deps deps, LifeRef life);
  // Closes an opened backup without waiting.
  ~WalletRestoreScreen();
  WalletRestoreScreen(const WalletRestoreScreen&) = delete;
  WalletRestoreScreen& operator=(const WalletRestoreScreen&) = delete;

  // ---- state ----
  RestoreStage stage() const { return stage_; }
  const std::optional<std::string>& path() const { return path_; }
  const std::optional<app::OpenedBackup>& backup() const { return backup_; }
  const std::vector<std::string>& missingWallets() const { return missing_; }
  bool sameNetwork() const { return sameNetwork_; }
  const std::optional<app::RestoreReport>& report() const { return report_; }
  bool waitsForNextStart() const { return waitsForNextStart_; }
  const std::optional<std::string>& message() const { return message_; }

  // ---- texts ----
  // The review's texts; requires an opened backup.
  RestoreReviewTexts reviewTexts() const;
  // The done view's report sentence; requires a report.
  std::string doneText() const;

  // ---- commands ----
  // The choose-a-file and choose-another buttons.
  Future<void> pick();
  // The restore button.
  Future<void> restore();
  // Closes the opened backup now (the page is leaving).
  void dispose();

  // The formats of the language shown now.
  l10n::Formats formats() const { return deps_.formats(); }

 private:
  void fail(RestoreStage stage, std::string message);
  void changed() { notifyListeners(); }

  Deps deps_;
  LifeRef life_;
  RestoreStage stage_ = RestoreStage::pick;
  std::optional<std::string> path_;
  std::optional<app::OpenedBackup> backup_;
  std::vector<std::string> missing_;
  // Their ids, for the restore staged.
  std::vector<std::string> missingIds_;
  bool sameNetwork_ = false;
  std::optional<app::RestoreReport> report_;
  bool waitsForNextStart_ = false;
  std::optional<std::string> message_;
  // What the review shows, read from the backup's files once when it opened.
  struct Facts {
    std::optional<DateTime> made;
    bool sealed = true;
    std::optional<std::string> network;
    std::vector<std::string> wallets;
    std::vector<std::string> withoutKeys;
    std::int64_t payments = 0;
    std::int64_t ledgerEntries = 0;
    std::int64_t contacts = 0;
  };
  std::optional<Facts> facts_;
};

}  // namespace qm::ui
