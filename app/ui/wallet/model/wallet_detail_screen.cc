/*
 * Turns wallet database reads, worker events and user choices into the state that one wallet's
 * page draws. start() launches the first reads and subscribes to the sources of change; each later
 * change lands in a member and ends in redraw(), which notifies the listeners. List reads share
 * rows_, the loading flags and generation_: whoever raises the generation makes older reads drop
 * their result. Coroutines take an Alive guard before their first wait and ask it before touching
 * members again, because the screen may be destroyed while they wait. The text getters compute
 * from current state on each call, so they follow language, network and history without a cache.
 */
#include "app/ui/wallet/model/wallet_detail_screen.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/texts/status_text.h"
#include "app/services/amounts.h"
#include "app/services/coin_locks.h"
#include "app/services/counterparty_stand_in.h"
#include "app/services/wallet_policy_service.h"
#include "app/services/wallet_type_shown.h"
#include "app/ui/shell/model/counterparty_text.h"
#include "app/ui/shell/model/search_text.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "platform/async/clock.h"
#include "platform/async/event_loop.h"
#include "platform/log/logger.h"

namespace qm::ui {
namespace {

Logger& screenLog() { return Logger::get("WalletDetailScreen"); }

// The status is derived from both the stored status and the confirmations. A move to self shows
// the total of its outputs, since its net amount would only reflect what left the wallet; any
// other row shows the net amount as stored.
WalletTransaction toWalletTransaction(const app::TransactionInfo& info, app::Counterparty counterparty) {
  WalletTransaction row;
  row.txid = info.txid;
  row.type = info.isIncoming ? TransactionType::received : TransactionType::sent;
  row.status = transactionStatusOf(info.status, info.confirmations);
  row.counterparty = std::move(counterparty);
  row.time = info.time;
  row.isToSelf = info.isToSelf();
  row.amount = row.isToSelf ? info.totalOutput : info.amount;
  return row;
}

// One read of the list: the query, then each row's other side, one after the
// other. `logged` writes the page line.
Future<std::vector<WalletTransaction>> readRows(app::WalletQueryService query,
                                                std::shared_ptr<app::CounterpartyResolver> names,
                                                std::string walletId, std::optional<bool> incoming,
                                                std::int64_t limit, std::int64_t offset, bool pendingOnly,
                                                bool logged) {
  // Uses the event loop's own clock, so this must run on a thread that has a current loop. The
  // time logged below covers the query only, not the resolving of counterparties.
  Stopwatch watch(EventLoop::currentOrThrow().clock());
  watch.start();
  std::vector<app::TransactionInfo> page =
      co_await query.getTransactionsPage(walletId, incoming, limit, offset, pendingOnly);
  if (logged) {
    const std::int64_t ms = watch.elapsedMilliseconds();
    const std::string line = "loaded " + std::to_string(page.size()) + " transactions at " + std::to_string(offset) +
                             " for " + walletId + " in " + std::to_string(ms) + "ms";
    // A read of 99 ms is logged at fine, one of 100 ms at info, so slow pages stand out without
    // fine logging.
    if (ms < 100) {
      screenLog().fine(line);
    } else {
      screenLog().info(line);
    }
  }
  std::vector<WalletTransaction> rows;
  rows.reserve(page.size());
  // Rows are resolved strictly in turn, which keeps them in the order of the query. The page lives
  // in the coroutine's frame, so the reference to info stays valid across the wait below.
  for (const app::TransactionInfo& info : page) {
    Future<app::Counterparty> resolving = app::resolveTransaction(*names, info);
    // Most rows are answered at once; waiting for those would cost a turn of
    // the loop per row.
    if (resolving.isCompleted()) {
      rows.push_back(toWalletTransaction(info, resolving.get()));
      continue;
    }
    app::Counterparty counterparty = co_await resolving;
    rows.push_back(toWalletTransaction(info, std::move(counterparty)));
  }
  co_return rows;
}

}  // namespace

// ---- rows ----

std::string WalletTransaction::partyText(const l10n::Catalogue& words) const {
  if (isToSelf) return l10n::AppLocalizations(words).walletDetailThisWallet();
  return counterpartyText(counterparty, words);
}

// Formats one row for the table in the given formats' language and locale. The result holds
// finished text, so it has to be made again when the formats change.
WalletRowTexts walletRowTexts(const WalletTransaction& row, const l10n::Formats& formats) {
  WalletRowTexts texts;
  texts.date = formats.shortDateTime(row.time);
  texts.party = row.partyText(formats.words());
  texts.status = desktopTransactionStatusPill(formats.words(), row.status);
  // A move to self gets no sign because nothing came in or went out. The sign follows the row's
  // type, not the sign of the stored amount.
  const std::string sign = row.isToSelf ? "" : (row.type == TransactionType::received ? "+" : "\u2212");
  // Drops the number's own minus so that it cannot appear beside the sign above: a sent amount of
  // -1500 becomes the minus sign followed by the grouped 1500.
  const BigInt magnitude = row.amount.isNegative() ? BigInt() - row.amount : row.amount;
  texts.amount = formats.ltr(sign + formats.integer(magnitude.toInt64()));
  texts.received = !row.isToSelf && row.type == TransactionType::received;
  return texts;
}

// ---- life ----

WalletDetailScreen::WalletDetailScreen(Deps deps, IndividualWallet wallet, LifeRef life)
    : deps_(std::move(deps)), wallet_(std::move(wallet)), life_(std::move(life)) {}

// Ending the own lifetime comes first: from then on each guard handed out answers false, so a
// callback or a resumed read stops before it reaches members. Only then are listeners and
// subscriptions removed; the optional ids are empty when start() never registered them.
WalletDetailScreen::~WalletDetailScreen() {
  own_.end();
  if (policyListener_) app::WalletPolicyService::removeChangesListener(*policyListener_);
  if (keychainListener_) deps_.keychain->removeOpenedListener(*keychainListener_);
  eventSub_.cancel();
  activeSub_.cancel();
  pendingSub_.cancel();
  if (networkListener_) deps_.network->removeListener(*networkListener_);
  debounce_.cancel();
}

app::WalletQueryService WalletDetailScreen::query() const { return app::WalletQueryService(deps_.walletDb); }

// The single way state changes reach the view. The counter rises before the listeners run, so they
// already see the new count.
void WalletDetailScreen::redraw() {
  ++redraws_;
  notifyListeners();
}

// Meant to run once per screen: a second call would overwrite the listener ids and leave the first
// listeners registered. The reads are not awaited, so their results may land in any order.
void WalletDetailScreen::start() {
  unawaited(loadKind());
  const Alive guard = alive();
  policyListener_ = app::WalletPolicyService::addChangesListener([this, guard] {
    if (guard()) unawaited(loadKind());
  });
  screenLog().fine("init for " + wallet_.walletId);
  loadTransactions();
  unawaited(checkActiveWallet());
  activeSub_ = deps_.wallet->activeWalletChanges().listen([this, guard](const std::string&) {
    if (guard()) unawaited(checkActiveWallet());
  });
  // The history's line follows the pending imports: owed, looked up, gone.
  pendingSub_ = deps_.wallet->pendingImportChanges().listen([this, guard](const std::string& walletId) {
    if (guard() && walletId == wallet_.walletId) redraw();
  });
  if (deps_.network) {
    // What an owed history waits for follows the network's answer; most
    // changes of its sources leave the answer as it was.
    networkAnswered_ = app::canCheckHistory(deps_.network->facts());
    networkListener_ = deps_.network->addListener([this, guard] {
      if (!guard()) return;
      const bool answers = app::canCheckHistory(deps_.network->facts());
      if (answers == networkAnswered_) return;
      networkAnswered_ = answers;
      // The new answer is stored in any case, but only an owed history words its line by the
      // network, so other states need no redraw.
      if (history() == WalletHistory::owed) redraw();
    });
  }
  unawaited(loadPaymentKey());
  unawaited(loadPhraseOrigin());
  if (deps_.keychain != nullptr) {
    // What the keychain could not tell is asked again once it opens.
    keychainListener_ = deps_.keychain->addOpenedListener([this, guard] {
      if (!guard()) return;
      // The origin is asked for only while unknown, since a known one stands. The active mark is
      // checked each time, because isActive_ does not tell "not active" from "could not be read".
      if (!origin_) unawaited(loadPhraseOrigin());
      unawaited(checkActiveWallet());
    });
  }
  unawaited(loadInfo());
  // The lag is read before the events are followed, as walletEvent() works each report into this
  // starting value.
  readModelLag_ = deps_.wallet->readModelBehind();
  const app::WalletEvents events = deps_.events ? *deps_.events : deps_.wallet->eventStream();
  eventSub_ = events.listen([this, guard](const app::worker::WalletMessagePtr& message) {
    if (guard()) walletEvent(message);
  });
}

void WalletDetailScreen::firstFrameShown() {
  if (!alive()()) return;
  screenLog().fine("first frame for " + wallet_.walletId);
  if (deps_.markSeen) deps_.markSeen(wallet_.walletId);
}

std::optional<std::string> WalletDetailScreen::readModelNotice() const {
  if (!readModelLag_) return std::nullopt;
  return l10n::readModelBehindText(deps_.formats(), *readModelLag_);
}

// A stored name that is empty counts as not known, so the heading falls back to the name handed
// over.
std::string WalletDetailScreen::name() const {
  if (info_ && !info_->name.empty()) return info_->name;
  return wallet_.name;
}

// ---- the list ----

std::optional<bool> WalletDetailScreen::incomingFilter() const {
  if (!typeFilter_) return std::nullopt;
  return *typeFilter_ == TransactionType::received;
}

// Starts the list from nothing, for the first load and for each change of filter. Raising the
// generation disowns any read under way, which is why loadingMore_ can be cleared here. The rows
// must be cleared before loadPage(), which takes its offset from their count.
void WalletDetailScreen::loadTransactions() {
  ++generation_;
  loading_ = true;
  loadingMore_ = false;
  hasMore_ = true;
  rows_.clear();
  redraw();
  unawaited(loadPage(generation_));
}

// Cheap to call repeatedly, as scrolling and arrow keys do: it returns while any page is being
// read or when the end is known. It keeps the generation, so a reload or refresh started meanwhile
// discards this page.
void WalletDetailScreen::loadMore() {
  if (loading_ || loadingMore_ || !hasMore_) return;
  loadingMore_ = true;
  redraw();
  unawaited(loadPage(generation_));
}

// Reads the page that follows the rows now held and appends it. The caller sets the loading flag
// first and passes the generation the result must still match.
Future<void> WalletDetailScreen::loadPage(std::uint64_t generation) {
  const Alive guard = alive();
  // With 60 rows held the offset is 60 and the page brings rows 61 to 90. It stays right across
  // the wait because whatever replaces rows_ also raises the generation.
  const std::int64_t offset = static_cast<std::int64_t>(rows_.size());
  std::exception_ptr failure;
  try {
    std::vector<WalletTransaction> page =
        co_await readRows(query(), deps_.names, wallet_.walletId, incomingFilter(), kPageSize, offset, pendingOnly_,
                          true);
    // The guard has to be asked first: generation_ is a member and may be gone with the screen. A
    // stale read leaves the flags alone, since they now belong to the newer read.
    if (!guard() || generation != generation_) co_return;
    // A full page means there may be more. With exactly 30 transactions one further read returns
    // nothing and ends the list; a page of 12 ends it at once.
    hasMore_ = page.size() == kPageSize;
    rows_.insert(rows_.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    loading_ = false;
    loadingMore_ = false;
    redraw();
    co_return;
  } catch (const std::exception& e) {
    screenLog().warning(std::string("Error loading transactions: ") + e.what());
    failure = std::current_exception();
  }
  if (!guard() || generation != generation_) co_return;
  loading_ = false;
  loadingMore_ = false;
  // Stops scrolling from asking again after each failure. Rows already shown stay, and a later
  // reload or successful refresh sets this anew.
  hasMore_ = false;
  redraw();
}

// Reads the loaded part again in one query and swaps it in whole, leaving the old rows on screen
// until then. Unlike loadTransactions() it neither clears the list nor shows a loading state.
Future<void> WalletDetailScreen::refreshTransactions() {
  const Alive guard = alive();
  const std::uint64_t generation = ++generation_;
  // A copy, because the catch block below logs it before the guard is asked, when the members may
  // no longer exist.
  const std::string walletId = wallet_.walletId;
  // At least one page, else as deep as the list already is: 12 rows held ask for 30, 90 rows held
  // ask for 90.
  const auto limit = static_cast<std::int64_t>(std::max(rows_.size(), kPageSize));
  try {
    std::vector<WalletTransaction> rows =
        co_await readRows(query(), deps_.names, walletId, incomingFilter(), limit, 0, pendingOnly_, false);
    if (!guard() || generation != generation_) co_return;
    // Compared with the limit asked for and not with the page size: 90 rows for a limit of 90 may
    // have more behind them, 85 do not.
    hasMore_ = static_cast<std::int64_t>(rows.size()) == limit;
    rows_ = std::move(rows);
    loading_ = false;
    loadingMore_ = false;
    redraw();
    co_return;
  } catch (const std::exception& e) {
    screenLog().warning("Could not refresh the transactions of " + walletId + ": " + e.what());
  }
  // The refresh dropped any page that was being read; with the refresh gone
  // too, nothing else would ever end the wait that page showed.
  if (!guard() || generation != generation_ || !(loading_ || loadingMore_)) co_return;
  loading_ = false;
  loadingMore_ = false;
  redraw();
}

// ---- events ----

void WalletDetailScreen::walletEvent(const app::worker::WalletMessagePtr& message) {
  if (!message) return;
  // The lag is worked on as a copy so that it can be compared with the one on screen. A message
  // that followReadModelLag() takes ends here, whether or not it changed anything, and starts no
  // reads.
  if (std::optional<app::ReadModelLag> lag = readModelLag_; app::followReadModelLag(lag, *message)) {
    if (lag != readModelLag_) {
      readModelLag_ = std::move(lag);
      redraw();
    }
    return;
  }
  if (!app::worker::changesWallets(*message)) return;
  // The mark is sticky: a balance update that follows a transaction event within the same wait
  // does not clear it, so the list is still read again.
  if (dynamic_cast<const app::worker::BalanceUpdatedEvent*>(message.get()) == nullptr) txDirty_ = true;
  // Each event restarts the wait. Events at 0, 300 and 600 ms lead to one round of reads at 1100
  // ms.
  debounce_.cancel();
  const Alive guard = alive();
  debounce_ = Timer::oneShot(kEventDebounce, [this, guard] {
    if (guard()) debounceFired();
  });
}

void WalletDetailScreen::debounceFired() {
  unawaited(loadInfo());
  if (txDirty_) {
    // Cleared before the read starts, so an event that arrives while the list is being read marks
    // it again for the next round.
    txDirty_ = false;
    unawaited(refreshTransactions());
  }
}

// ---- the summary and the rest ----

namespace {

// The set removes duplicates and sorts, so each script length is priced once: locks of 50, 25 and
// 50 bytes give 25 and 50.
std::vector<std::int64_t> scriptLengths(const std::vector<app::LockedCoin>& locks) {
  std::set<std::int64_t> lengths;
  for (const app::LockedCoin& lock : locks) lengths.insert(lock.scriptBytes);
  return {lengths.begin(), lengths.end()};
}

// A coroutine of its own so that the CoinLocks object lives in its frame until the fees arrive.
// The arguments are taken by value for the same reason.
Future<std::map<std::int64_t, std::int64_t>> unlockFeesOf(std::shared_ptr<app::BitcoinWalletService> wallet,
                                                          std::shared_ptr<db::Database> identityDb,
                                                          std::vector<std::int64_t> lengths) {
  app::CoinLocks locks(std::move(wallet), std::move(identityDb));
  std::map<std::int64_t, std::int64_t> fees = co_await locks.unlockFees(std::move(lengths));
  co_return fees;
}

}  // namespace

// Lands in two steps: the summary, locks and tip together, then the unlock fees. A failure in the
// second step is logged and leaves the first on screen.
Future<void> WalletDetailScreen::loadInfo() {
  ++infoReads_;
  const Alive guard = alive();
  const std::string walletId = wallet_.walletId;
  app::WalletQueryService q = query();
  // The services are copied out before the first wait, so the reads go on with their own
  // references even if the screen ends meanwhile.
  auto wallet = deps_.wallet;
  auto identityDb = deps_.identityDb;
  std::vector<std::int64_t> lengths;
  try {
    std::optional<app::WalletInfo> found = co_await q.getWallet(walletId);
    std::vector<app::LockedCoin> locks = co_await q.getLockedCoins(walletId);
    std::optional<std::int64_t> tip = co_await q.chainTipHeight();
    // All three reads are checked once, before anything is stored, so summary, locks and tip come
    // from the same round. When no wallet is found the earlier summary stays.
    if (!guard() || !found) co_return;
    info_ = std::move(found);
    locks_ = std::move(locks);
    tip_ = tip;
    // Shown before the fees are asked for, so the balance does not wait for them.
    redraw();
    if (locks_.empty()) co_return;
    lengths = scriptLengths(locks_);
    std::map<std::int64_t, std::int64_t> fees = co_await unlockFeesOf(wallet, identityDb, lengths);
    if (!guard()) co_return;
    unlockFees_ = std::move(fees);
    redraw();
  } catch (const std::exception& e) {
    screenLog().warning("Could not read the wallet " + walletId + ": " + e.what());
  }
}

// Without a keychain the origin is settled as other. With one, a failed read returns before
// origin_ is set, which is what makes the opened listener in start() try again.
Future<void> WalletDetailScreen::loadPhraseOrigin() {
  if (deps_.keychain == nullptr) {
    origin_ = app::ImportOrigin::other;
    co_return;
  }
  const Alive guard = alive();
  bool imported = false;
  try {
    Future<bool> reading = app::importedFromPhrase(*deps_.keychain, wallet_.walletId, deps_.phraseWrites);
    imported = co_await reading;
  } catch (const std::exception& e) {
    // Not known: the type line names no kind the keychain could not tell.
    screenLog().fine(std::string("Import origin not available: ") + e.what());
    co_return;
  }
  if (!guard()) co_return;
  origin_ = imported ? app::ImportOrigin::phrase : app::ImportOrigin::other;
  redraw();
}

Future<void> WalletDetailScreen::loadKind() {
  const Alive guard = alive();
  const app::WalletPolicyService policies(deps_.configDb);
  try {
    std::optional<app::WalletPolicy> policy = co_await policies.policyFor(wallet_.walletId);
    // A wallet without a stored policy counts as everyday with an automatic split, the same values
    // the members start with, so the first read of such a wallet causes no redraw.
    const app::WalletKind kind = policy ? policy->walletKind() : app::WalletKind::everyday;
    const app::ReceiveSplit split = policy ? policy->receiveSplitSetting() : app::ReceiveSplit::automatic;
    if (!guard() || (kind == kind_ && split == receiveSplit_)) co_return;
    kind_ = kind;
    receiveSplit_ = split;
    redraw();
  } catch (const std::exception& e) {
    screenLog().warning(std::string("Wallet kind not available: ") + e.what());
  }
}

Future<void> WalletDetailScreen::loadPaymentKey() {
  if (!deps_.paymentKey) co_return;
  const Alive guard = alive();
  try {
    std::optional<std::string> key = co_await deps_.paymentKey(wallet_.walletId);
    // No key leaves paymentKey_ as it is; a key, once found, is not withdrawn by a later read that
    // finds none.
    if (!guard() || !key) co_return;
    paymentKey_ = std::move(key);
    redraw();
  } catch (const std::exception& e) {
    screenLog().warning(std::string("BRC-100 payment key not available: ") + e.what());
  }
}

Future<void> WalletDetailScreen::checkActiveWallet() {
  const Alive guard = alive();
  auto wallet = deps_.wallet;
  std::optional<std::string> active;
  try {
    Future<std::optional<std::string>> reading = wallet->getActiveWalletId();
    active = co_await reading;
  } catch (const std::exception& e) {
    // Not known (the keychain is locked, or could not be read): the mark
    // stays as it was, and the keychain's opening asks again.
    screenLog().fine(std::string("Active wallet not available: ") + e.what());
    co_return;
  }
  if (!guard()) co_return;
  // No active wallet at all counts as not active, unlike a failed read, which returned above and
  // kept the mark.
  const bool isActive = active && *active == wallet_.walletId;
  if (isActive == isActive_) co_return;
  isActive_ = isActive;
  redraw();
}

// Hands the coins to the caller and stores nothing in the screen, so errors reach the caller too.
Future<std::vector<app::CoinRecord>> WalletDetailScreen::loadCoins() { return query().getCoins(wallet_.walletId); }

namespace {

// A free coroutine with its arguments by value: it uses no member of the screen and can finish
// after the screen is gone. A failure goes to whoever awaits the record; it is not absorbed as in
// loadInfo().
Future<LocksRecord> readLocks(app::WalletQueryService q, std::shared_ptr<app::BitcoinWalletService> wallet,
                              std::shared_ptr<db::Database> identityDb, std::string walletId) {
  LocksRecord record;
  // The locks come first because the fees are asked for by their script lengths.
  record.locks = co_await q.getLockedCoins(walletId);
  record.tip = co_await q.chainTipHeight();
  record.fees = co_await unlockFeesOf(std::move(wallet), std::move(identityDb), scriptLengths(record.locks));
  co_return record;
}

}  // namespace

Future<LocksRecord> WalletDetailScreen::loadLocks() {
  return readLocks(query(), deps_.wallet, deps_.identityDb, wallet_.walletId);
}

// ---- layout ----

std::string WalletDetailScreen::filterSegment() const {
  // Pending is tested first. chooseSegment() never sets it together with a type, so the four names
  // map to distinct states.
  if (pendingOnly_) return "pending";
  if (!typeFilter_) return "all";
  return *typeFilter_ == TransactionType::received ? "received" : "sent";
}

// Any name other than "pending", "received" and "sent" means no filter, which is how "all" works.
// Choosing the segment already in force returns early, so it neither empties the list nor reads it
// again.
void WalletDetailScreen::chooseSegment(const std::string& segment) {
  const bool pending = segment == "pending";
  std::optional<TransactionType> type;
  if (segment == "received") type = TransactionType::received;
  if (segment == "sent") type = TransactionType::sent;
  if (pending == pendingOnly_ && type == typeFilter_) return;
  pendingOnly_ = pending;
  typeFilter_ = type;
  loadTransactions();
}

// Filters only the rows already loaded; no query is run. The selection is kept, and its row shows
// in the inspector again once the search lets it through.
void WalletDetailScreen::setSearch(std::string text) {
  search_ = std::move(text);
  redraw();
}

void WalletDetailScreen::setShowCoins(bool coins) {
  if (coins && !offersCoins()) return;
  // Compares with what is shown, not with the stored wish. When the coins are not on offer
  // showCoins() is false, so asking to hide them then changes nothing.
  if (coins == showCoins()) return;
  showCoins_ = coins;
  redraw();
}

// The pointers lead into rows_ and hold only until the list is next changed, so callers use them
// at once and do not keep them.
std::vector<const WalletTransaction*> WalletDetailScreen::visibleRows() const {
  std::vector<const WalletTransaction*> out;
  const std::string query = searchQuery(search_);
  if (query.empty()) {
    for (const auto& row : rows_) out.push_back(&row);
    return out;
  }
  const l10n::Catalogue words = deps_.formats().words();
  for (const auto& row : rows_) {
    // The party is matched in the language now in use and in lower case, while the transaction id
    // is compared as stored. Either match is enough.
    if (searchLower(row.partyText(words)).find(query) != std::string::npos || row.txid.find(query) != std::string::npos) {
      out.push_back(&row);
    }
  }
  return out;
}

// Looks among the visible rows only, so a selected row hidden by the search or not loaded gives
// null. If an id occurs twice the last one wins, as in move().
const WalletTransaction* WalletDetailScreen::inspectedRow() const {
  if (!selectedTxid_) return nullptr;
  const WalletTransaction* found = nullptr;
  for (const WalletTransaction* row : visibleRows()) {
    if (row->txid == *selectedTxid_) found = row;
  }
  return found;
}

void WalletDetailScreen::tapRow(const std::string& txid) {
  if (selectedTxid_ == txid) {
    selectedTxid_.reset();
  } else {
    selectedTxid_ = txid;
  }
  redraw();
}

void WalletDetailScreen::clearSelection() {
  if (!selectedTxid_) return;
  selectedTxid_.reset();
  redraw();
}

// Without a selection, or when the selected row is not visible, any step selects the first row.
// Otherwise the index is held within the list: at index 9 of 10 rows, +1 stays at 9. The early
// return on no rows also keeps the clamp's upper bound from falling below zero.
void WalletDetailScreen::move(int step) {
  const std::vector<const WalletTransaction*> rows = visibleRows();
  if (rows.empty()) return;
  std::optional<std::ptrdiff_t> current;
  if (selectedTxid_) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i]->txid == *selectedTxid_) current = static_cast<std::ptrdiff_t>(i);
    }
  }
  const auto last = static_cast<std::ptrdiff_t>(rows.size()) - 1;
  const std::ptrdiff_t index = current ? std::clamp<std::ptrdiff_t>(*current + step, 0, last) : 0;
  selectedTxid_ = rows[static_cast<std::size_t>(index)]->txid;
  redraw();
  // Reads ahead when the selection is within the last five visible rows: with 30 rows from index
  // 25 on. A search that leaves five rows or fewer therefore asks for more on each step.
  if (index >= static_cast<std::ptrdiff_t>(rows.size()) - 5) loadMore();
}

