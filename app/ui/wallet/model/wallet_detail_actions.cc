// The wallet detail screen's actions: the header's send and receive buttons,
// the rename, and the action menu with everything behind it.

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/texts/wallet_text.h"
#include "app/services/app_lock_service.h"
#include "app/services/backup_rows.h"
#include "app/services/coin_locks.h"
#include "app/services/keychain_storage_impl.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/wallet/model/wallet_detail_screen.h"
#include "app/ui/widgets/model/snack_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::ui {
namespace {

Logger& actionsLog() { return Logger::get("WalletDetailScreen"); }

Future<std::shared_ptr<const app::worker::CoinsLockedEvent>> lockWith(
    std::shared_ptr<app::BitcoinWalletService> wallet, std::shared_ptr<db::Database> identityDb,
    std::string walletId, std::int64_t lockHeight, std::int64_t sats) {
  app::CoinLocks locks(std::move(wallet), std::move(identityDb));
  auto event = co_await locks.lock(std::move(walletId), lockHeight, sats);
  co_return event;
}

Future<std::shared_ptr<const app::worker::CoinsUnlockedEvent>> unlockWith(
    std::shared_ptr<app::BitcoinWalletService> wallet, std::shared_ptr<db::Database> identityDb,
    std::string walletId, std::string key) {
  app::CoinLocks locks(std::move(wallet), std::move(identityDb));
  auto event = co_await locks.unlock(std::move(walletId), std::move(key));
  co_return event;
}

SnackMessage snack(std::string text, SnackTone tone = SnackTone::Plain) {
  SnackMessage message;
  message.text = std::move(text);
  message.tone = tone;
  return message;
}

}  // namespace

SnackMessage walletKeysLeftMessage(std::function<l10n::Formats()> formats) {
  SnackMessage message;
  message.again = [formats = std::move(formats)] {
    return l10n::AppLocalizations(formats().words()).walletDeletedKeysLeftTriedAgain();
  };
  message.text = message.again();
  message.tone = SnackTone::Warning;
  return message;
}

// ---- header ----

std::vector<SendMenuItem> WalletDetailScreen::sendMenu() const {
  const l10n::AppLocalizations texts(deps_.formats().words());
  std::vector<SendMenuItem> items;
  if (!keysHere()) return items;
  if (deps_.routes.sendFlow) items.push_back({SendEntry::toContact, texts.walletDetailSendToContact()});
  if (deps_.routes.sendToAddress) items.push_back({SendEntry::toAddress, texts.walletDetailSendToAddress()});
  if (deps_.routes.moveMoney) items.push_back({SendEntry::toWallet, texts.walletDetailMoveToWallet()});
  if (paymentKey_ && deps_.routes.payPaymentKey) {
    items.push_back({SendEntry::paymentKey, texts.walletDetailPayPaymentKey(), true});
  }
  return items;
}

void WalletDetailScreen::send() {
  if (deps_.routes.sendFlow && keysHere()) deps_.routes.sendFlow(wallet_.walletId);
}

void WalletDetailScreen::receive() {
  if (deps_.routes.getPaidCode && keysHere()) deps_.routes.getPaidCode(wallet_.walletId, name());
}

Future<void> WalletDetailScreen::reloadAfter(Future<bool> closed) {
  const Alive guard = alive();
  const bool moved = co_await closed;
  if (!guard() || !moved) co_return;
  unawaited(loadInfo());
  loadTransactions();
}

Future<void> WalletDetailScreen::sendToAddress() {
  if (!deps_.routes.sendToAddress || !keysHere()) return makeReadyFuture();
  return reloadAfter(deps_.routes.sendToAddress(wallet_.walletId));
}

Future<void> WalletDetailScreen::moveToMyWallet() {
  if (!deps_.routes.moveMoney || !keysHere()) return makeReadyFuture();
  return reloadAfter(deps_.routes.moveMoney(wallet_.walletId));
}

Future<void> WalletDetailScreen::payPaymentKey() {
  if (!deps_.routes.payPaymentKey || !keysHere()) return makeReadyFuture();
  return deps_.routes.payPaymentKey(wallet_.walletId, info_ ? info_->availableSats.toString() : "0");
}

