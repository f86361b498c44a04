/*
 * Keeps what the wallets pane shows: the shell's view, plus the active id, agent ids and import
 * origins that three coroutines fetch. The constructor starts those reads and subscribes to their
 * changes; later events either update a field directly or start a read again, then notify the
 * listeners. The header and the rows are computed afresh from these fields on each call, so a
 * caller must ask again after a notification. Callbacks and coroutines hold a reference to the
 * model's lifetime and test it before they touch the model again.
 */
#include "app/ui/shell/model/wallets_pane_model.h"

#include <algorithm>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/texts/desktop_text.h"
#include "app/services/amounts.h"

namespace qm::ui {

BigInt walletBalanceOf(const app::WalletInfo& wallet) { return wallet.totalBalance(); }

BigInt walletOnTheWayOf(const app::WalletInfo& wallet) { return wallet.pendingSats; }

std::string bsvFixed4(const BigInt& sats) {
  // Every balance a wallet can hold fits; a larger figure is shown in whole
  // satoshis rather than wrapped.
  if (!sats.fitsInt64()) return sats.toString();
  // For example, 150000000 satoshis read 1.5000.
  return app::Amounts::bsvFixed(sats.toInt64(), 4);
}

std::string walletsEmptyText(const WalletsView& view, const l10n::Catalogue& words) {
  if (view.notListed) return l10n::appErrorText(words, *view.notListed);
  return l10n::AppLocalizations(words).walletsPaneEmpty();
}

std::string noActiveWalletText(const WalletsView& view, const l10n::Catalogue& words) {
  if (view.notListed) return l10n::appErrorText(words, *view.notListed);
  const l10n::AppLocalizations t(words);
  // Must come before the search for keys: over an empty list that search is false, and the text
  // would blame missing keys where there is no wallet at all. With two wallets, neither having its
  // keys here, the search is rightly false.
  if (view.wallets.empty()) return t.desktopNoActiveWallet();
  const bool anyWithKeys = std::any_of(view.wallets.begin(), view.wallets.end(),
                                       [](const app::WalletInfo& wallet) { return wallet.keysOnDevice; });
  return anyWithKeys ? t.desktopNoActiveWalletChoose() : t.walletsNoneWithKeysHere();
}

std::vector<std::string> walletsNotesText(const WalletsView& view, const l10n::Catalogue& words) {
  const l10n::AppLocalizations t(words);
  std::vector<std::string> notes;
  if (!view.notes.heldForLaterBuild.empty()) {
    notes.push_back(t.walletsHeldForLaterDeletion(l10n::listed(words, view.notes.heldForLaterBuild)));
  }
  if (!view.notes.heldByUnreadRecord.empty()) {
    notes.push_back(t.walletsHeldByUnreadRecord(l10n::listed(words, view.notes.heldByUnreadRecord)));
  }
  if (view.notes.recordUnread) notes.push_back(t.walletsDeletionRecordKept());
  return notes;
}

WalletsPaneModel::WalletsPaneModel(Deps deps, WalletsView view) : deps_(std::move(deps)), view_(std::move(view)) {
  ignore(loadActive());
  if (deps_.activeWalletChanges) {
    // The lifetime reference is captured beside `this` and tested first, because a callback may
    // still arrive once the model has ended.
    activeChanges_ = deps_.activeWalletChanges().listen([this, life = life_.ref()](const std::string& id) {
      if (!life.alive()) return;
      activeId_ = id;
      notifyListeners();
    });
  }
  if (deps_.historyChanges) {
    historyChanges_ = deps_.historyChanges().listen([this, life = life_.ref()](const std::string& id) {
      // Nothing is stored here, since the rows ask for the history when they are built. A change
      // to a wallet outside the current list causes no redraw.
      if (life.alive() && walletById(id) != nullptr) notifyListeners();
    });
  }
  if (deps_.network) {
    // Most changes of the sources leave the answer as it was: only a new
    // answer changes what an owed history waits for.
    networkAnswered_ = app::canCheckHistory(deps_.network->facts());
    networkListener_ = deps_.network->addListener([this, life = life_.ref()] {
      if (!life.alive()) return;
      const bool answers = app::canCheckHistory(deps_.network->facts());
      if (answers == networkAnswered_) return;
      networkAnswered_ = answers;
      notifyListeners();
    });
  }
  ignore(loadKinds());
  if (deps_.addPolicyListener) {
    policyListener_ = deps_.addPolicyListener([this, life = life_.ref()] {
      if (life.alive()) ignore(loadKinds());
    });
    // Kept as a flag of its own because the listener id is a plain number whose initial 0 does not
    // tell whether anything was registered.
    listensToPolicies_ = true;
  }
  ignore(loadOrigins());
  if (deps_.addKeychainOpenedListener) {
    // What could not be read is read again; what was read stays.
    keychainListener_ = deps_.addKeychainOpenedListener([this, life = life_.ref()] {
      if (!life.alive()) return;
      ignore(loadActive());
      ignore(loadOrigins());
    });
  }
}

WalletsPaneModel::~WalletsPaneModel() {
  // Ended before anything is unregistered, so that a callback or a resumed coroutine from here on
  // finds the model gone and leaves its fields alone.
  life_.end();
  if (listensToPolicies_ && deps_.removePolicyListener) deps_.removePolicyListener(policyListener_);
  if (keychainListener_ && deps_.removeKeychainOpenedListener) deps_.removeKeychainOpenedListener(*keychainListener_);
  activeChanges_.cancel();
  historyChanges_.cancel();
  // The id is set only where the network source was present, so the pointer needs no test of its
  // own.
  if (networkListener_) deps_.network->removeListener(*networkListener_);
}

void WalletsPaneModel::setView(WalletsView view) {
  // Compared before the move below overwrites the old number. A view with the same list number is
  // only redrawn; a new one is drawn at once with the marks already known, and the reads then fill
  // in the rest. Agent ids are not read here, as they follow the policy listener.
  const bool newList = view.listNumber != view_.listNumber;
  view_ = std::move(view);
  notifyListeners();
  if (newList) {
    ignore(loadActive());
    ignore(loadOrigins());
  }
}

Future<void> WalletsPaneModel::loadActive() {
  if (!deps_.getActiveWalletId) co_return;
  const LifeRef life = life_.ref();
  std::optional<std::string> answer;
  try {
    Future<std::optional<std::string>> asking = deps_.getActiveWalletId();
    answer = co_await asking;
  } catch (...) {
    // Not known (the keychain is locked, or could not be read): no wallet is
    // marked active, and the keychain's opening asks again.
  }
  if (!life.alive()) co_return;
  // After a failed read the answer is still empty, so this also clears a mark set earlier.
  activeId_ = std::move(answer);
  notifyListeners();
}

Future<void> WalletsPaneModel::loadKinds() {
  if (!deps_.agentWalletIds) co_return;
  const LifeRef life = life_.ref();
  std::vector<std::string> ids;
  try {
    Future<std::vector<std::string>> asking = deps_.agentWalletIds();
    ids = co_await asking;
  } catch (...) {
    // The configuration database may not be open: the marks stay as they are.
    co_return;
  }
  if (!life.alive()) co_return;
  // The whole set is replaced, so a wallet that is no longer an agent's loses its mark.
  agentIds_ = std::set<std::string>(ids.begin(), ids.end());
  notifyListeners();
}

// Reads in three steps: reserve an empty entry for each new wallet, ask about those wallets in one
// call, then fill the entries or take them back. If A and B were asked about before and a list of
// A, B and C arrives, only C is asked about.
Future<void> WalletsPaneModel::loadOrigins() {
  if (!deps_.phraseImports) co_return;
  const LifeRef life = life_.ref();
  std::vector<app::WalletInfo> asked;
  for (const auto& wallet : view_.wallets) {
    // Asked about once, also while an earlier read of it is under way.
    if (app::originNamesType(wallet.walletType) && origins_.emplace(wallet.walletId, std::nullopt).second) {
      asked.push_back(wallet);
    }
  }
  if (asked.empty()) co_return;
  std::set<std::string> imported;
  bool read = true;
  try {
    Future<std::set<std::string>> asking = deps_.phraseImports(asked);
    imported = co_await asking;
  } catch (...) {
    // A keychain that could not be read told nothing of these wallets: their
    // kinds stay not known, and the keychain's opening asks again.
    read = false;
  }
  if (!life.alive()) co_return;
  if (!read) {
    // Without removing the reserved entries the insertion above would fail next time, and these
    // wallets would never be asked about again. Listeners need no word of it: an empty entry and a
    // missing one give the same kind.
    for (const auto& wallet : asked) origins_.erase(wallet.walletId);
    co_return;
  }
  for (const auto& wallet : asked) {
    // The answer holds only the phrase imports, so each wallet asked about but absent from it is
    // settled as `other`.
    origins_[wallet.walletId] =
        imported.count(wallet.walletId) != 0 ? app::ImportOrigin::phrase : app::ImportOrigin::other;
  }
  notifyListeners();
}

std::string WalletsPaneModel::kindOf(const app::WalletInfo& wallet, const l10n::Formats& formats) const {
  // Stands when there is no reader of origins: the kind is then named at once instead of staying
  // empty for a read that never comes. With a reader, a missing entry and an empty one both count
  // as not known.
  std::optional<app::ImportOrigin> origin = app::ImportOrigin::other;
  if (deps_.phraseImports) {
    auto known = origins_.find(wallet.walletId);
    origin = known != origins_.end() ? known->second : std::nullopt;
  }
  const std::optional<std::string> type = app::shownWalletType(wallet.walletType, origin);
  if (!type) return std::string();
  return l10n::desktopWalletTypeText(formats.words(), *type);
}

WalletsPaneHeader WalletsPaneModel::header() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  // Uses the same two amount functions as the rows, so the total and the rows are drawn from the
  // same figures.
  const HistoryTotal sums = historyTotal(view_.wallets, deps_.history, walletBalanceOf, walletOnTheWayOf);
  const BigInt& total = sums.sats;
  const BigInt& onTheWay = sums.onTheWay;
  WalletsPaneHeader header;
  if (view_.notListed) {
    // No wallet could be listed: neither how many there are nor what they
    // hold is known, and the list's place says why.
    header.total = t.walletDetailBalanceNotKnown();
    header.totalKnown = false;
    return header;
  }
  header.count = t.walletsPaneCount(static_cast<std::int64_t>(view_.wallets.size()));
  header.notChecked = totalNotCheckedMark(formats.words(), sums);
  header.keysNotHere = totalKeysNotHereMark(formats.words(), sums);
  // The count and both marks are already set, so they stay beside the replacement text; only the
  // available line and the amount on the way are left at their defaults.
  if (auto notKnown = totalNotKnownText(formats.words(), sums)) {
    header.total = *notKnown;
    header.totalKnown = false;
    return header;
  }
  header.total = bsv4(formats, total);
  header.available = onTheWay.isZero()
                         ? t.walletsPaneAvailable(l10n::desktopSats(formats, total))
                         : t.walletsPaneAvailableOnTheWay(l10n::desktopSats(formats, total),
                                                          l10n::desktopSats(formats, onTheWay));
  header.onTheWay = onTheWay;
  return header;
}

