/*
 * Drives one wallet's key export through gates that must open in order: an accepted warning, a
 * finished load, then a confirmed device prompt. The coroutines write their results to the
 * members, listeners are notified, and the view reads the state back through the const getters.
 * The revealed flag guards both text output and copying, while the selected kind is the index of
 * the key they use. Each coroutine copies the life reference first and touches members after a
 * wait only if the model is still alive.
 */
#include "app/ui/wallet/model/wallet_export_model.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/models/console_line.h"
#include "app/services/app_lock_service.h"
#include "app/services/backup_rows.h"
#include "app/services/import_key_derivation.h"
#include "app/services/keychain_storage_impl.h"
#include "app/services/secure_storage_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/widgets/model/secure_window.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"

namespace qm::ui {

WalletExportModel::WalletExportModel(std::string walletId, std::string walletName, Deps deps, LifeRef life)
    : walletId_(std::move(walletId)), walletName_(std::move(walletName)), deps_(std::move(deps)),
      life_(std::move(life)) {
  // Held for the screen's whole life, whether or not a key is shown.
  SecureWindow::acquire();
}

// Balances the constructor's acquire, so each model accounts for exactly one acquire and one
// release.
WalletExportModel::~WalletExportModel() { SecureWindow::release(); }

namespace {

// Leaves `again` empty; the caller fills it in. Texts rebuilt through `again` therefore carry no
// rebuild function of their own.
ExportWarningTexts exportWarningTexts(const l10n::Formats& formats) {
  const l10n::AppLocalizations texts(formats.words());
  ExportWarningTexts warning;
  warning.title = texts.walletExportWarningTitle();
  warning.lead = texts.walletExportWarningLead();
  warning.lines = {texts.walletExportWarningNeverShare(), texts.walletExportWarningAnyone(),
                   texts.walletExportWarningWatching(), texts.walletExportWarningScreenshots()};
  warning.paper = texts.walletExportWarningPaper();
  warning.cancel = texts.commonCancel();
  warning.proceed = texts.walletExportWarningContinue();
  return warning;
}

}  // namespace

Future<void> WalletExportModel::showWarningDialog() {
  const LifeRef life = life_;
  ExportWarningTexts warning = exportWarningTexts(deps_.formats());
  // Captures a copy of the formats function rather than `this`, so an open warning can still
  // rebuild its texts after the model is gone.
  warning.again = [formats = deps_.formats] { return exportWarningTexts(formats()); };
  // The local copy keeps the callable alive across the wait. With no callable, `yes` stays false
  // and the screen closes as if the user had declined.
  auto show = deps_.showWarning;
  bool yes = false;
  if (show) {
    Future<bool> answer = show(std::move(warning));
    yes = co_await answer;
  }
  if (!life.alive()) co_return;
  if (!yes) {
    if (deps_.close) deps_.close();
    co_return;
  }
  // Opens only the first gate: `loading_` is still true here, so `page()` keeps answering waiting
  // until the load ends.
  accepted_ = true;
  notifyListeners();
  co_await loadWalletKeys();
}

// Gathers everything in locals and moves it into the members only after the last read succeeded.
// If the phrase is read but the xpriv read throws, neither is kept.
Future<void> WalletExportModel::loadWalletKeys() {
  const LifeRef life = life_;
  loading_ = true;
  notifyListeners();
  const std::string walletId = walletId_;
  host::SecureStorage* store = deps_.keychain;
  std::array<std::optional<crypto::SecretBytes>, 3> keys;
  std::optional<std::string> customPath;
  bool hasPassphrase = false;
  std::exception_ptr failure;
  try {
    // Thrown inside the try so that a missing store takes the same route as a failed read: log,
    // end of loading, error callback.
    if (store == nullptr) throw StateError("No keychain");
    app::KeychainStorageImpl keychain = app::KeychainStorageImpl::withDefaults(*store);
    // The slots must match the `KeyKind` values (mnemonic 0, xpriv 1, wif 2), because `has()` and
    // the text getters index the array by casting the kind.
    keys[0] = co_await keychain.getMnemonic(walletId);
    keys[1] = co_await keychain.getXPriv(walletId);
    keys[2] = co_await keychain.getWIF(walletId);
    // The imported entries are consulted only when the keychain gave no phrase, so a custom path
    // or passphrase flag always belongs to an imported phrase.
    if (!keys[0]) {
      app::SecureStorageService secure(*store);
      std::optional<crypto::SecretBytes> imported = co_await secure.getEntry(app::ImportedMnemonicKeys::mnemonic(walletId));
      if (imported) {
        std::optional<crypto::SecretBytes> path = co_await secure.getEntry(app::ImportedMnemonicKeys::path(walletId));
        std::optional<crypto::SecretBytes> passphrase =
            co_await secure.getEntry(app::ImportedMnemonicKeys::passphrase(walletId));
        // Only whether it exists matters; the value goes at once.
        hasPassphrase = passphrase.has_value();
        passphrase.reset();
        // A missing path counts as "m", and "m" is not custom: a stored "m/84'/0'" sets
        // `customPath`, while "m" or no entry leaves it empty.
        const std::string pathText = path ? std::string(host::secretTextView(*path)) : std::string("m");
        if (pathText != "m") customPath = pathText;
        keys[0] = std::move(imported);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    app::consoleLine("Error loading wallet keys: " + qm::errorText(failure));
    // Logging above uses no member, so it can precede this check; everything below needs the
    // model.
    if (!life.alive()) co_return;
    loading_ = false;
    notifyListeners();
    if (deps_.showError) {
      deps_.showError(failure, l10n::AppLocalizations(deps_.formats().words()).failedLoadWalletKeys());
    }
    co_return;
  }
  if (!life.alive()) co_return;
  keys_ = std::move(keys);
  customPath_ = std::move(customPath);
  hasPassphrase_ = hasPassphrase;
  loading_ = false;
  // Runs after `keys_` is filled because `has()` reads it. With only xpriv and WIF present, xpriv
  // is selected; with no key at all, the selection stays as it was.
  for (KeyKind kind : {KeyKind::mnemonic, KeyKind::xpriv, KeyKind::wif}) {
    if (has(kind)) {
      selected_ = kind;
      break;
    }
  }
  notifyListeners();
}

// After a failed first load `loading_` is false and no key is held, so the answer is noKeys.
WalletExportModel::Page WalletExportModel::page() const {
  if (!accepted_ || loading_) return Page::waiting;
  return kinds().empty() ? Page::noKeys : Page::keys;
}

std::vector<WalletExportModel::KeyKind> WalletExportModel::kinds() const {
  std::vector<KeyKind> out;
  for (KeyKind kind : {KeyKind::mnemonic, KeyKind::xpriv, KeyKind::wif}) {
    if (has(kind)) out.push_back(kind);
  }
  return out;
}

void WalletExportModel::select(KeyKind kind) {
  // Choosing the current kind again is a no-op only while hidden; if its key is shown, the choice
  // hides it.
  if (kind == selected_ && !revealed_) return;
  selected_ = kind;
  revealed_ = false;
  notifyListeners();
}

Future<void> WalletExportModel::reveal() {
  if (revealed_) co_return;
  const LifeRef life = life_;
  // The shared pointer keeps the lock service alive while the prompt is open. Without a service
  // `passed` stays false and the key remains hidden.
  std::shared_ptr<app::AppLockService> lock = deps_.lock;
  const std::string reason =
      l10n::AppLocalizations(deps_.formats().words()).lockReasonShowWalletKeys(walletName_);
  const KeyKind asked = selected_;
  bool passed = false;
  if (lock) {
    try {
      passed = co_await lock->confirm(reason);
    } catch (...) {
      // A failure of the prompt keeps the key hidden, as a refusal does.
      app::consoleLine("[ExportWallet] reveal not confirmed: " + qm::errorText(std::current_exception()));
      passed = false;
    }
  }
  if (!passed || !life.alive()) co_return;
  // A kind chosen while the prompt was open was not the one authorised.
  if (selected_ != asked) co_return;
  revealed_ = true;
  notifyListeners();
}

void WalletExportModel::hide() {
  if (!revealed_) return;
  revealed_ = false;
  notifyListeners();
}

void WalletExportModel::copySelected() {
  if (!revealed_) return;
  const auto& key = keys_[static_cast<int>(selected_)];
  if (!key) return;
  copyText(std::string(host::secretTextView(*key)));
}

void WalletExportModel::copyText(const std::string& text) {
  // Repeats the revealed check because the view can call this directly, not only through
  // `copySelected()`.
  if (!revealed_ || text.empty() || !deps_.clipboard) return;
  deps_.clipboard->writeSensitive(text);
  SnackMessage message;
  // The notice names the selected kind, even when `text` is just part of the key.
  message.text = l10n::AppLocalizations(deps_.formats().words()).walletExportCopied(currentKeyLabel());
  message.tone = SnackTone::Success;
  message.duration = kCopiedNotice;
  deps_.snacks.show(std::move(message));
}

// Every call makes a new ordinary string outside SecretBytes, so callers should not hold on to the
// result.
std::string WalletExportModel::revealedText() const {
  if (!revealed_) return {};
  const auto& key = keys_[static_cast<int>(selected_)];
  return key ? std::string(host::secretTextView(*key)) : std::string();
}

std::string WalletExportModel::title() const {
  const l10n::AppLocalizations texts(deps_.formats().words());
  // The wallet's name appears only on the keys page; the waiting and noKeys pages use the general
  // title.
  return page() == Page::keys ? texts.walletExportTitleWallet(walletName_) : texts.walletExportTitle();
}

std::string WalletExportModel::labelOf(KeyKind kind) const {
  const l10n::AppLocalizations texts(deps_.formats().words());
  switch (kind) {
    case KeyKind::xpriv: return texts.walletExportLabelXpriv();
    case KeyKind::mnemonic: return texts.walletExportLabelMnemonic();
    default: return texts.walletExportLabelWif();
  }
}

std::string WalletExportModel::currentKeyLabel() const { return labelOf(selected_); }

std::string WalletExportModel::segmentLabel(KeyKind kind) const {
  const l10n::AppLocalizations texts(deps_.formats().words());
  switch (kind) {
    case KeyKind::mnemonic: return texts.walletExportSegmentMnemonic();
    case KeyKind::xpriv: return texts.walletExportSegmentXpriv();
    default: return texts.walletExportSegmentWif();
  }
}

std::string WalletExportModel::importedMnemonicNote() const {
  // The path alone decides: an imported phrase with a passphrase but path "m" gets no note.
  if (!customPath_) return {};
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  const std::string scheme = l10n::schemeText(formats.words(), app::MnemonicDerivationScheme::custom);
  const std::string path = formats.ltrDerivationPath(*customPath_);
  return hasPassphrase_ ? texts.walletExportCustomPathNotePassphrase(scheme, path)
                        : texts.walletExportCustomPathNote(scheme, path);
}

// Entries follow the order of `kinds()`, and the path note joins the phrase's body as a separate
// paragraph.
std::vector<WalletExportModel::KindInfo> WalletExportModel::keyTypeInfo() const {
  const l10n::AppLocalizations texts(deps_.formats().words());
  std::vector<KindInfo> out;
  if (has(KeyKind::mnemonic)) {
    std::string body = texts.walletExportAboutMnemonicBody();
    const std::string note = importedMnemonicNote();
    if (!note.empty()) body += "\n\n" + note;
    out.push_back({texts.walletExportAboutMnemonic(), std::move(body)});
  }
  if (has(KeyKind::xpriv)) out.push_back({texts.walletExportAboutXpriv(), texts.walletExportAboutXprivBody()});
  if (has(KeyKind::wif)) out.push_back({texts.walletExportAboutWif(), texts.walletExportAboutWifBody()});
  return out;
}

}  // namespace qm::ui
