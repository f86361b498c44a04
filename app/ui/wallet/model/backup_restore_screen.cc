/*
 * Runs the restore page as two coroutines around one stage value. pick() asks for a file, opens it
 * through the restore service and gathers the results in locals; it writes them to the members
 * read by reviewTexts() once everything has succeeded. restore() copies those members, adds the
 * identity's records, calls the ports and leaves the report that doneText() turns into text. The
 * page may be destroyed during a wait, so both test the lifetime before touching a member again.
 * Failures go through fail(), which moves the stage back and sets the message.
 */
#include "app/ui/wallet/model/backup_restore_screen.h"

#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/texts/wallet_setup_text.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/services/identity_account.h"
#include "app/ui/core/file_panels.h"
#include "app/ui/widgets/model/backup_file_filter.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/log/datetime.h"

namespace qm::ui {

namespace {

// Stands in for a wallet whose name in the backup is empty, so the review's list has no blank
// item.
const std::string kRestoreNamelessWallet = "Wallet";

// Closes an opened backup in the background: nobody waits for the folder to
// go, and a failure to remove it leaves a folder the next restore service
// clears.
void closeRestoreBackupLater(app::OpenedBackup backup) {
  Future<void> closing = backup.close();
  // The empty handler receives the finished future and drops it, success or failure alike.
  closing.onComplete([](const Future<void>&) {});
}

}  // namespace

WalletRestoreScreen::WalletRestoreScreen(Deps deps, LifeRef life) : deps_(std::move(deps)), life_(std::move(life)) {}

WalletRestoreScreen::~WalletRestoreScreen() { dispose(); }

// May run more than once: the exchange empties backup_ before the closing starts, so the
// destructor finds nothing left after an explicit call.
void WalletRestoreScreen::dispose() {
  if (backup_) closeRestoreBackupLater(*std::exchange(backup_, std::nullopt));
}

// Sets stage and message before the one notification, so a listener does not see the new stage
// with the old message.
void WalletRestoreScreen::fail(RestoreStage stage, std::string message) {
  stage_ = stage;
  message_ = std::move(message);
  changed();
}

Future<void> WalletRestoreScreen::pick() {
  if (stage_ == RestoreStage::opening || stage_ == RestoreStage::restoring) co_return;
  // Copied into the coroutine's frame, because life_ itself is gone once the page is destroyed.
  const LifeRef life = life_;
  // 1. One file.
  const l10n::Catalogue words = formats().words();
  const std::string title = l10n::AppLocalizations(words).walletRestorePickDialogTitle();
  Future<std::optional<std::string>> asking = deps_.files->openFile(title, {backupFileFilter(words, true)});
  const std::optional<std::string> chosen = co_await asking;
  // A cancelled panel leaves the stage, the message and a backup already under review as they
  // were.
  if (!chosen || chosen->empty()) co_return;
  // 2. The phrase that opens it.
  if (!life.alive()) co_return;
  // Tested again because the stage does not change while the panel is open: another pick or a
  // restore may have begun meanwhile, and this answer is then dropped.
  if (stage_ == RestoreStage::opening || stage_ == RestoreStage::restoring) co_return;
  std::shared_ptr<const app::IdentityAccount> identity = deps_.identity ? deps_.identity() : nullptr;
  if (!identity || identity->seedWords().empty()) co_return;
  // 3. Opening.
  stage_ = RestoreStage::opening;
  message_.reset();
  changed();
  // Declared outside the try so that the handler can close a backup that opened before a later
  // step failed.
  std::optional<app::OpenedBackup> opened;
  std::optional<Facts> facts;
  std::vector<app::BackupWallet> missing;
  bool same = false;
  // This copy keeps the service alive if the page goes during the opening.
  const std::shared_ptr<app::WalletRestoreService> service = deps_.restore;
  try {
    // 4. The backup opened before goes first, whatever happens next.
    if (backup_) {
      // Emptied before the wait, so a dispose() that runs meanwhile does not close the same backup
      // a second time.
      app::OpenedBackup earlier = *std::exchange(backup_, std::nullopt);
      facts_.reset();
      Future<void> closing = earlier.close();
      co_await closing;
    }
    // 5. Unsealed, unpacked and checked.
    Future<app::OpenedBackup> opening = service->open(*chosen, identity->seedWords());
    opened = co_await opening;
    Facts read;
    // A missing or non-text timestamp is no error: made stays empty and the review gets an empty
    // date.
    if (const Value* timestamp = opened->manifest().get("timestamp"); timestamp != nullptr && timestamp->isText()) {
      read.made = DateTime::tryParse(timestamp->asText());
    }
    read.sealed = opened->sealed();
    read.network = opened->network();
    for (const app::BackupWallet& wallet : opened->wallets()) {
      read.wallets.push_back(wallet.name.empty() ? kRestoreNamelessWallet : wallet.name);
    }
    read.withoutKeys = opened->walletsWithoutKeys();
    read.payments = opened->payments();
    read.ledgerEntries = opened->ledgerEntries();
    read.contacts = opened->contacts();
    facts = std::move(read);
    // 6. The same network when the backup names none, or names this one
    // (in either spelling of a network's name).
    const std::optional<std::string> appNetwork = life.alive() && deps_.network ? deps_.network() : std::nullopt;
    // A backup for "main" on a "regtest" program gives false, so the missing wallets are not
    // looked up and nothing is staged later. A backup that names a network also gives false when
    // the program has none to compare.
    same = !facts->network ||
           (appNetwork && bsv::NetworkName::canonical(*facts->network) == bsv::NetworkName::canonical(*appNetwork));
    // 7. The wallets this device lacks.
    if (same) {
      Future<std::vector<app::BackupWallet>> reading = service->missingBackupWallets(*opened);
      missing = co_await reading;
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // An opening that failed after the files were unpacked leaves nothing.
    if (opened) closeRestoreBackupLater(*opened);
    if (!life.alive()) co_return;
    const l10n::Catalogue words = formats().words();
    // A seal that did not open says so by its code; other failures by
    // theirs when known.
    fail(RestoreStage::pick, l10n::errorText(words, error, l10n::AppLocalizations(words).failedOpenBackup()));
    co_return;
  }
  // 8. The review.
  if (!life.alive()) {
    // The page's dispose() could not close this backup, since it had not reached backup_ yet.
    closeRestoreBackupLater(*opened);
    co_return;
  }
  // No wait follows, so the members change together before listeners are told.
  path_ = *chosen;
  backup_ = std::move(opened);
  facts_ = std::move(facts);
  missing_.clear();
  missingIds_.clear();
  for (app::BackupWallet& wallet : missing) {
    // Both lists keep the same order: the names are for the review, the ids at the same positions
    // for staging.
    missing_.push_back(std::move(wallet.name));
    missingIds_.push_back(std::move(wallet.walletId));
  }
  sameNetwork_ = same;
  stage_ = RestoreStage::review;
  changed();
}

Future<void> WalletRestoreScreen::restore() {
  // 1. Only with an opened backup, its path and an identity.
  if (stage_ != RestoreStage::review || !backup_ || !path_) co_return;
  // Read afresh: wallets are staged for the identity active now, which need not be the one active
  // when the file was picked.
  std::shared_ptr<const app::IdentityAccount> identity = deps_.identity ? deps_.identity() : nullptr;
  if (!identity) co_return;
  const LifeRef life = life_;
  // 2. Restoring.
  stage_ = RestoreStage::restoring;
  message_.reset();
  changed();
  // The steps up to the staging work on copies. If the page goes during a wait, they still run to
  // their end and just the result is dropped.
  const app::OpenedBackup backup = *backup_;
  const std::string path = *path_;
  const std::vector<std::string> missing = missing_;
  const std::vector<std::string> missingIds = missingIds_;
  const std::string identityKey = identity->publicKey();
  const Deps deps = deps_;
  app::RestoreReport report;
  try {
    // 3. The identity's own records.
    Future<app::RestoreReport> restoring = deps.restore->restoreIdentityData(backup);
    report = co_await restoring;
    // 4. Restored blocks count at once.
    if (deps.reloadBlockList) {
      Future<void> reloading = deps.reloadBlockList();
      co_await reloading;
    }
    // 5. The get-started card has done its work.
    if (deps.hideGetStarted) {
      Future<void> hiding = deps.hideGetStarted();
      co_await hiding;
    }
    // 6. The missing wallets come back at the next start.
    if (!missing.empty()) {
      Future<void> staging = deps.stage(path, identityKey, missingIds);
      co_await staging;
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (!life.alive()) co_return;
    const l10n::Catalogue words = formats().words();
    // backup_ and the missing lists are kept, so the restore can be started again from the review.
    // report_ is set after the last step alone, not by a partly finished run.
    fail(RestoreStage::review, l10n::errorSentence(words, error, l10n::AppLocalizations(words).failedRestore()));
    co_return;
  }
  // 7. Done.
  if (!life.alive()) co_return;
  report_ = std::move(report);
  waitsForNextStart_ = !missing.empty();
  stage_ = RestoreStage::done;
  changed();
}

RestoreReviewTexts WalletRestoreScreen::reviewTexts() const {
  RestoreReviewTexts out;
  if (!facts_) return out;
  const Facts& facts = *facts_;
  const l10n::Formats f = formats();
  const l10n::Catalogue words = f.words();
  const l10n::AppLocalizations t(words);
  out.made = t.walletRestoreMade(facts.made ? f.dateTime(facts.made->toLocal()) : std::string());
  if (!facts.sealed) out.oldFormat = t.walletRestoreOldFormat();
  out.facts.push_back({t.walletRestoreFactWallets(),
                       facts.wallets.empty() ? t.walletRestoreNoWallets() : l10n::listed(words, facts.wallets)});
  out.facts.push_back({t.walletRestoreFactPayments(), f.integer(facts.payments)});
  out.facts.push_back({t.walletRestoreFactPaymentKeys(), f.integer(facts.ledgerEntries)});
  out.facts.push_back({t.walletRestoreFactContacts(), f.integer(facts.contacts)});
  if (!facts.withoutKeys.empty()) out.noKeysFor = t.walletRestoreNoKeysFor(l10n::listed(words, facts.withoutKeys));
  // Must come before the test for missing wallets: missing_ is empty for another network too, and
  // the text would otherwise say the wallets are already here.
  if (!sameNetwork_) {
    out.outcome = t.walletRestoreOtherNetwork(l10n::networkText(words, facts.network.value_or(std::string())));
  } else if (missing_.empty()) {
    out.outcome = t.walletRestoreAlreadyHere();
  } else {
    out.outcome = t.walletRestoreNextLaunch(l10n::listed(words, missing_));
  }
  return out;
}

std::string WalletRestoreScreen::doneText() const {
  if (!report_) return std::string();
  return l10n::restoreDoneText(formats().words(), *report_);
}

}  // namespace qm::ui
