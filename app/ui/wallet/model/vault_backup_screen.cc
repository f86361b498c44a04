/*
 * Keeps the state behind a page that lists wallet backups, makes new ones, copies them off the
 * device and deletes them. The work goes out through the callbacks and services in deps_; results
 * land in members that the text getters turn into sentences, and changed() follows each update of
 * them. A backup runs through phrase check, confirmation, creation, a fresh load() and then
 * saveOffDevice(), which loads once more after a copy. Each coroutine holds its own LifeRef and
 * tests it after a wait before touching members, since the page may close meanwhile. Failures
 * become a log line or message_.
 */
#include "app/ui/wallet/model/vault_backup_screen.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/l10n/texts/status_text.h"
#include "app/models/console_line.h"
#include "app/services/identity_account.h"
#include "app/ui/core/file_panels.h"
#include "app/ui/wallet/model/backup_copy_file.h"
#include "app/ui/widgets/model/backup_file_filter.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace {

// The size test must come first: the subtraction is unsigned and would wrap for a text shorter
// than the suffix, and substr would then throw. With "a.x" and ".x" the tail starts at 3 - 2 = 1
// and matches.
bool backupEndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool isSealedBackup(const app::BackupInfo& backup) {
  return backupEndsWith(backup.path, app::WalletBackupService::kSealedSuffix);
}

// Words the age relative to the caller's now, so the same backup can read differently from one
// call to the next. Only the wording for days ago goes without the local time or date.
std::string backupAgeText(const l10n::Formats& formats, const app::BackupInfo& backup, DateTime now) {
  const l10n::AppLocalizations t(formats.words());
  const app::BackupRelativeTime age = backup.relativeTime(now);
  const DateTime local = backup.timestamp.toLocal();
  switch (age.text) {
    case app::BackupDayText::todayAt:
      return t.dayTodayAt(formats.time(local));
    case app::BackupDayText::yesterdayAt:
      return t.dayYesterdayAt(formats.time(local));
    case app::BackupDayText::daysAgo:
      return t.agoDays(age.days);
    // Leaves the switch for the plain date below, which also serves as the result for a value
    // outside the listed cases.
    case app::BackupDayText::date:
      break;
  }
  return formats.date(local);
}

WalletBackupScreen::WalletBackupScreen(Deps deps, LifeRef life) : deps_(std::move(deps)), life_(std::move(life)) {
  // The defaults are filled in once here, so later code calls copyFile and deleteFile without
  // testing them. Other callbacks, such as identity, network and confirm, may stay empty and are
  // tested where they are used.
  if (!deps_.copyFile) deps_.copyFile = copyBackupFileOffLoop;
  if (!deps_.deleteFile) {
    // Captures the backups service itself rather than this, so the callback does not depend on the
    // screen's address.
    deps_.deleteFile = [backups = deps_.backups](const std::string& path) { backups->deleteBackup(path); };
  }
}

l10n::Formats WalletBackupScreen::formats() const { return deps_.formats(); }

GuidedTour& WalletBackupScreen::tour() const { return deps_.tour != nullptr ? *deps_.tour : GuidedTour::instance(); }

// Empty when the list was never read, when it holds nothing, or when the newest backup is already
// covered by the saved time.
std::optional<app::BackupInfo> WalletBackupScreen::newestUnsaved() const {
  if (!backups_ || backups_->empty()) return std::nullopt;
  const app::BackupInfo* newest = &backups_->front();
  for (const app::BackupInfo& backup : *backups_) {
    // On equal times the earlier one in the list stays.
    if (backup.timestamp > newest->timestamp) newest = &backup;
  }
  // Equal times count as saved, because saveOffDevice() marks with the copied backup's own
  // timestamp. With backups from 10:00 and 12:00, a mark of 12:00 gives nothing, while a mark of
  // 10:00 gives the 12:00 backup.
  if (savedOffDeviceAt_ && !(newest->timestamp > *savedOffDeviceAt_)) return std::nullopt;
  return *newest;
}

std::optional<std::string> WalletBackupScreen::identityKey() const {
  std::shared_ptr<const app::IdentityAccount> identity = deps_.identity ? deps_.identity() : nullptr;
  if (!identity) return std::nullopt;
  return identity->publicKey();
}