std::vector<WalletsPaneRow> WalletsPaneModel::rows() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  std::vector<WalletsPaneRow> rows;
  rows.reserve(view_.wallets.size());
  for (const auto& wallet : view_.wallets) {
    WalletsPaneRow row;
    row.walletId = wallet.walletId;
    row.name = wallet.name;
    row.brc100 = view_.brc100WalletId == wallet.walletId;
    // An empty active id equals no string, so no row is marked while the active wallet is not
    // known.
    row.active = activeId_ == wallet.walletId;
    row.agent = agentIds_.count(wallet.walletId) != 0;
    row.kind = kindOf(wallet, formats);
    row.created = formats.date(wallet.createdAt);
    const WalletHistoryState history = deps_.history ? deps_.history(wallet.walletId) : WalletHistoryState();
    row.history = walletHistoryMark(formats, history);
    if (!wallet.keysOnDevice) {
      // What it lacks says more than what its history waits for.
      row.keysNotHere = true;
      row.history = t.walletsPaneKeysNotHere();
    }
    // Depends on the history alone: a wallet without its keys here still shows its balance when
    // its history is known. In this branch `zeroBalance` keeps its default of true, so
    // `balanceKnown` has to be looked at first.
    if (auto notKnown = balanceNotKnownText(formats.words(), history)) {
      // Its figure says nothing of what its keys hold yet.
      row.available = *notKnown;
      row.balanceKnown = false;
    } else {
      const BigInt balance = walletBalanceOf(wallet);
      const BigInt onTheWay = walletOnTheWayOf(wallet);
      row.available = onTheWay.isZero() ? bsvFixed4(balance)
                                        : t.walletsPaneBalanceOnTheWay(bsvFixed4(balance), bsvFixed4(onTheWay));
      row.zeroBalance = balance.isZero();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<RowAction> WalletsPaneModel::actionsFor(const std::string& walletId) {
  const l10n::AppLocalizations t(deps_.formats().words());
  std::vector<RowAction> actions;
  actions.push_back(RowAction{t.walletsPaneOpen(), "open-in-new", [this, walletId, life = life_.ref()] {
                                if (life.alive()) open(walletId);
                              }});
  const app::WalletInfo* wallet = walletById(walletId);
  // A wallet missing from the list is still offered the action; one that is listed without its
  // keys is not. The choice is made when the actions are built, and each action carries its own
  // copy of the id.
  if (activeId_ != walletId && (wallet == nullptr || wallet->keysOnDevice)) {
    actions.push_back(RowAction{t.walletsPaneMakeActive(), "star-outline", [this, walletId, life = life_.ref()] {
                                  // Not caught here: the loop reports it, and the
                                  // pane shows nothing and changes nothing.
                                  if (life.alive()) unawaited(setActive(walletId));
                                }});
  }
  return actions;
}

void WalletsPaneModel::open(const std::string& walletId) {
  if (deps_.onOpenWallet) deps_.onOpenWallet(walletId);
}

Future<void> WalletsPaneModel::create() {
  if (!offersCreate()) co_return;
  const LifeRef life = life_.ref();
  Future<std::optional<bool>> closed = deps_.navigator->push(deps_.createWallet());
  std::optional<bool> created = co_await closed;
  // An empty result and false both end here; only true leads to a reload.
  if (!life.alive() || created != true) co_return;
  if (deps_.onWalletsChanged) deps_.onWalletsChanged();
}

void WalletsPaneModel::import() {
  if (!offersImport()) return;
  // The shell's callback is handed over as it is, possibly empty, so a reload after an import does
  // not pass through this model or its lifetime test.
  deps_.importOptions(*deps_.navigator, deps_.onWalletsChanged);
}

// The id is taken by value so that it outlives the caller's string while the coroutine waits. A
// failure is thrown at the wait, before the active id, the message or the reload is reached.
Future<void> WalletsPaneModel::setActive(std::string walletId) {
  const LifeRef life = life_.ref();
  Future<void> setting = deps_.setActiveWalletId(walletId);
  co_await setting;
  if (!life.alive()) co_return;
  activeId_ = walletId;
  notifyListeners();
  // Looked up after the wait, as the list may have been replaced meanwhile. If the wallet is gone
  // there is no message, but the reload is still asked for.
  if (const app::WalletInfo* wallet = walletById(walletId)) {
    SnackMessage message;
    message.text = l10n::AppLocalizations(deps_.formats().words()).walletsPaneMadeActive(wallet->name);
    message.tone = SnackTone::Success;
    message.duration = Duration::seconds(2);
    deps_.snacks.show(std::move(message));
  }
  if (deps_.onWalletsChanged) deps_.onWalletsChanged();
}

// The pointer leads into the held view and is valid only until `setView` replaces it, so it must
// not be kept across a wait.
const app::WalletInfo* WalletsPaneModel::walletById(const std::string& walletId) const {
  for (const auto& wallet : view_.wallets) {
    if (wallet.walletId == walletId) return &wallet;
  }
  return nullptr;
}

}  // namespace qm::ui
