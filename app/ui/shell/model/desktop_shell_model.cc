/*
 * Keeps one navigator per pane key, and lets the key at which the history stands decide which pane
 * is shown. A change of pane alters the history first and then goes through showCurrentPane, which
 * builds the pane if needed and tells the listeners. Wallet events lead, after a debounce, to
 * loadWallets, which publishes a new WalletsView and drops the panes and history entries of
 * wallets that are gone. The coroutines take a LifeRef before their first wait and test it before
 * they touch the model again, because the model may be destroyed while they are suspended.
 */
#include "app/ui/shell/model/desktop_shell_model.h"

#include "app/ui/core/finished_flow.h"
#include "app/ui/core/leave_guard.h"
#include "app/ui/core/titled_page.h"

#include <algorithm>
#include <exception>
#include <set>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "app/ui/shell/model/wallets_pane_model.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace {

bool isWalletKey(std::string_view key) { return key.starts_with(kWalletKeyPrefix); }

// The first-page factory of a named pane, or null for a wallet key.
const ShellRoutes::PaneRoot* namedRoot(const ShellRoutes& routes, std::string_view key) {
  // The pointer returned may lead to an empty factory: null means the key is not a named pane,
  // while an empty factory means the pane's screen is not connected. Callers have to test both.
  if (key == "overview") return &routes.overview;
  if (key == "activity") return &routes.activity;
  if (key == "wallets") return &routes.wallets;
  if (key == "contacts") return &routes.contacts;
  if (key == "profile") return &routes.profile;
  if (key == "settings") return &routes.settings;
  if (key == "agent-requests") return &routes.agentRequests;
  if (key == "agent-activity") return &routes.agentActivity;
  return nullptr;
}

// The page on top of the pane, under any sheet or card over it; null when
// only sheets are there.
Page* pageUnderSheets(const Navigator& pane) {
  // The search runs from the top of the stack down. With a first page, an import page and a sheet
  // on the stack, it skips the sheet and gives the import page.
  const std::vector<const RouteEntry*> routes = pane.routes();
  auto page = std::find_if(routes.rbegin(), routes.rend(),
                           [](const RouteEntry* route) { return route->name() != kSheetRouteName; });
  return page != routes.rend() ? (*page)->page() : nullptr;
}

// Runs `task` as a later task of the loop, after the current event, while
// `life` lasts.
void afterThisTask(LifeRef life, std::function<void()> task) {
  // The closure carries its own LifeRef and tests it when it runs, not when it is posted, so a
  // task that captured the model does nothing once the model has ended.
  EventLoop::current()->post([life, task = std::move(task)] {
    if (life.alive()) task();
  });
}

}  // namespace

DesktopShellModel::DesktopShellModel(Deps deps) : deps_(std::move(deps)) {}

// The order matters: ending the life first makes waiting coroutines and posted tasks stop, and
// only then are the panes taken down, last built first, while the other members still exist for
// the pages to read.
DesktopShellModel::~DesktopShellModel() {
  life_.end();
  reloadTimer_.cancel();
  // Pages may read the shell while they go.
  while (!panes_.empty()) panes_.pop_back();
}

void DesktopShellModel::start() {
  // The pane is built before the list is asked for, so there is a page to show while the load is
  // still running.
  paneFor(currentKey());
  ignore(loadWallets());
}

// ---- panes and history ----

void DesktopShellModel::go(const std::string& key) {
  // Choosing the pane already shown adds no history entry; it only closes the pages above the
  // first one.
  if (key == currentKey()) {
    if (Navigator* pane = builtPane(key)) pane->popUntilFirst();
    return;
  }
  // A flow that is over is not kept: the pane opens at its first page when
  // it is chosen again.
  if (Navigator* left = paneNavigator(); left != nullptr && left->canPop()) {
    // Only the top page is asked. A flow still under way keeps its pages, so the person finds it
    // where it was left.
    const auto* last = dynamic_cast<const FinishedFlowPage*>(left->top().page());
    if (last != nullptr && last->flowFinished()) left->popUntilFirst();
  }
  history_ = historyGo(std::move(history_), key);
  showCurrentPane();
}