void WalletDetailScreen::scrolled(double remaining) {
  // Asks for the next page when less than 400 is left, so 399 loads and 400 does not. A negative
  // remainder, as when scrolled past the end, counts as zero.
  if (std::max(remaining, 0.0) < 400.0) loadMore();
}

// A search that finds nothing comes before the history's state, even if the list itself is empty.
// With no search the history's line is used if it has one, and "no transactions" only otherwise.
std::string WalletDetailScreen::emptyText() const {
  const l10n::Catalogue words = deps_.formats().words();
  const l10n::AppLocalizations texts(words);
  if (!search_.empty()) return texts.walletDetailNothingMatches();
  // An empty list of a history not checked is no sign of an empty wallet.
  return walletHistoryLine(deps_.formats(), historyState()).value_or(texts.walletDetailNoTransactions());
}

WalletHistory WalletDetailScreen::history() const { return historyState().kind; }

// Asked afresh on each call, so the texts built on it agree with the facade at the moment of
// drawing. Without a network source the network counts as answering.
WalletHistoryState WalletDetailScreen::historyState() const {
  const bool answers = !deps_.network || app::canCheckHistory(deps_.network->facts());
  return walletHistoryOf(*deps_.wallet, wallet_.walletId, answers);
}

std::optional<std::string> WalletDetailScreen::historyText() const {
  // What it lacks says more than what its history waits for.
  if (!keysHere()) return l10n::AppLocalizations(deps_.formats().words()).walletsPaneKeysNotHere();
  return walletHistoryLine(deps_.formats(), historyState());
}