Future<std::optional<std::string>> WalletDetailScreen::rename(std::string name) {
  const Alive guard = alive();
  auto wallet = deps_.wallet;
  std::optional<app::AppError> refused = co_await wallet->renameWallet(wallet_.walletId, std::move(name));
  if (!guard()) co_return std::nullopt;
  if (!refused) {
    co_await loadInfo();
    co_return std::nullopt;
  }
  co_return l10n::errorText(deps_.formats().words(), *refused);
}

void WalletDetailScreen::renameFailed(const std::string& message) {
  if (alive()()) deps_.snacks.show(snack(message, SnackTone::Failure));
}

// ---- the menu ----

std::vector<WalletMenuItem> WalletDetailScreen::menuItems() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  const WalletDetailRoutes& routes = deps_.routes;
  using Icon = WalletMenuIcon;
  std::vector<WalletMenuItem> items;
  // A divider separates the groups; a group whose entries are all left out
  // leaves no divider behind.
  int group = 0;
  int lastGroup = 0;
  auto add = [&](WalletMenuItem item) {
    item.dividerAbove = !items.empty() && group != lastGroup;
    lastGroup = group;
    items.push_back(std::move(item));
  };
  // Without a key of it here the wallet can neither pay nor be paid, and has
  // no key to export, show or look for addresses with: nothing that needs
  // one is offered (the page says why), but its name, its kind and its
  // deletion.
  const bool keys = keysHere();
  group = 1;
  add({"set_active", isActive_ ? Icon::starFilled : Icon::starOutline,
       isActive_ ? texts.walletDetailMenuActive() : texts.walletDetailMenuSetActive(), !isActive_ && keys});
  add({"rename", Icon::pencil, texts.walletDetailMenuRename()});
  add({"kind", Icon::category, texts.walletDetailMenuKind(l10n::walletKindText(texts, kind_))});
  if (routes.getPaidCode && keys) add({"get_paid", Icon::qrCode, texts.walletDetailMenuGetPaid()});
  group = 2;
  if (keys) {
    // A single key has one address and no extended key: no payment cut into
    // parts over several addresses, no xpub, no paths below it.
    const bool oneKey = singleKey();
    if (routes.exportKeys) add({"export", Icon::download, texts.walletDetailMenuExport()});
    if (!oneKey) {
      add({"receive_split", Icon::branchingArrow,
           texts.walletDetailMenuReceiveSplit(l10n::receiveSplitText(texts, formats, receiveSplit_))});
    }
    if (offersCoins()) add({"coins", Icon::ringChart, texts.walletDetailMenuCoins()});
    if (routes.lockCoins) add({"lock", Icon::clockLock, texts.walletDetailMenuLockCoins()});
    if (!oneKey) add({"view_xpub", Icon::key, texts.walletDetailMenuXpub()});
    if (routes.importProgress) {
      // Resume while the history is owed, as the page's line says, or an
      // import of it is kept pending or runs: the page it opens goes on with
      // that import, it does not rescan a history the wallet had.
      if (importPending()) {
        add({"resume_import", Icon::circularArrow, texts.walletDetailMenuResumeImport()});
      } else {
        add({"rescan", Icon::circularArrow, texts.walletDetailMenuRescan()});
      }
    }
    if (routes.explorePaths && !oneKey) {
      add({"explore_paths", Icon::globeSearch, texts.walletDetailMenuExplorePaths()});
    }
  }
  group = 3;
  WalletMenuItem remove{"delete", Icon::deleteForever, texts.walletDetailMenuDelete()};
  remove.danger = true;
  add(std::move(remove));
  return items;
}

