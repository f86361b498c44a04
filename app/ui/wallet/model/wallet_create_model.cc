/*
 * Drives the making of a wallet from the form to the closing of the screen, and supplies the texts
 * of the form and of the back-up reminder. createWallet() is one coroutine: it checks the name,
 * gets a phrase, sends the command, waits for the matching answer, saves the kind, shows the
 * reminder and closes. The screen may go away at any wait, so the coroutine works on its own
 * copies and asks the LifeRef before it touches the model or calls back into the interface. Texts
 * are built on request from the current formats, so they follow a change of language.
 */
#include "app/ui/wallet/model/wallet_create_model.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_setup_text.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/console_line.h"
#include "app/models/text_trim.h"
#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/crypto_utils.h"
#include "app/services/network_policy.h"
#include "app/services/wallet_request.h"
#include "app/services/wallet_service_failure.h"
#include "app/ui/wallet/model/import_options_model.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace {

constexpr std::string_view kCreateTag = "[CreateWalletScreen] ";

// The worker's answer for `walletId`: its creation or its refusal.
bool answersCreation(const app::worker::WalletIsolateMessageBase& message, const std::string& walletId) {
  // Matches whether or not the creation succeeded; createWallet() looks at the outcome itself.
  if (const auto* created = dynamic_cast<const app::worker::WalletCreatedEvent*>(&message)) {
    return created->walletId == walletId;
  }
  // An error that names no wallet is not taken as the answer, since it may concern something else;
  // the wait then goes on.
  if (const auto* failed = dynamic_cast<const app::worker::WalletErrorEvent*>(&message)) {
    return failed->walletId && *failed->walletId == walletId;
  }
  return false;
}

}  // namespace

BackupReminderModel::BackupReminderModel(BackupReminderRequest request, std::function<l10n::Formats()> formats)
    : request_(std::move(request)), formats_(std::move(formats)) {}

// One way only: nothing hides the phrase again in this model, and repeated calls do not notify a
// second time.
void BackupReminderModel::markRevealed() {
  if (revealed_) return;
  revealed_ = true;
  notifyListeners();
}

std::string BackupReminderModel::title() const {
  return l10n::AppLocalizations(formats_().words()).walletCreateBackupTitle();
}

std::string BackupReminderModel::stillSettingUpText() const {
  if (!request_.stillSettingUp) return {};
  return l10n::AppLocalizations(formats_().words()).walletCreateStillSettingUp();
}

std::string BackupReminderModel::writeDownText() const {
  // The name is the user's own text: isolated so a name written right to
  // left does not reorder the sentence around it.
  return l10n::AppLocalizations(formats_().words()).walletCreateWriteDown("\u2068" + request_.walletName + "\u2069");
}

std::string BackupReminderModel::anyoneCanTakeText() const {
  return l10n::AppLocalizations(formats_().words()).walletCreateAnyoneCanTake();
}

std::string BackupReminderModel::doNotShareText() const {
  return l10n::AppLocalizations(formats_().words()).walletCreateDoNotShare();
}

std::string BackupReminderModel::confirmText() const {
  return l10n::AppLocalizations(formats_().words()).walletCreateBackedUp();
}

// Phrase and id makers left empty get the real ones here. `formats` has no such default and is
// called at once for the proposed name, so it must be set.
WalletCreateModel::WalletCreateModel(app::WalletKind initialKind, Deps deps, LifeRef life)
    : deps_(std::move(deps)), life_(std::move(life)), kind_(initialKind) {
  if (!deps_.generateMnemonic) deps_.generateMnemonic = [] { return app::CryptoUtils::generateMnemonic(); };
  if (!deps_.newWalletId) deps_.newWalletId = [] { return crypto::uuidV4(); };
  name_ = l10n::AppLocalizations(deps_.formats().words()).walletCreateDefaultName();
  proposedName_ = name_;
}

// The name counts as untouched while it equals the last proposal. With "My Wallet" proposed and
// still in the field, a switch to Japanese replaces both strings and returns true; a second call
// finds them equal and returns false. Listeners are not notified, so the caller acts on the
// result.
bool WalletCreateModel::followLanguage() {
  if (name_ != proposedName_) return false;
  proposedName_ = l10n::AppLocalizations(deps_.formats().words()).walletCreateDefaultName();
  const bool changed = name_ != proposedName_;
  name_ = proposedName_;
  return changed;
}