std::optional<std::string> WalletDetailScreen::historyReason() const {
  // Why the page offers neither a payment nor anything that needs a key.
  if (!keysHere()) return l10n::AppLocalizations(deps_.formats().words()).walletDetailKeysNotHereNote();
  return walletHistoryReason(deps_.formats().words(), historyState());
}

// The qualifier is needed: unqualified, the name would find this member function and not the free
// one that takes a state.
bool WalletDetailScreen::balanceKnown() const { return ui::balanceKnown(historyState()); }

// The order matters: an unchecked history hides the figure even when a summary has been read, and
// the ellipsis stands only for a summary still to come.
std::string WalletDetailScreen::balanceText() const {
  // A figure of a history not checked says nothing of what the keys hold.
  if (!balanceKnown()) return l10n::AppLocalizations(deps_.formats().words()).walletDetailBalanceNotKnown();
  if (!info_) return "\u2026";
  return app::Amounts::bsvFixed(info_->availableSats.toInt64(), 4, deps_.formats().formattingLocale());
}

// Zero and negative pending amounts give none, so a caller can take any value it gets as an amount
// to show.
std::optional<BigInt> WalletDetailScreen::onTheWay() const {
  if (!info_ || info_->pendingSats <= BigInt() || !balanceKnown()) return std::nullopt;
  return info_->pendingSats;
}