std::vector<WalletMenuItem> WalletDetailScreen::menuItemsFollowing(const std::vector<std::string>& shown) const {
  std::vector<WalletMenuItem> items = menuItems();
  if (items.size() != shown.size()) return items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The import ended while the menu was open: the entry the person may be
    // aiming at stays the resume it read as, and its press says that nothing
    // is left to resume. It never turns into a rescan of the whole history
    // under the pointer.
    if (shown[i] == "resume_import" && items[i].value == "rescan") {
      items[i].value = "resume_import";
      items[i].text = l10n::AppLocalizations(deps_.formats().words()).walletDetailMenuResumeImport();
    }
  }
  return items;
}

Future<void> WalletDetailScreen::onMenu(std::string value) {
  const WalletDetailRoutes& routes = deps_.routes;
  // A menu opened before the wallet was found without its keys offers
  // nothing it can now do.
  if (!keysHere() && value != "rename" && value != "kind" && value != "delete") return makeReadyFuture();
  if (value == "set_active") return setAsActiveWallet();
  if (value == "rename") {
    ++renameRequests_;
    redraw();
    return makeReadyFuture();
  }
  if (value == "kind") return chooseKind();
  if (value == "get_paid") {
    receive();
    return makeReadyFuture();
  }
  if (value == "export" && routes.exportKeys) return routes.exportKeys(wallet_.walletId, name());
  if (value == "receive_split") return chooseReceiveSplit();
  if (value == "coins") {
    setShowCoins(true);
    return makeReadyFuture();
  }
  if (value == "lock") return openLockCoins();
  if (value == "view_xpub") return showXpubDialog();
  if (value == "rescan") return rescanWallet();
  if (value == "resume_import") return resumeImport();
  if (value == "explore_paths" && routes.explorePaths) return routes.explorePaths(wallet_.walletId, name());
  if (value == "delete") return deleteWallet();
  return makeReadyFuture();
}

void WalletDetailScreen::settingNotSaved(const std::exception_ptr& error) {
  actionsLog().warning("Could not save a setting of " + wallet_.walletId + ": " + errorText(error));
  showFailure(error, l10n::AppLocalizations(deps_.formats().words()).failedSaveSettings());
}

void WalletDetailScreen::showFailure(const std::exception_ptr& error, const std::string& lead) {
  if (deps_.showError) {
    deps_.showError(error, lead);
  } else {
    deps_.snacks.show(errorSnackMessage(deps_.formats().words(), error, lead, nullptr));
  }
}