// Reflects the last submit, not the current text: typing a name does not clear the message, the
// next accepted submit does.
std::optional<std::string> WalletCreateModel::nameError() const {
  if (!nameEmpty_) return std::nullopt;
  return l10n::AppLocalizations(deps_.formats().words()).walletFormNameEmpty();
}

// A change during a running creation does not reach it, because createWallet() has taken its own
// copy of the kind.
void WalletCreateModel::setKind(app::WalletKind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  notifyListeners();
}

// Asks for the facade anew each time, so the banner follows whichever one is registered at that
// moment.
std::string WalletCreateModel::network() const {
  std::shared_ptr<app::BitcoinWalletService> wallet = deps_.wallet ? deps_.wallet() : nullptr;
  return wallet ? wallet->network() : std::string();
}

bool WalletCreateModel::bannerWarns() const { return bsv::NetworkName::isMainnet(network()); }

std::string WalletCreateModel::bannerDetail() const {
  const l10n::AppLocalizations texts(deps_.formats().words());
  return bannerWarns() ? texts.walletCreateHoldsRealBsv() : texts.walletCreateNoValue();
}

// Title and body come from the same builder with the same arguments, so the two halves of the
// banner agree.
std::string WalletCreateModel::bannerTitle() const {
  return importNetworkBanner(deps_.formats().words(), network(), bannerDetail(), app::NetworkBannerAction::creating,
                             app::NetworkPolicy::build().canChooseNetwork())
      .title;
}

std::string WalletCreateModel::bannerBody() const {
  return importNetworkBanner(deps_.formats().words(), network(), bannerDetail(), app::NetworkBannerAction::creating,
                             app::NetworkPolicy::build().canChooseNetwork())
      .body;
}

std::string WalletCreateModel::kindHint() const {
  return l10n::walletKindText(deps_.formats().words(), kind_, true);
}

void WalletCreateModel::showImportWalletBottomSheet() {
  if (!deps_.openImportOptions) return;
  // The callback captures copies of `close` and the life, not `this`: the sheet may finish after
  // the model is gone.
  auto close = deps_.close;
  const LifeRef life = life_;
  deps_.openImportOptions([close, life] {
    if (life.alive() && close) close(true);
  });
}