std::string WalletBackupScreen::savedLine() const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  if (!savedOffDeviceAt_) return t.walletBackupNeverSaved();
  return t.walletBackupLastSaved(f.dateTime(savedOffDeviceAt_->toLocal()));
}

// Empty until a first backup has set a step.
std::string WalletBackupScreen::stepText() const {
  if (!step_) return std::string();
  return l10n::backupStepText(formats().words(), *step_);
}

std::string WalletBackupScreen::phraseLine() const {
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  if (phraseWrittenDownAt_) return t.identityExportWrittenDownOn(f.date(phraseWrittenDownAt_->toLocal()));
  return t.walletBackupPhraseNotConfirmed();
}

// An identity without seed words has no phrase to show, so the card and the phrase-first path are
// both off for it.
bool WalletBackupScreen::showsPhraseCard() const {
  std::shared_ptr<const app::IdentityAccount> identity = deps_.identity ? deps_.identity() : nullptr;
  return identity && !identity->seedWords().empty();
}

bool WalletBackupScreen::leadsToPhraseFirst() const { return phraseMissing_ && showsPhraseCard(); }

// Sets phraseMissing_ only when the time was really looked up and none was found. No identity, no
// reader or a failed read leaves it false, so a backup is not held up by something unknown.
void WalletBackupScreen::readPhraseTime() {
  phraseWrittenDownAt_.reset();
  phraseMissing_ = false;
  const std::optional<std::string> key = identityKey();
  if (!key || !deps_.phraseWrittenDownAt) return;
  try {
    phraseWrittenDownAt_ = deps_.phraseWrittenDownAt(*key);
    // Must follow the read: if that throws, this line is skipped and the false set above stands.
    phraseMissing_ = !phraseWrittenDownAt_.has_value();
  } catch (...) {
    app::consoleLine("[WalletBackupScreen] the phrase's written-down time was not read: " +
                     qm::errorText(std::current_exception()));
  }
}

// Reads the written-down time again whether the export was completed, dismissed or failed to open,
// so a caller can test leadsToPhraseFirst() straight afterwards.
Future<void> WalletBackupScreen::showIdentityPhrase() {
  // A copy in the coroutine's own frame, since life_ goes away with the screen and could not be
  // asked after the wait.
  const LifeRef life = life_;
  if (!deps_.showIdentityPhrase) co_return;
  try {
    Future<void> showing = deps_.showIdentityPhrase();
    co_await showing;
  } catch (...) {
    app::consoleLine("[WalletBackupScreen] the identity export did not open: " +
                     qm::errorText(std::current_exception()));
  }
  if (!life.alive()) co_return;
  readPhraseTime();
  changed();
}

std::vector<BackupTile> WalletBackupScreen::tiles(DateTime now) const {
  std::vector<BackupTile> out;
  if (!backups_) return out;
  const l10n::Formats f = formats();
  const l10n::AppLocalizations t(f.words());
  for (const app::BackupInfo& backup : *backups_) {
    BackupTile tile;
    tile.backup = backup;
    tile.sealed = isSealedBackup(backup);
    tile.title = backupAgeText(f, backup, now);
    const std::string size = f.fileSize(backup.size);
    // A sealed backup shows just its size; an unsealed one has the size set inside the sentence
    // about the old format.
    tile.subtitle = tile.sealed ? size : t.walletBackupOldFormat(size);
    out.push_back(std::move(tile));
  }
  return out;
}

// Reads everything into locals before assigning, so a failed read leaves the former list and saved
// time in place. A failure ends in message_ and not in an exception for the caller. On success
// message_ is not touched, which lets the note backUp() sets just before loading stay visible.
Future<void> WalletBackupScreen::load() {
  const LifeRef life = life_;
  try {
    std::vector<app::BackupInfo> listed = deps_.backups->listBackups();
    std::optional<DateTime> saved;
    if (std::optional<std::string> key = identityKey()) {
      saved = app::WalletBackupService::savedOffDeviceAt(*deps_.preferences, *key);
    }
    if (!life.alive()) co_return;
    backups_ = std::move(listed);
    savedOffDeviceAt_ = saved;
    readPhraseTime();
    changed();
    // Started after changed(), so the list is shown without waiting for the wallets.
    Future<void> reading = readWalletsWithoutKeys();
    co_await reading;
  } catch (...) {
    if (!life.alive()) co_return;
    const l10n::Catalogue words = formats().words();
    message_ = l10n::errorSentence(words, std::current_exception(), l10n::AppLocalizations(words).failedListBackups());
    readPhraseTime();
    changed();
  }
}