// The key is looked up again after the reload rather than trusting it: a load can fail or be
// overtaken by a later one without throwing, and then the wallet may still be absent.
Future<void> DesktopShellModel::openWallet(std::string walletId) {
  const LifeRef life = life_.ref();
  const std::string key = std::string(kWalletKeyPrefix) + walletId;
  if (!walletFor(key)) {
    Future<void> loading = loadWallets();
    co_await loading;
    if (!life.alive()) co_return;
  }
  go(walletFor(key) ? key : std::string("wallets"));
}

// Pages go before history: with two pages on the current pane, the first call asks the top one to
// close, and only a later call, with one page left, steps back to the previous pane.
void DesktopShellModel::back() {
  Navigator* pane = paneNavigator();
  if (pane != nullptr && pane->canPop()) {
    // The page may refuse to close, and the history is left alone in that case too.
    ignore(pane->maybePop());
    return;
  }
  if (!history_.canGoBackInHistory()) return;
  // A page with unsaved edits is asked before the shell goes back.
  if (pane != nullptr && dynamic_cast<LeaveGuard*>(pane->top().page()) != nullptr) {
    // Asking needs a wait, so the step back is made by the coroutine once the answer is in.
    ignore(backAfterAsking());
    return;
  }
  history_ = historyBack(std::move(history_));
  showCurrentPane();
}

Future<void> DesktopShellModel::backAfterAsking() {
  const LifeRef life = life_.ref();
  Navigator* pane = paneNavigator();
  auto* guard = pane != nullptr ? dynamic_cast<LeaveGuard*>(pane->top().page()) : nullptr;
  if (guard == nullptr) co_return;
  Future<bool> asked = guard->mayLeave();
  const bool leave = co_await asked;
  // The history is tested again because it may have changed while the page was asking; the test
  // made in back() is out of date by now.
  if (!leave || !life.alive() || !history_.canGoBackInHistory()) co_return;
  history_ = historyBack(std::move(history_));
  showCurrentPane();
}

void DesktopShellModel::forward() {
  if (!history_.canGoForward()) return;
  history_ = historyForward(std::move(history_));
  showCurrentPane();
}

bool DesktopShellModel::canGoBack() const {
  Navigator* pane = paneNavigator();
  return (pane != nullptr && pane->canPop()) || history_.canGoBackInHistory();
}

// A linear search by key. The navigator is held by a unique_ptr, so the pointer stays good when
// panes_ grows, but not after loadWallets erases the pane.
Navigator* DesktopShellModel::builtPane(const std::string& key) const {
  for (const auto& pane : panes_) {
    if (pane.key == key) return pane.navigator.get();
  }
  return nullptr;
}

Navigator* DesktopShellModel::paneNavigator() const { return builtPane(currentKey()); }

std::vector<std::string> DesktopShellModel::paneKeys() const {
  std::vector<std::string> keys;
  for (const auto& pane : panes_) keys.push_back(pane.key);
  return keys;
}

// Each key gets at most one navigator, since a built one is returned first. The factory of the
// first page captures the key by value and looks up the screen through rootScreenFor.
Navigator& DesktopShellModel::paneFor(const std::string& key) {
  if (Navigator* built = builtPane(key)) return *built;
  Route<NoResult> first{"pane-root", [this, key](const PageContext& context) { return rootScreenFor(context, key); },
                        nullptr};
  auto navigator = std::make_unique<Navigator>(AnyRoute(std::move(first)));
  // The title is followed at once, while a page that is leaving still exists and its listener can
  // be removed. The redraw is put off by paneRoutesChanged.
  navigator->addObserver([this, key](const NavigationEvent& event) {
    followPageTitle(key);
    paneRoutesChanged();
    // The page under the one that closed is shown again.
    if (event.kind == NavigationEvent::Kind::Pop) shownAgain();
  });
  panes_.push_back(Pane{key, std::move(navigator)});
  return *panes_.back().navigator;
}

void DesktopShellModel::paneRoutesChanged() {
  // Deferred so that listeners run after the navigator has finished the change it is reporting,
  // not in the middle of it.
  afterThisTask(life_.ref(), [this] {
    ++redrawsAsked_;
    changed();
  });
}