std::optional<std::string> WalletDetailScreen::spendableText() const {
  if (!info_ || !balanceKnown()) return std::nullopt;
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  const std::string spendable =
      app::Amounts::withUnit(formats, info_->availableSats.toInt64(), app::AmountUnit::sats);
  // The amount on the way in the formats' digits, as the amount spendable
  // beside it: this line's own text takes it as a whole number, which the
  // catalogue writes in ASCII digits whatever digits the formatting locale
  // writes. The wallets pane's header line is the same text with both as
  // written amounts.
  if (auto waiting = onTheWay()) {
    return texts.walletsPaneAvailableOnTheWay(spendable, formats.integer(waiting->toInt64()));
  }
  return texts.walletDetailSpendable(spendable);
}

// Needs both the summary and, where the stored type depends on it, the phrase origin; the two
// arrive from separate reads, and each redraws when it lands.
std::optional<std::string> WalletDetailScreen::typeText() const {
  if (!info_) return std::nullopt;
  // Named as the wallets list names it; nothing until the origin it
  // depends on is known, rather than a kind taken back a moment later.
  const std::optional<std::string> type = app::shownWalletType(info_->walletType, origin_);
  if (!type) return std::nullopt;
  return l10n::walletTypeText(deps_.formats().words(), *type);
}

}  // namespace qm::ui