Future<void> WalletBackupScreen::readWalletsWithoutKeys() {
  if (!deps_.wallets) co_return;
  const LifeRef life = life_;
  std::vector<app::WalletInfo> wallets;
  try {
    Future<std::vector<app::WalletInfo>> reading = deps_.wallets();
    wallets = co_await reading;
  } catch (...) {
    // Not known is not none: the sentences stay as the last read left them.
    app::consoleLine("[WalletBackupScreen] Could not read the wallets: " + qm::errorText(std::current_exception()));
    co_return;
  }
  if (!life.alive()) co_return;
  std::vector<std::string> withoutKeys = app::namesWithoutKeysHere(wallets);
  // The same names again change no sentence, so listeners are not called.
  if (withoutKeys == withoutKeys_) co_return;
  withoutKeys_ = std::move(withoutKeys);
  changed();
}

// Names the wallets whose keys are not here as exceptions, as warningText() does, so both
// sentences follow the same withoutKeys_.
std::string WalletBackupScreen::pointWalletsText() const {
  const l10n::Catalogue words = formats().words();
  const l10n::AppLocalizations t(words);
  if (withoutKeys_.empty()) return t.walletBackupPointWallets();
  return t.walletBackupPointWalletsBut(l10n::listedOutside(words, withoutKeys_));
}

std::string WalletBackupScreen::warningText() const {
  const l10n::Catalogue words = formats().words();
  const l10n::AppLocalizations t(words);
  if (withoutKeys_.empty()) return t.walletBackupWarning();
  return t.walletBackupWarningBut(l10n::listedOutside(words, withoutKeys_));
}