// Failures up to the worker's answer give the form back with an error. Once the wallet may exist,
// the sequence goes on to the reminder whatever else goes wrong, provided the screen is still
// there.
Future<void> WalletCreateModel::createWallet() {
  // The tour counts the press itself, whatever the form says.
  GuidedTour& tour = deps_.tour != nullptr ? *deps_.tour : GuidedTour::instance();
  tour.passed(TourMark::createWallet);
  // A second press while the first is running would otherwise make a second wallet with another
  // phrase.
  if (busy_) co_return;
  const LifeRef life = life_;
  const l10n::AppLocalizations texts(deps_.formats().words());
  // The trimmed name goes to the worker and the reminder; the field keeps what was typed, so "
  // Savings  " is sent as "Savings".
  const std::string name = app::trimmedText(name_);
  if (name.empty()) {
    nameEmpty_ = true;
    notifyListeners();
    co_return;
  }
  nameEmpty_ = false;
  busy_ = true;
  notifyListeners();

  // Taken now: the sequence may outlive the screen.
  const Deps deps = deps_;
  const app::WalletKind kind = kind_;
  app::consoleLine(std::string(kCreateTag) + "Creating new wallet: " + name);
  // Declared outside the try block because the reminder needs it after the block has ended.
  crypto::SecretBytes phrase;
  bool stillSettingUp = false;
  // Gathers a failed phrase, a missing facade and a worker's refusal, so that all are reported in
  // one place below.
  std::exception_ptr failure;
  try {
    phrase = co_await deps.generateMnemonic();
    // Fetched after the phrase is ready, and held by a shared pointer so the facade stays alive
    // through the wait.
    std::shared_ptr<app::BitcoinWalletService> wallet = deps.wallet ? deps.wallet() : nullptr;
    if (!wallet) throw StateError("Wallet service not initialized");
    const std::string walletId = deps.newWalletId();
    app::consoleLine(std::string(kCreateTag) + "Sending CreateWalletCommand for wallet: " + walletId);
    app::worker::CreateWalletKeys keys{walletId, name};
    // Assigned, not moved: the reminder still has to show this phrase later.
    keys.mnemonic = phrase;
    auto command = std::make_shared<const app::worker::CreateWalletCommand>(std::move(keys));
    std::function<bool(const app::worker::WalletIsolateMessageBase&)> match =
        [walletId](const app::worker::WalletIsolateMessageBase& message) { return answersCreation(message, walletId); };
    // Listening starts before the command leaves, so the answer cannot slip
    // past; the wait's time-out ends only the wait, never the creation.
    Future<std::shared_ptr<const app::worker::WalletIsolateMessageBase>> answer =
        app::firstWalletEvent<app::worker::WalletIsolateMessageBase>(wallet->eventStream(), match, kAnswerWait);
    wallet->sendCommand(std::move(command));
    app::consoleLine(std::string(kCreateTag) + "\u23f3 Waiting for wallet creation...");
    std::shared_ptr<const app::worker::WalletIsolateMessageBase> reply;
    try {
      reply = co_await answer;
    } catch (const TimeoutError&) {
      // `reply` stays null here, so both casts below give null and the sequence carries on to the
      // kind and the reminder.
      stillSettingUp = true;
    }
    if (const auto* refused = dynamic_cast<const app::worker::WalletErrorEvent*>(reply.get())) {
      throw app::WalletServiceFailure(refused->error, refused->errorCode.value_or(app::ErrorCode::unknown));
    }
    if (const auto* created = dynamic_cast<const app::worker::WalletCreatedEvent*>(reply.get())) {
      if (std::optional<app::WorkerRefusal> refusal = app::refusalOf(*created)) {
        // A creation that made nothing is a failure: no phrase of a wallet
        // that is not there is shown. One that made the wallet all the same,
        // or may have, still shows its phrase (the only copy), as for an
        // answer that came too late.
        if (!created->walletKept && !created->walletUnknown) throw std::move(*refusal);
        app::consoleLine(std::string(kCreateTag) + "\u26a0\ufe0f Wallet creation not confirmed: " + refusal->message());
        stillSettingUp = true;
      }
    }
    // From here the wallet exists (or is being made): nothing below may
    // report it as not created.
    if (kind != app::WalletKind::everyday && deps.saveKind) {
      // The error is carried out of the handler and dealt with after it, which keeps it away from
      // the outer catch that would report the wallet as not created.
      std::exception_ptr notSaved;
      try {
        co_await deps.saveKind(walletId, kind);
      } catch (...) {
        notSaved = std::current_exception();
      }
      if (notSaved) {
        app::consoleLine(std::string(kCreateTag) + "\u274c Wallet kind not saved: " + qm::errorText(notSaved));
        if (life.alive() && deps.showError) deps.showError(notSaved, texts.failedSaveSettings());
      }
    }
    app::consoleLine(std::string(kCreateTag) +
                     (stillSettingUp ? "\u23f3 Wallet still being set up" : "\u2705 Wallet created successfully"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    app::consoleLine(std::string(kCreateTag) + "\u274c Error creating wallet: " + qm::errorText(failure));
    if (!life.alive()) co_return;
    // Reset on this path alone. After a success the form stays busy until the screen closes, so no
    // second press can slip in behind the reminder.
    busy_ = false;
    notifyListeners();
    if (deps.showError) deps.showError(failure, texts.failedCreateWallet());
    co_return;
  }
  // With the screen gone there is nowhere to show the reminder or to close.
  if (!life.alive()) co_return;
  if (deps.showBackupReminder) {
    // The phrase is moved, so this coroutine's own copy is given up to the reminder.
    BackupReminderRequest request{name, std::move(phrase), stillSettingUp};
    Future<void> closed = deps.showBackupReminder(std::move(request));
    co_await closed;
  }
  // Asked again, because the reminder can stay open for as long as the user likes and the screen
  // may have ended meanwhile.
  if (life.alive() && deps.close) deps.close(true);
}

}  // namespace qm::ui