void DesktopShellModel::followPageTitle(const std::string& key) {
  auto pane = std::find_if(panes_.begin(), panes_.end(), [&](const Pane& p) { return p.key == key; });
  if (pane == panes_.end()) return;
  auto* titled = dynamic_cast<TitledPage*>(pageUnderSheets(*pane->navigator));
  // A sheet opening over a titled page leaves the same page found here, so its listener is kept
  // and not added a second time.
  if (titled == pane->titled) return;
  // A page that left is still there while its pane tells of it.
  if (pane->titled != nullptr) pane->titled->removeTitleListener(pane->titleListener);
  pane->titled = titled;
  pane->title.clear();
  if (titled == nullptr) return;
  pane->title = titled->pageTitle();
  const LifeRef life = life_.ref();
  // The listener captures the key and the page, not the Pane, because panes_ may move its elements
  // or lose this one before the title changes. It then acts only if the pane still follows that
  // same page.
  pane->titleListener = titled->addTitleListener([this, life, key, titled] {
    if (!life.alive()) return;
    auto followed = std::find_if(panes_.begin(), panes_.end(), [&](const Pane& p) { return p.key == key; });
    if (followed == panes_.end() || followed->titled != titled) return;
    std::string now = titled->pageTitle();
    // Most changes of such a page (a tick of its clock, a count) leave its
    // title as it was.
    if (now == followed->title) return;
    followed->title = std::move(now);
    paneRoutesChanged();
  });
}

// A named key uses its own factory. For "wallet:abc" the list is searched for "abc": found, the
// detail page is made; not found, the page for a missing wallet. A key of no known form ends there
// as well, and a null page means the factory needed is not connected.
std::unique_ptr<Page> DesktopShellModel::rootScreenFor(const PageContext& context, const std::string& key) {
  if (const ShellRoutes::PaneRoot* root = namedRoot(deps_.routes, key)) {
    return *root ? (*root)(context, *this) : nullptr;
  }
  if (auto wallet = walletFor(key)) {
    return deps_.routes.walletDetail ? deps_.routes.walletDetail(context, *wallet) : nullptr;
  }
  return deps_.routes.walletGone ? deps_.routes.walletGone(context) : nullptr;
}

// For a key that is not a named pane this asks only whether the wallet screen is connected, not
// whether the wallet is in the list.
bool DesktopShellModel::offersPane(const std::string& key) const {
  if (const ShellRoutes::PaneRoot* root = namedRoot(deps_.routes, key)) return static_cast<bool>(*root);
  return static_cast<bool>(deps_.routes.walletDetail);
}

// The route name of the top page under any sheets is tried first and the pane key second. A route
// without a title of its own here falls through to the title of its pane.
std::pair<std::string, std::string> DesktopShellModel::titleFor(const l10n::Catalogue& catalogue,
                                                                 const std::string& key) const {
  const l10n::AppLocalizations t(catalogue);
  // A page pushed on the pane that is a place of its own names it, not the
  // pane it was opened from; a sheet or a card over it (the back-up reminder
  // over the creation page) leaves the person on that page.
  if (const Navigator* pane = builtPane(key)) {
    const std::vector<const RouteEntry*> routes = pane->routes();
    auto page = std::find_if(routes.rbegin(), routes.rend(),
                             [](const RouteEntry* route) { return route->name() != kSheetRouteName; });
    // An empty name, when no page is found, matches none of the route names below, so the
    // dereferences of page are reached only with a valid iterator.
    const std::string_view name = page != routes.rend() ? std::string_view((*page)->name()) : std::string_view();
    // An import's page names what it does and, once it has one, its end
    // (the result page its outcome): the breadcrumb names it alike.
    if (name == kImportProgressRouteName || name == kRescanProgressRouteName || name == kImportResultRouteName) {
      // A progress page that does not name itself gets the fixed title further down; a result page
      // that does not gets the title of its pane.
      if (const auto* titled = dynamic_cast<const TitledPage*>((*page)->page())) {
        return {t.navWallets(), titled->pageTitle()};
      }
    }
    if (name == kCreateWalletRouteName) return {t.navWallets(), t.walletCreateTitle()};
    if (name == kImportMnemonicRouteName) return {t.navWallets(), t.importMnemonicTitle()};
    if (name == kImportWifRouteName) return {t.navWallets(), t.importWifTitle()};
    if (name == kImportXprivRouteName) return {t.navWallets(), t.importXprivTitle()};
    if (name == kImportProgressRouteName) return {t.navWallets(), t.walletImportProgressTitle()};
    if (name == kRescanProgressRouteName) return {t.navWallets(), t.walletRescanProgressTitle()};
  }
  if (key == "overview") return {t.desktopSectionVault(), t.desktopOverview()};
  if (key == "activity") return {t.desktopSectionVault(), t.desktopActivityLabel()};
  if (key == "wallets") return {t.navWallets(), t.desktopAllWallets()};
  if (key == "contacts") return {t.desktopSectionPeople(), t.desktopSidebarContacts()};
  if (key == "profile") return {t.desktopSectionIdentity(), t.desktopSidebarProfile()};
  if (key == "settings") return {std::string(), t.navSettings()};
  if (key == "agent-requests") return {t.desktopSectionAgents(), t.desktopAgentRequests()};
  if (key == "agent-activity") return {t.desktopSectionAgents(), t.desktopAgentActivity()};
  // What remains is a wallet key or an unknown one; without a wallet in the list the fallback name
  // is shown, for instance before the first load ends.
  auto wallet = walletFor(key);
  return {t.navWallets(), wallet ? wallet->name : t.desktopWalletFallback()};
}