// Makes a backup and offers to save it elsewhere. The guards are tested again after each wait,
// because another press can get in while a dialog is open.
Future<void> WalletBackupScreen::backUp() {
  // Comes before the guard, so the tour counts the press even when the guard turns it away.
  tour().passed(TourMark::backupButton);
  if (busy_ || showingPhrase_) co_return;
  const LifeRef life = life_;
  // 0. A backup opens only with the identity's phrase: one that was never
  // marked written down is shown first, and the backup waits for it.
  readPhraseTime();
  if (leadsToPhraseFirst() && deps_.showIdentityPhrase) {
    app::consoleLine("[WalletBackupScreen] the identity phrase first: it was never marked written down");
    // Turns away further presses while the phrase is shown; busy_ is not yet set at this point.
    showingPhrase_ = true;
    changed();
    Future<void> showing = showIdentityPhrase();
    co_await showing;
    if (!life.alive()) co_return;
    showingPhrase_ = false;
    if (busy_) co_return;
    // showIdentityPhrase() has just read the time again. Still missing means the user closed the
    // export without marking the phrase, and the backup stops with a message.
    if (leadsToPhraseFirst()) {
      message_ = l10n::AppLocalizations(formats().words()).walletBackupPhraseFirst();
      changed();
      co_return;
    }
    // The press goes on to the backup: asking for it once more would point
    // at a button already pressed.
    tour().passed(TourMark::backupButton);
  }
  // 1. The network the backup is made for.
  const std::optional<std::string> network = deps_.network ? deps_.network() : std::nullopt;
  // 2. The owner of the device agrees.
  const std::string reason = l10n::AppLocalizations(formats().words()).lockReasonMakeBackup();
  // Without a confirm callback the answer is no, so no backup is made unconfirmed.
  Future<bool> confirming = deps_.confirm ? deps_.confirm(reason) : makeReadyFuture(false);
  const bool confirmed = co_await confirming;
  // Two presses can both be waiting for confirmation, as busy_ is set only later. The first to go
  // on sets it, and the second stops here.
  if (!confirmed || !life.alive() || busy_) co_return;
  // 3. The identity that seals it.
  std::shared_ptr<const app::IdentityAccount> identity = deps_.identity ? deps_.identity() : nullptr;
  // The identity is fetched after the confirmation, so the backup uses the one present now and not
  // the one from when the button was pressed.
  if (!identity || identity->seedWords().empty()) {
    message_ = l10n::AppLocalizations(formats().words()).walletBackupNoIdentity();
    changed();
    co_return;
  }
  // 4. Busy from here.
  busy_ = true;
  step_ = app::BackupStep::starting;
  progress_ = 0;
  // An earlier message stays up through the phrase and the confirmation, and goes only once a
  // backup really starts.
  message_.reset();
  changed();
  // 5. The backup, reporting its steps while the page is shown.
  std::string made;
  try {
    app::WalletBackupService::ProgressCallback onProgress = [this, life](app::BackupStep step, double fraction) {
      // The service may report progress after the page has closed, so life is tested before this
      // is used.
      if (!life.alive()) return;
      step_ = step;
      progress_ = fraction;
      changed();
    };
    Future<std::string> making =
        deps_.backups->createBackup(identity->seedWords(), identity->publicKey(), network, std::move(onProgress));
    made = co_await making;
  } catch (...) {
    // 6. The failure, in the error colour.
    const std::exception_ptr error = std::current_exception();
    // Logged before the life test, so a failure is recorded even when the page is gone.
    app::consoleLine("[WalletBackupScreen] ❌ Backup failed: " + qm::errorText(error));
    if (!life.alive()) co_return;
    busy_ = false;
    const l10n::Catalogue words = formats().words();
    message_ = l10n::errorSentence(words, error, l10n::AppLocalizations(words).failedBackup());
    changed();
    co_return;
  }
  if (!life.alive()) co_return;
  try {
    // 7. The wallets the backup holds without their keys, and those it left
    // out as none of their keys is here.
    const std::vector<std::string> keyless = app::WalletBackupService::lastWalletsWithoutKeys();
    const std::vector<std::string> leftOut = app::WalletBackupService::lastWalletsLeftOutWithoutKeys();
    // Cleared before the list and the save panel, so the page is not busy while the panel waits
    // for the user.
    busy_ = false;
    if (!keyless.empty() || !leftOut.empty()) {
      const l10n::Catalogue words = formats().words();
      const l10n::AppLocalizations t(words);
      std::string said;
      if (!keyless.empty()) said = t.walletBackupNoKeysFor(l10n::listed(words, keyless));
      if (!leftOut.empty()) {
        said = l10n::twoSentences(words, said, t.walletBackupLeftOutNoKeys(l10n::listed(words, leftOut)));
      }
      message_ = std::move(said);
    }
    changed();
    // 8. The list again, then the save panel for the new backup.
    Future<void> loading = load();
    co_await loading;
    if (!life.alive() || !backups_) co_return;
    // A copy and not a pointer into backups_, because saveOffDevice() calls load(), which replaces
    // that list.
    std::optional<app::BackupInfo> fresh;
    for (const app::BackupInfo& backup : *backups_) {
      if (backup.path == made) {
        fresh = backup;
        break;
      }
    }
    // Reached when load() failed and kept the former list, or when the new path is not in the
    // list; no save panel opens then.
    if (!fresh) co_return;
    Future<void> saving = saveOffDevice(*fresh);
    co_await saving;
  } catch (...) {
    // 9. Made, but not shown or not saved.
    const std::exception_ptr error = std::current_exception();
    app::consoleLine("[WalletBackupScreen] ⚠️ Backup made, but showing or saving it failed: " + qm::errorText(error));
    if (!life.alive()) co_return;
    busy_ = false;
    const l10n::Catalogue words = formats().words();
    message_ = l10n::errorSentence(words, error, l10n::AppLocalizations(words).failedBackupCopy());
    changed();
  }
}

