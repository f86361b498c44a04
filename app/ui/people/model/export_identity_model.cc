/*
 * Leads the user from a warning to a confirmed look at the recovery phrase, and records when they
 * say they wrote it down. `acknowledged_` must be set by the warning before `reveal` does
 * anything, and `revealed_` gates both reading and copying the words. Opening takes one hold on
 * the secure window, which `closed` gives back. The coroutines copy what they need before waiting
 * and ask the copied lifetime before they touch the model again.
 */
#include "app/ui/people/model/export_identity_model.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "app/services/app_lock_service.h"
#include "app/services/identity_account.h"
#include "app/services/phrase_saved_store.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "app/ui/widgets/model/secure_window.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"

namespace qm::ui {

IdentityExportWarning identityExportWarning(const l10n::Formats& formats) {
  const l10n::AppLocalizations texts(formats.words());
  IdentityExportWarning warning;
  warning.title = texts.identityExportWarningTitle();
  warning.lead = texts.identityExportWarningLead();
  warning.warnings = {texts.identityExportWarnNeverShare(), texts.identityExportWarnImpersonate(),
                      texts.identityExportWarnBackups(), texts.identityExportWarnWatching(),
                      texts.identityExportWarnScreenshots()};
  warning.closing = texts.identityExportWarnWriteDown();
  warning.cancel = texts.commonCancel();
  warning.understand = texts.identityExportUnderstand();
  return warning;
}

ExportIdentityModel::ExportIdentityModel(std::shared_ptr<const app::IdentityAccount> identity, Deps deps,
                                         LifeRef life)
    : identity_(std::move(identity)), deps_(std::move(deps)), life_(std::move(life)) {}

ExportIdentityModel::~ExportIdentityModel() { closed(); }

GuidedTour& ExportIdentityModel::tour() const { return deps_.tour ? *deps_.tour : GuidedTour::instance(); }

void ExportIdentityModel::open() {
  // `closed` releases a single hold, so opening twice must not take a second one.
  if (!holding_) {
    holding_ = true;
    Future<void> held = SecureWindow::acquire();
    (void)held;
  }
  if (!identity_ || !deps_.phraseStore) return;
  try {
    writtenDownAt_ = deps_.phraseStore->writtenDownAt(identity_->publicKey());
  } catch (...) {
    // A failed read is logged and otherwise ignored: the time stays as it was, the listeners are
    // still told, and the screen remains usable.
    app::consoleLine("[ExportIdentity] written-down time not read: " + qm::errorText(std::current_exception()));
  }
  notifyListeners();
}

void ExportIdentityModel::closed() {
  // Comes before the early return, so the words are hidden even when no hold was taken or it was
  // already given back.
  revealed_ = false;
  if (!holding_) return;
  holding_ = false;
  app::consoleLine("[ExportIdentity] closed");
  Future<void> released = SecureWindow::release();
  (void)released;
}

Future<void> ExportIdentityModel::showWarningDialog() {
  // Copied into the coroutine frame: after the wait the model may be gone, and this copy can be
  // asked without reading a member.
  const LifeRef life = life_;
  auto show = deps_.showWarning;
  std::optional<bool> answer;
  if (show) {
    IdentityExportWarning warning = identityExportWarning(deps_.formats());
    // Captures a copy of the formats function and not `this`, so an open dialog can ask for new
    // texts independently of the model.
    warning.again = [formats = deps_.formats] { return identityExportWarning(formats()); };
    answer = co_await show(std::move(warning));
  }
  if (!life.alive()) co_return;
  // Cancel, a dismissed dialog and a missing `showWarning` all end as false here and close the
  // screen.
  if (answer.value_or(false)) {
    acknowledged_ = true;
    app::consoleLine("[ExportIdentity] warning accepted");
    notifyListeners();
    co_return;
  }
  closeScreen();
}

// The order matters: an identity without words still waits for the warning first. `phrase` means
// there is one to show, be it hidden or revealed.
ExportIdentityModel::Body ExportIdentityModel::body() const {
  if (!acknowledged_) return Body::waiting;
  if (!identity_ || identity_->seedWords().empty()) return Body::noPhrase;
  return Body::phrase;
}

Future<void> ExportIdentityModel::reveal() {
  // `revealing_` stops a second press from opening another prompt while the first is pending.
  if (revealed_ || revealing_ || body() != Body::phrase) co_return;
  const LifeRef life = life_;
  // The local pointer keeps the service alive across the wait, and is used again below to explain
  // a refusal.
  std::shared_ptr<app::AppLockService> lock = deps_.lock;
  const std::string reason = l10n::AppLocalizations(deps_.formats().words()).lockReasonShowIdentityPhrase();
  revealing_ = true;
  notifyListeners();
  bool passed = false;
  if (lock) {
    try {
      passed = co_await lock->confirm(reason);
    } catch (...) {
      // A failing prompt keeps the phrase hidden, as a refusal does.
      app::consoleLine("[ExportIdentity] reveal not confirmed: " + qm::errorText(std::current_exception()));
      passed = false;
    }
  }
  if (!life.alive()) co_return;
  revealing_ = false;
  if (!passed) {
    notifyListeners();
    // True when there is no lock or it names a reason for being unavailable. A user who declines a
    // working prompt gives false.
    if (deps_.onRevealRefused) deps_.onRevealRefused(!lock || lock->unavailableReason().has_value());
    co_return;
  }
  tour().passed(TourMark::revealPhrase);
  revealed_ = true;
  // For a run read from the output: what shows, never the words.
  app::consoleLine("[ExportIdentity] phrase shown");
  notifyListeners();
}

void ExportIdentityModel::hide() {
  if (!revealed_) return;
  revealed_ = false;
  notifyListeners();
}

std::string ExportIdentityModel::revealedWords() const {
  if (!revealed_ || !identity_) return {};
  return std::string(host::secretTextView(identity_->seedWords()));
}

void ExportIdentityModel::copyToClipboard() {
  if (!identity_) return;
  copyText(std::string(host::secretTextView(identity_->seedWords())));
}

void ExportIdentityModel::copyText(const std::string& text) {
  // `copyToClipboard` relies on this check too. Returning early also means that the "copied"
  // notice does not appear when nothing was written.
  if (!revealed_ || text.empty() || !deps_.clipboard) return;
  deps_.clipboard->writeSensitive(text);
  SnackMessage message;
  message.text = l10n::AppLocalizations(deps_.formats().words()).identityExportCopied();
  message.tone = SnackTone::Success;
  message.duration = kCopiedNotice;
  deps_.snacks.show(std::move(message));
}

Future<void> ExportIdentityModel::markWrittenDown() {
  if (!identity_) co_return;
  const LifeRef life = life_;
  tour().passed(TourMark::phraseWrittenDown);
  std::shared_ptr<app::PhraseSavedStore> store = deps_.phraseStore;
  if (!store) co_return;
  const std::string key = identity_->publicKey();
  // Resolved before the wait, because `tour()` reads the model's members and the model may be gone
  // afterwards.
  GuidedTour* tourOf = &tour();
  std::optional<DateTime> readBack;
  try {
    co_await store->markWrittenDown(key);
    tourOf->notify();
    // Goes to a local first, since the lifetime has not been checked yet.
    readBack = store->writtenDownAt(key);
  } catch (...) {
    app::consoleLine("[ExportIdentity] written-down time not stored: " + qm::errorText(std::current_exception()));
    co_return;
  }
  app::consoleLine("[ExportIdentity] marked written down");
  // By now the time is stored even if the screen has closed; what is skipped is the update of this
  // model.
  if (!life.alive()) co_return;
  writtenDownAt_ = readBack;
  notifyListeners();
}

void ExportIdentityModel::closeScreen() {
  if (deps_.close) deps_.close();
}

// Asks for the formats on each call, so sentence and date follow the language in use at that
// moment.
std::string ExportIdentityModel::writtenDownLine() const {
  if (!writtenDownAt_) return {};
  const l10n::Formats formats = deps_.formats();
  return l10n::AppLocalizations(formats.words()).identityExportWrittenDownOn(formats.date(*writtenDownAt_));
}

}  // namespace qm::ui