// Compares the part after the prefix, so "wallet:abc" looks for the id "abc". The result is a copy
// and stays valid when the list is replaced.
std::optional<app::WalletInfo> DesktopShellModel::walletFor(const std::string& key) const {
  if (!isWalletKey(key)) return std::nullopt;
  const std::string id = key.substr(kWalletKeyPrefix.size());
  for (const auto& wallet : wallets()) {
    if (wallet.walletId == id) return wallet;
  }
  return std::nullopt;
}

void DesktopShellModel::toggleSidebar() {
  sidebarVisible_ = !sidebarVisible_;
  changed();
}

// ---- wallets ----

Future<void> DesktopShellModel::loadWallets() {
  const LifeRef life = life_.ref();
  // Numbers follow the order of starting. If loads 1 and 2 overlap and 2 ends first, loadApplied_
  // becomes 2, and load 1 is dropped on ending because 1 < 2.
  const std::uint64_t number = ++loadsStarted_;
  std::vector<app::WalletInfo> list;
  app::WalletListNotes notes;
  std::optional<app::AppError> notListed;
  try {
    Future<std::vector<app::WalletInfo>> loading = deps_.loadWallets();
    list = co_await loading;
    if (!life.alive()) co_return;
    if (deps_.listNotes) {
      Future<app::WalletListNotes> noting = deps_.listNotes();
      notes = co_await noting;
    }
  } catch (const std::exception& e) {
    app::consoleLine("[DesktopShell] load failed: " + errorText(e));
    // A hold of the lists (the keychain fails the read of the deletions
    // under way) lists no wallet and says why; any other failure (the
    // database may not be open yet, or be busy) keeps the list shown, and
    // the next qualifying event tries again.
    notListed = app::AppError::of(e);
    // Leaving here does not touch loadApplied_, so a load started earlier and still running may
    // yet show its list. A held list goes on below as an empty one, which also takes the wallet
    // panes away.
    if (!app::WalletQueryService::heldListCode(notListed->code())) co_return;
    list.clear();
    notes = {};
  }
  if (!life.alive()) co_return;
  // A reload started later has already shown a newer list.
  if (number < loadApplied_) co_return;
  loadApplied_ = number;

  // The present ids are turned into pane keys so they compare directly with panes_; named panes
  // are never removed.
  std::set<std::string> present;
  for (const auto& wallet : list) present.insert(std::string(kWalletKeyPrefix) + wallet.walletId);
  std::set<std::string> removed;
  for (const auto& pane : panes_) {
    if (isWalletKey(pane.key) && present.count(pane.key) == 0) removed.insert(pane.key);
  }
  // The handler runs for all the keys while their navigators still exist. Erasing first would
  // leave a view holding a navigator that is gone.
  if (paneRemoving_) {
    for (const auto& key : removed) paneRemoving_(key);
  }
  std::erase_if(panes_, [&](const Pane& pane) { return removed.count(pane.key) != 0; });
  history_ = historyPrune(std::move(history_), removed);
  // Pruning may have moved the history to another key whose pane was never built, so the current
  // pane is made sure of before listeners are told.
  if (!removed.empty()) paneFor(currentKey());
  // The designated wallet is carried over from the previous view, so it does not vanish from view
  // until loadBrc100Wallet has asked again.
  walletsView_.set(WalletsView{brc100WalletId(), std::move(list), number, std::move(notListed), std::move(notes)});
  changed();
  ignore(loadBrc100Wallet());
}