// Asks for a destination, copies the file, then records the backup's time for the identity. The
// backup is taken by value because the coroutine outlives the call that started it.
Future<void> WalletBackupScreen::saveOffDevice(app::BackupInfo backup) {
  const LifeRef life = life_;
  if (!life.alive()) co_return;
  // Read before the panel opens, so the mark goes to the identity of that moment even if another
  // is active when the panel closes.
  const std::optional<std::string> key = identityKey();
  // What the steps after the panel use, held here: the copy and the mark
  // go on when the page closes while the panel is open.
  const std::function<Future<void>(std::string, std::string)> copyFile = deps_.copyFile;
  host::Preferences* preferences = deps_.preferences;
  GuidedTour* tour = &this->tour();
  bool saved = false;
  try {
    const l10n::Catalogue words = formats().words();
    const l10n::AppLocalizations t(words);
    const std::string proposed = std::filesystem::path(backup.path).filename().string();
    // The filter of the kept file's own form: an older unsealed one is
    // copied as it is.
    Future<std::optional<std::string>> asking =
        deps_.files->saveFile(t.walletBackupSaveDialogTitle(), proposed, {backupFileFilter(words, !isSealedBackup(backup))});
    // No destination means the user cancelled: saved stays false, nothing is marked, and the
    // closing snack says that no copy was saved.
    const std::optional<std::string> destination = co_await asking;
    if (destination) {
      Future<void> copying = copyFile(backup.path, *destination);
      co_await copying;
      saved = true;
    }
  } catch (...) {
    if (!life.alive()) co_return;
    const l10n::Catalogue words = formats().words();
    message_ = l10n::errorSentence(words, std::current_exception(), l10n::AppLocalizations(words).failedSaveBackup());
    changed();
    co_return;
  }
  // Without an identity there is no key to store the time under; the copy still counts as saved in
  // the snack.
  if (saved && key) {
    try {
      Future<void> marking = app::WalletBackupService::markSavedOffDevice(*preferences, *key, backup.timestamp);
      co_await marking;
    } catch (...) {
      // The copy is there; only the reminder may come back too early.
      app::consoleLine("[WalletBackupScreen] the saved time was not stored: " +
                       qm::errorText(std::current_exception()));
    }
    tour->notify();
    if (life.alive()) {
      // Brings the stored time back into savedOffDeviceAt_, on which savedLine() and
      // newestUnsaved() depend.
      Future<void> loading = load();
      co_await loading;
    }
  }
  if (!life.alive()) co_return;
  const l10n::AppLocalizations t(formats().words());
  SnackMessage snack;
  snack.text = saved ? t.walletBackupCopySaved() : t.walletBackupNoCopySaved();
  snack.duration = kSnackDuration;
  deps_.snacks.show(std::move(snack));
}

Future<void> WalletBackupScreen::deleteBackup(app::BackupInfo backup) {
  const LifeRef life = life_;
  // The backup's age as it is now, in whatever language the dialog reads.
  const DateTime now = loopNow();
  // Captures the formats callback and the values it needs but not this, so the dialog can call it
  // again without the screen.
  std::function<BackupDeleteQuestion()> write = [words = deps_.formats, backup, now] {
    const l10n::Formats f = words();
    const l10n::AppLocalizations t(f.words());
    BackupDeleteQuestion written;
    written.title = t.walletBackupDeleteTitle();
    written.body = t.walletBackupDeleteBody(backupAgeText(f, backup, now));
    written.cancel = t.commonCancel();
    written.confirm = t.commonDelete();
    return written;
  };
  // The first text is written before the function is moved into again; after the move, write could
  // no longer be relied on.
  BackupDeleteQuestion question = write();
  question.again = std::move(write);
  // Without a confirmDelete callback the answer is no and the file stays.
  Future<bool> asking = deps_.confirmDelete ? deps_.confirmDelete(std::move(question)) : makeReadyFuture(false);
  const bool yes = co_await asking;
  if (!yes || !life.alive()) co_return;
  try {
    deps_.deleteFile(backup.path);
  } catch (...) {
    // A deletion that failed is said, not passed over: the file is still
    // kept inside, and the user should know.
    const l10n::Catalogue words = formats().words();
    message_ = l10n::errorSentence(words, std::current_exception(),
                                   l10n::AppLocalizations(words).walletBackupDeleteFailed());
    changed();
    co_return;
  }
  // The list is read from the service again rather than edited here, so it shows what is really
  // kept.
  Future<void> loading = load();
  co_await loading;
}

}  // namespace qm::ui