Future<void> WalletDetailScreen::setAsActiveWallet() {
  const Alive guard = alive();
  auto wallet = deps_.wallet;
  std::exception_ptr failure;
  try {
    co_await wallet->setActiveWalletId(wallet_.walletId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!guard()) co_return;
  if (failure) {
    settingNotSaved(failure);
    co_return;
  }
  isActive_ = true;
  redraw();
  deps_.snacks.show(snack(l10n::AppLocalizations(deps_.formats().words()).walletDetailSetActiveDone(name())));
}

Future<void> WalletDetailScreen::chooseKind() {
  const Alive guard = alive();
  const app::WalletKind kinds[] = {app::WalletKind::everyday, app::WalletKind::agent};
  std::function<ChoiceDialog()> write = [formats = deps_.formats, kinds, current = kind_] {
    const l10n::AppLocalizations texts(formats().words());
    ChoiceDialog written;
    written.title = texts.walletDetailKindTitle();
    for (app::WalletKind kind : kinds) {
      written.rows.push_back(
          {l10n::walletKindText(texts, kind), l10n::walletKindText(texts, kind, true), kind == current});
    }
    return written;
  };
  ChoiceDialog dialog = write();
  dialog.again = write;
  auto dialogs = deps_.dialogs;
  std::optional<std::size_t> chosen = co_await dialogs->choose(std::move(dialog));
  if (!chosen || *chosen >= std::size(kinds) || !guard() || kinds[*chosen] == kind_) co_return;
  std::exception_ptr failure;
  try {
    const app::WalletPolicyService policies(deps_.configDb);
    co_await policies.setKind(wallet_.walletId, kinds[*chosen]);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && guard()) settingNotSaved(failure);
}

Future<std::optional<app::ReceiveSplit>> WalletDetailScreen::showReceiveSplitDialog(WalletDialogs& dialogs,
                                                                                    const l10n::Formats& formats,
                                                                                    app::ReceiveSplit current) {
  const l10n::AppLocalizations texts(formats.words());
  ChoiceDialog dialog;
  dialog.title = texts.receiveSplitDialogTitle();
  dialog.body = texts.receiveSplitDialogBody();
  std::vector<app::ReceiveSplit> splits;
  for (std::size_t i = 0; i < wallet::kEnumCount<app::ReceiveSplit>; ++i) {
    const app::ReceiveSplit split = *wallet::enumFromIndex<app::ReceiveSplit>(i);
    splits.push_back(split);
    dialog.rows.push_back({l10n::receiveSplitText(texts, formats, split),
                           l10n::receiveSplitText(texts, formats, split, true), split == current});
  }
  std::optional<std::size_t> chosen = co_await dialogs.choose(std::move(dialog));
  if (!chosen || *chosen >= splits.size()) co_return std::nullopt;
  co_return splits[*chosen];
}

Future<void> WalletDetailScreen::chooseReceiveSplit() {
  const Alive guard = alive();
  auto dialogs = deps_.dialogs;
  const l10n::Formats formats = deps_.formats();
  std::optional<app::ReceiveSplit> chosen = co_await showReceiveSplitDialog(*dialogs, formats, receiveSplit_);
  if (!chosen || !guard() || *chosen == receiveSplit_) co_return;
  std::exception_ptr failure;
  try {
    const app::WalletPolicyService policies(deps_.configDb);
    co_await policies.setReceiveSplit(wallet_.walletId, *chosen);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && guard()) settingNotSaved(failure);
}

Future<void> WalletDetailScreen::openLockCoins() {
  if (!deps_.routes.lockCoins) co_return;
  const Alive guard = alive();
  LockCoinsInput input;
  input.walletName = name();
  input.balance = info_ ? info_->availableSats : wallet_.balance;
  input.onTheWay = info_ ? info_->pendingSats : BigInt();
  input.history = historyState();
  input.height = [q = query()]() mutable { return q.chainTipHeight(); };
  input.onLock = [wallet = deps_.wallet, identityDb = deps_.identityDb, id = wallet_.walletId](
                     std::int64_t sats, std::int64_t lockHeight) {
    return lockWith(wallet, identityDb, id, lockHeight, sats);
  };
  auto open = deps_.routes.lockCoins;
  const bool locked = co_await open(std::move(input));
  if (!guard() || !locked) co_return;
  unawaited(loadInfo());
  loadTransactions();
}

Future<void> WalletDetailScreen::openLockedCoins() {
  if (!deps_.routes.lockedCoins) co_return;
  const Alive guard = alive();
  LockedCoinsInput input;
  input.walletName = name();
  input.loadLocks = [this, guard] {
    if (!guard()) return makeReadyFuture(LocksRecord{});
    return loadLocks();
  };
  input.onUnlock = [wallet = deps_.wallet, identityDb = deps_.identityDb, id = wallet_.walletId](std::string key) {
    return unlockWith(wallet, identityDb, id, std::move(key));
  };
  auto open = deps_.routes.lockedCoins;
  const bool unlocked = co_await open(std::move(input));
  if (!guard() || !unlocked) co_return;
  unawaited(loadInfo());
  loadTransactions();
}

Future<app::BenfordSplitResult> WalletDetailScreen::runSplit(app::CoinSplitPlan plan) {
  const Alive guard = alive();
  const bool perCoin = plan.size() == app::SplitSize::perCoin;
  const std::int64_t pieces = perCoin ? plan.perCoin() : 50;
  std::vector<std::string> keys;
  for (const auto& coin : plan.chosen()) keys.push_back(coin.key);
  auto wallet = deps_.wallet;
  app::BenfordSplitResult result =
      co_await wallet->splitUTXOsToBenford(perCoin ? std::nullopt : plan.partSats(), pieces, std::move(keys),
                                           wallet_.walletId);
  if (guard()) {
    unawaited(loadInfo());
    loadTransactions();
  }
  co_return result;
}

Future<void> WalletDetailScreen::showXpubDialog() {
  const Alive guard = alive();
  auto wallet = deps_.wallet;
  std::optional<std::string> key;
  std::exception_ptr failure;
  try {
    Future<std::optional<std::string>> reading = wallet->getXPub(wallet_.walletId);
    key = co_await reading;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!guard()) co_return;
  const l10n::AppLocalizations texts(deps_.formats().words());
  if (failure) {
    // A key the keychain could not read is not one the wallet lacks: said
    // as it is (locked, or could not be read).
    actionsLog().warning("Could not read the extended public key of " + wallet_.walletId + ": " + errorText(failure));
    showFailure(failure, texts.failedLoadWalletKeys());
    co_return;
  }
  if (!key || key->empty()) {
    deps_.snacks.show(snack(texts.walletDetailXpubUnavailable()));
    co_return;
  }
  auto dialogs = deps_.dialogs;
  auto clipboard = deps_.clipboard;
  std::function<XpubDialog()> write = [formats = deps_.formats, shown = *key] {
    const l10n::AppLocalizations now(formats().words());
    return XpubDialog{now.walletDetailXpubTitle(), shown, now.commonClose(), now.commonCopy()};
  };
  XpubDialog dialog = write();
  dialog.again = write;
  const bool copied = co_await dialogs->showXpub(std::move(dialog));
  if (!copied) co_return;
  if (clipboard) clipboard->writeText(*key);
  if (guard()) deps_.snacks.show(snack(texts.walletDetailXpubCopied(), SnackTone::Success));
}

Future<void> WalletDetailScreen::rescanWallet() {
  if (!deps_.routes.importProgress) co_return;
  const Alive guard = alive();
  auto open = deps_.routes.importProgress;
  const RescanRequest request{name(), 20, wallet_.walletId};
  co_await open(request);
  if (guard()) loadTransactions();
}

bool WalletDetailScreen::singleKey() const { return info_ && app::isSingleKeyType(info_->walletType); }

bool WalletDetailScreen::importPending() const {
  const app::BitcoinWalletService& wallet = *deps_.wallet;
  const std::string& id = wallet_.walletId;
  return wallet.historyOwed(id) || wallet.isImportPending(id) || wallet.importRunning(id);
}

Future<void> WalletDetailScreen::resumeImport() {
  if (!deps_.routes.importProgress) return makeReadyFuture();
  // Read at the press, from the facade: a menu opened before the import
  // ended still offers the resume.
  if (!importPending()) {
    // The import ended after the menu was opened: its history is checked,
    // and a page opened now would only look the whole history up again.
    deps_.snacks.show(snack(l10n::AppLocalizations(deps_.formats().words()).walletDetailNothingOwed(name())));
    return makeReadyFuture();
  }
  return rescanWallet();
}

Future<void> WalletDetailScreen::deleteWallet() {
  const Alive guard = alive();
  // Everything the steps after the confirmation use is held here: they run
  // to the end even when the screen goes meanwhile.
  const std::string walletId = wallet_.walletId;
  auto wallet = deps_.wallet;
  auto dialogs = deps_.dialogs;
  auto appLock = deps_.appLock;
  host::SecureStorage* keychain = deps_.keychain;
  const SnackHandle snacks = deps_.snacks;
  const l10n::AppLocalizations texts(deps_.formats().words());

  // Whether this is the only wallet is asked first; while the wallets
  // cannot be listed (the keychain fails the read of the deletions under
  // way) it is not known, and the page says why rather than nothing.
  app::WalletQueryService q = query();
  std::vector<app::WalletInfo> wallets;
  std::exception_ptr unlisted;
  try {
    Future<std::vector<app::WalletInfo>> listing = q.getAllWallets();
    wallets = co_await listing;
  } catch (...) {
    unlisted = std::current_exception();
  }
  if (!guard()) co_return;
  if (unlisted) {
    actionsLog().warning("Did not delete " + walletId + ": " + errorText(unlisted));
    showFailure(unlisted, texts.failedRemoveWallet());
    co_return;
  }
  if (wallets.size() <= 1) {
    std::function<NoticeDialog()> lastOne = [formats = deps_.formats] {
      const l10n::AppLocalizations now(formats().words());
      return NoticeDialog{now.walletDetailCannotDeleteTitle(), now.walletDetailCannotDeleteBody(), now.commonOk()};
    };
    NoticeDialog notice = lastOne();
    notice.again = lastOne;
    co_await dialogs->notice(std::move(notice));
    co_return;
  }
  // A deletion that could not be stored now is refused before anything is
  // asked of the person (the confirmation, the wallet password), saying why.
  Future<std::exception_ptr> checking = wallet->deletionRefusal();
  const std::exception_ptr unstorable = co_await checking;
  if (!guard()) co_return;
  if (unstorable) {
    actionsLog().warning("Did not delete " + walletId + ": " + errorText(unstorable));
    showFailure(unstorable, texts.failedRemoveWallet());
    co_return;
  }
  // A wallet without its keys here has none to export first.
  std::function<DeleteDialog()> write = [formats = deps_.formats, keys = keysHere()] {
    const l10n::AppLocalizations now(formats().words());
    return DeleteDialog{now.walletDetailDeleteTitle(),
                        now.walletDetailDeletePermanent(),
                        now.walletDetailDeleteKeysWarning(),
                        now.walletDetailDeleteHistory(),
                        now.commonCancel(),
                        keys ? now.walletDetailExportFirst() : std::string(),
                        now.walletDetailDeletePermanently()};
  };
  DeleteDialog dialog = write();
  dialog.again = write;
  for (;;) {
    std::optional<DeleteChoice> choice = co_await dialogs->confirmDelete(dialog);
    if (!guard() || !choice || *choice == DeleteChoice::cancel) co_return;
    if (*choice == DeleteChoice::deleteWallet) break;
    if (!deps_.routes.exportKeys) co_return;
    auto exportKeys = deps_.routes.exportKeys;
    const std::string shownName = name();
    co_await exportKeys(walletId, shownName);
    if (!guard()) co_return;
  }
  std::string reason = texts.lockReasonDeleteWallet(name());
  const bool confirmed = co_await appLock->confirm(std::move(reason));
  if (!confirmed || !guard()) co_return;
  // A keychain that stays locked would keep every key of a wallet that is
  // gone: nothing is changed, and the page says why.
  std::exception_ptr refused;
  try {
    Future<void> unlocking = keychain->ensureUnlocked();
    co_await unlocking;
  } catch (...) {
    refused = std::current_exception();
  }
  if (refused) {
    actionsLog().warning("Did not delete " + walletId + ": " + errorText(refused));
    if (!guard()) co_return;
    showFailure(refused, l10n::AppLocalizations(deps_.formats().words()).failedRemoveWallet());
    co_return;
  }

  // The one deletion of the facade: stored first, then the wallet leaves
  // every list, another wallet becomes active, its keys and kind go and the
  // worker is told until it answers. A key that stays is tried again at
  // each start, and the page says so.
  std::vector<app::KeychainStorageImpl::KeyLeft> keysLeft;
  std::exception_ptr notDeleted;
  try {
    Future<std::vector<app::KeychainStorageImpl::KeyLeft>> deleting = wallet->deleteWallet(walletId);
    keysLeft = co_await deleting;
  } catch (...) {
    notDeleted = std::current_exception();
  }
  if (notDeleted) {
    actionsLog().warning("Could not delete " + walletId + ": " + errorText(notDeleted));
    if (guard()) showFailure(notDeleted, l10n::AppLocalizations(deps_.formats().words()).failedRemoveWallet());
    co_return;
  }
  if (!guard()) co_return;
  if (!keysLeft.empty()) {
    snacks.show(walletKeysLeftMessage(deps_.formats));
    co_return;
  }
  SnackMessage done = snack(texts.walletDetailDeleted(), SnackTone::Success);
  done.duration = Duration::seconds(2);
  snacks.show(std::move(done));
}

}  // namespace qm::ui