Future<void> DesktopShellModel::loadBrc100Wallet() {
  const LifeRef life = life_.ref();
  std::optional<std::string> answer;
  if (deps_.designatedWallet) {
    Future<std::optional<std::string>> asking = deps_.designatedWallet();
    answer = co_await asking;
  }
  // An unchanged answer publishes nothing, which spares the listeners a second round after most
  // reloads of the same identity.
  if (!life.alive() || answer == brc100WalletId()) co_return;
  // The other fields are taken from the view as it is after the wait, not before it, so a list
  // applied meanwhile is kept. The list number stays the same because only the designated wallet
  // changed.
  walletsView_.set(WalletsView{answer, wallets(), walletsView_.value().listNumber, walletsView_.value().notListed,
                               walletsView_.value().notes});
  changed();
}

void DesktopShellModel::walletEvent(const app::worker::WalletIsolateMessageBase& message) {
  if (!app::worker::changesWallets(message)) return;
  // Each qualifying event starts the wait afresh: events at 0 ms and 300 ms give one reload at 700
  // ms.
  reloadTimer_.cancel();
  reloadTimer_ = Timer::oneShot(kWalletReloadDebounce, [this, life = life_.ref()] {
    if (life.alive()) ignore(loadWallets());
  });
}

std::optional<app::WalletInfo> DesktopShellModel::activeWallet() {
  // An empty id means no active wallet and matches nothing. An id the list does not hold ends the
  // same way, with the message shown and nothing returned.
  const std::string id = deps_.activeWalletId ? deps_.activeWalletId() : std::string();
  for (const auto& wallet : wallets()) {
    if (!id.empty() && wallet.walletId == id) return wallet;
  }
  SnackMessage message;
  message.text = noActiveWalletText(walletsView_.value(), deps_.catalogue());
  deps_.snacks.show(std::move(message));
  return std::nullopt;
}

void DesktopShellModel::markShownWalletSeen() {
  const std::string& key = currentKey();
  if (!isWalletKey(key) || !deps_.unseenFor || !deps_.markSeen) return;
  std::string id = key.substr(kWalletKeyPrefix.size());
  // Tested here to avoid posting a task for nothing, and again inside the task because an earlier
  // one may have cleared the count.
  if (deps_.unseenFor(id) <= 0) return;
  // Several arrivals in one task ask once: the first marking clears them.
  afterThisTask(life_.ref(), [this, id = std::move(id)] {
    if (deps_.unseenFor(id) > 0) deps_.markSeen(id);
  });
}

void DesktopShellModel::shownAgain() {
  if (deps_.pageShown) deps_.pageShown();
}

void DesktopShellModel::showCurrentPane() {
  // The pane must exist before listeners run, since they look it up by the current key.
  paneFor(currentKey());
  markShownWalletSeen();
  shownAgain();
  changed();
}

// ---- actions ----

void DesktopShellModel::pushOnCurrent(AnyRoute route) {
  if (Navigator* pane = paneNavigator()) ignore(pane->push(route));
}

Future<void> DesktopShellModel::newWallet() {
  if (!offersNewWalletNow()) co_return;
  const LifeRef life = life_.ref();
  // Brings the wallets pane to its first page if it is already shown, so the creation page is not
  // pushed over another one.
  go("wallets");
  Navigator* pane = paneNavigator();
  if (pane == nullptr) co_return;
  Future<std::optional<bool>> closed = pane->push(deps_.routes.createWallet());
  std::optional<bool> created = co_await closed;
  // A page closed without an answer gives nothing, which counts like false here: the list is
  // reloaded only when a wallet was made.
  if (!life.alive() || created != true) co_return;
  co_await loadWallets();
}

void DesktopShellModel::send() {
  if (!deps_.routes.sendFlow) return;
  // Without an active wallet the shell says why, as every action of the
  // active wallet does: a wallet to create only where there is none.
  if (!activeWallet()) {
    // The message has already been shown by activeWallet; the switch puts the person where a
    // wallet can be chosen.
    go("wallets");
    return;
  }
  // The flow gets the navigator of the pane shown now. The callback may come much later, hence its
  // own test of the model's life.
  deps_.routes.sendFlow(paneNavigator(), [this, life = life_.ref()] {
    if (life.alive()) go("wallets");
  });
}

void DesktopShellModel::receive() {
  if (!deps_.routes.getPaidCode) return;
  auto wallet = activeWallet();
  if (!wallet) {
    go("wallets");
    return;
  }
  deps_.routes.getPaidCode(wallet->walletId, wallet->name);
}

void DesktopShellModel::payPaymentKey() {
  if (!deps_.routes.payPaymentKey) return;
  // Without an active wallet only the message of activeWallet appears and the pane stays as it is,
  // unlike in send and receive.
  if (auto wallet = activeWallet()) pushOnCurrent(deps_.routes.payPaymentKey(*wallet));
}

void DesktopShellModel::moveToMyWallet() {
  if (!deps_.routes.moveMoney) return;
  if (auto wallet = activeWallet()) pushOnCurrent(deps_.routes.moveMoney(*wallet));
}

void DesktopShellModel::sendToAddress() {
  if (!deps_.routes.sendToAddress) return;
  if (auto wallet = activeWallet()) pushOnCurrent(deps_.routes.sendToAddress(*wallet));
}

void DesktopShellModel::showPayment(app::TransactionInfo transaction) {
  if (!deps_.routes.transactionDetail) return;
  // If the activity pane is already shown, this closes its upper pages, so the detail page always
  // lands directly on the first one.
  go("activity");
  // The switch built the pane in this task, so its stack is there.
  if (Navigator* pane = builtPane("activity")) ignore(pane->push(deps_.routes.transactionDetail(transaction)));
}

void DesktopShellModel::showContact(std::string key) {
  // Through nothing first, so choosing the same contact twice is heard twice.
  selectedContact_.set(std::nullopt);
  selectedContact_.set(std::move(key));
  go("contacts");
}

Future<void> DesktopShellModel::copyPaymentKey() {
  const LifeRef life = life_.ref();
  // The handle is taken before the wait together with the life; failures are caught into failure
  // and told after the try block, in one place.
  const SnackHandle snacks = deps_.snacks;
  std::exception_ptr failure;
  try {
    std::optional<std::string> key;
    if (deps_.identityPaymentKey) {
      Future<std::optional<std::string>> asking = deps_.identityPaymentKey();
      key = co_await asking;
    }
    if (!life.alive()) co_return;
    const l10n::AppLocalizations t(deps_.catalogue());
    if (!key) {
      SnackMessage message;
      message.text = t.desktopNoPaymentKey();
      snacks.show(std::move(message));
      co_return;
    }
    // A missing clipboard is thrown so that it takes the same path as a key that could not be
    // read.
    if (!deps_.clipboard) throw StateError("no clipboard");
    deps_.clipboard->writeText(deps_.sharedKeyText ? deps_.sharedKeyText(*key) : *key);
    SnackMessage message;
    message.text = t.desktopPaymentKeyCopied();
    message.tone = SnackTone::Success;
    message.duration = Duration::seconds(2);
    snacks.show(std::move(message));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !life.alive()) co_return;
  const std::string lead = l10n::AppLocalizations(deps_.catalogue()).failedPaymentKeyUnavailable();
  if (deps_.errorSnack) {
    snacks.show(deps_.errorSnack(failure, lead));
  } else {
    SnackMessage message;
    message.text = lead;
    message.tone = SnackTone::Failure;
    snacks.show(std::move(message));
  }
}

bool DesktopShellModel::offersUpdateCheck() const {
  if (!deps_.updateCheck || !deps_.showUpdateOutcome) return false;
  // The provider may be set and still return null, so the service itself is tested before it is
  // asked.
  const std::shared_ptr<app::UpdateCheckService> check = deps_.updateCheck();
  return check && check->checksReleases();
}

Future<void> DesktopShellModel::checkForUpdates() {
  if (!offersUpdateCheck()) co_return;
  const LifeRef life = life_.ref();
  // The shared pointer keeps the service alive across the waits, even if the provider starts
  // returning another one.
  const std::shared_ptr<app::UpdateCheckService> check = deps_.updateCheck();
  UpdateOutcome outcome;
  try {
    Future<void> checking = check->checkNow();
    co_await checking;
    outcome.error = check->lastError();
  } catch (...) {
    // A check that fails outright is told like one the service recorded.
    outcome.error = app::AppError::of(std::current_exception());
  }
  if (!life.alive()) co_return;
  outcome.manifest = check->latestManifest();
  outcome.running = check->runningVersion();
  outcome.updateAvailable = check->updateAvailable();
  Future<void> shown = deps_.showUpdateOutcome(outcome);
  co_await shown;
}

// ---- commands ----

bool DesktopShellModel::offers(ShellCmd cmd) const {
  // Each command depends on what it needs being connected; the sidebar and history commands need
  // nothing and are offered even when there is nowhere to go back to.
  switch (cmd) {
    case ShellCmd::palette: return static_cast<bool>(paletteOpener_);
    case ShellCmd::newPayment: return static_cast<bool>(deps_.routes.sendFlow);
    case ShellCmd::receive: return static_cast<bool>(deps_.routes.getPaidCode);
    case ShellCmd::newWallet: return deps_.routes.createWallet && offersPane("wallets");
    case ShellCmd::overview: return offersPane("overview");
    case ShellCmd::activity: return offersPane("activity");
    case ShellCmd::contacts: return offersPane("contacts");
    case ShellCmd::profile: return offersPane("profile");
    case ShellCmd::settings: return offersPane("settings");
    case ShellCmd::toggleSidebar:
    case ShellCmd::back:
    case ShellCmd::forward: return true;
  }
  return false;
}

bool DesktopShellModel::offersNow(ShellCmd cmd) const {
  if (!offers(cmd)) return false;
  // Only the new wallet command depends on the state of the list; for the others this equals
  // offers.
  return cmd != ShellCmd::newWallet || offersNewWallets(walletsView_.value());
}

std::vector<ShellCommand> DesktopShellModel::commands(const l10n::Catalogue& catalogue) {
  std::vector<ShellCommand> list;
  for (const ShellCommandSpec& spec : shellCommandTable()) {
    if (!offers(spec.cmd)) continue;
    // The actions capture the model without a LifeRef, so a command list must not be used after
    // the model is gone.
    std::function<void()> action;
    switch (spec.cmd) {
      case ShellCmd::palette: action = [this] { openPalette(); }; break;
      case ShellCmd::newPayment: action = [this] { send(); }; break;
      case ShellCmd::receive: action = [this] { receive(); }; break;
      case ShellCmd::newWallet: action = [this] { ignore(newWallet()); }; break;
      case ShellCmd::overview: action = [this] { go("overview"); }; break;
      case ShellCmd::activity: action = [this] { go("activity"); }; break;
      case ShellCmd::contacts: action = [this] { go("contacts"); }; break;
      case ShellCmd::profile: action = [this] { go("profile"); }; break;
      case ShellCmd::toggleSidebar: action = [this] { toggleSidebar(); }; break;
      case ShellCmd::back: action = [this] { back(); }; break;
      case ShellCmd::forward: action = [this] { forward(); }; break;
      case ShellCmd::settings: action = [this] { go("settings"); }; break;
    }
    list.push_back(ShellCommand{spec.cmd, shellCommandLabel(catalogue, spec.cmd), linuxShortcuts(spec),
                                std::move(action)});
  }
  return list;
}

std::vector<ShellMenu> DesktopShellModel::menus(const l10n::Catalogue& catalogue) const {
  // While the release check is a stand-in it is not offered.
  return shellMenus(catalogue, [this](ShellCmd cmd) { return offers(cmd); }, offersUpdateCheck());
}

}  // namespace qm::ui
