/*
 * Keeps the activity pane's state: a paged list of transactions, the filter, the search, the
 * selection and the inspector of the selected row. `open` subscribes to wallet events and starts
 * the first read; a change of filter or a wallet event starts the list over through `reload`. The
 * filter goes to the database with each page, while the search only narrows the rows already
 * loaded. Changes to the rows, the search, the wallets or the selection refresh the inspector
 * before listeners are told, so they do not see an inspector for a row that is gone.
 */
#include "app/ui/shell/model/activity_pane_model.h"

#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/l10n/graphemes.h"
#include "app/models/console_line.h"
#include "app/models/db_service.h"
#include "app/services/counterparty_stand_in.h"
#include "app/ui/shell/model/counterparty_text.h"
#include "app/ui/shell/model/search_text.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace {

// Where the rows read so far for one question end: the next page starts
// after the last of them. Shared by the question's reads, in order.
struct ReadSoFar {
  // Counts the rows of the pages read in sequence, and is compared with the offset the list asks
  // for.
  std::size_t rows = 0;
  // Null until a page with rows has been read.
  std::optional<app::ActivityPosition> last;
};

// A page of transactions with each counterparty resolved, one after the
// other, before the page is handed on. Owns what it uses: the pane may go
// while it reads.
Future<std::vector<ActivityRow>> readPage(std::shared_ptr<ActivityPageSource> pages,
                                          std::shared_ptr<app::CounterpartyResolver> counterparties,
                                          std::shared_ptr<ReadSoFar> read, std::optional<bool> isIncoming,
                                          bool pendingOnly, std::size_t offset, std::size_t limit) {
  // The list asks for the rows after those it holds; a page it dropped or
  // failed to read leaves the count where it was.
  std::optional<app::ActivityPosition> after;
  // With 50 rows read, a request at offset 50 continues after the stored position. A request at
  // any other offset carries no position, and the source has to find the place by the offset
  // alone.
  if (offset != 0 && offset == read->rows) after = read->last;
  Future<app::ActivityPage> asked = pages->page(static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset),
                                                after, isIncoming, pendingOnly);
  app::ActivityPage page = co_await asked;
  // Checked again after the wait, so only a page that begins where the count stands moves it: with
  // 100 rows counted, 50 rows at offset 100 make it 150, and a page at offset 50 changes nothing.
  // An empty page keeps the last known position.
  if (offset == read->rows && !page.rows.empty()) {
    read->rows += page.rows.size();
    read->last = page.last;
  }
  std::vector<ActivityRow> rows;
  rows.reserve(page.rows.size());
  for (app::TransactionInfo& tx : page.rows) {
    // The resolution starts from `tx`, so `tx` is moved into its row only once the answer is
    // there. Waiting for one row before starting the next also keeps the rows in the database's
    // order.
    Future<app::Counterparty> resolving = app::resolveTransaction(*counterparties, tx);
    // Most rows are answered at once; waiting for those would cost a turn of
    // the loop per row.
    if (resolving.isCompleted()) {
      rows.push_back(ActivityRow{std::move(tx), resolving.get()});
      continue;
    }
    app::Counterparty counterparty = co_await resolving;
    rows.push_back(ActivityRow{std::move(tx), std::move(counterparty)});
  }
  co_return rows;
}

}  // namespace

// Keeps the address of the service, which must therefore outlive this source. A query is opened
// for each page instead of being held between reads.
WalletDatabasePages::WalletDatabasePages(const app::DbService& databases)
    : query_([databases = &databases] { return app::WalletQueryService::open(*databases); }) {}

Future<app::ActivityPage> WalletDatabasePages::page(std::int64_t limit, std::int64_t offset,
                                                    std::optional<app::ActivityPosition> after,
                                                    std::optional<bool> isIncoming, bool pendingOnly) {
  app::WalletQueryService query = query_();
  // The first page needs no position, so it takes this way too, with `after` null.
  if (after || offset == 0) return query.getActivityPageAfter(limit, after, isIncoming, pendingOnly);
  // Without the last row's position, by skipping: the rows are the same.
  Future<std::vector<app::TransactionInfo>> rows = query.getActivityPage(limit, offset, isIncoming, pendingOnly);
  // The future is passed as a parameter and not captured: a coroutine keeps its parameters in its
  // own frame, while captures live in the lambda object, which is gone as soon as this statement
  // ends.
  return [](Future<std::vector<app::TransactionInfo>> rows) -> Future<app::ActivityPage> {
    std::vector<app::TransactionInfo> read = co_await rows;
    co_return app::ActivityPage{std::move(read), std::nullopt};
  }(std::move(rows));
}

// `loaderFor` reads `deps_` while `list_` is being made, so `deps_` has to be declared before
// `list_` in the class. No page is asked for here; that begins with `open`.
ActivityPaneModel::ActivityPaneModel(Deps deps, std::vector<app::WalletInfo> wallets, Navigator* navigator)
    : deps_(std::move(deps)),
      wallets_(std::move(wallets)),
      navigator_(navigator),
      list_(std::make_shared<PagedList<ActivityRow>>(loaderFor(ActivityFilter::all), kPageSize)) {
  PagedList<ActivityRow>::Listener listener;
  listener.ended = [this] {
    firstPage_ = false;
    refreshInspector();
    changed();
  };
  // Rows read before the failure stay in the list. The mark is cleared by `reload`.
  listener.failed = [this](std::exception_ptr error) {
    app::consoleLine("[Activity] load failed: " + errorText(error));
    firstPage_ = false;
    failed_ = true;
    changed();
  };
  listListener_ = list_->addListener(std::move(listener));
}

// The list is shared and may outlive the model, and its listener captures `this` without a life
// check, so the listener has to be removed here.
ActivityPaneModel::~ActivityPaneModel() {
  close();
  list_->removeListener(listListener_);
}

// Subscribes before the first read, so a change that arrives during that read still leads to
// another. A missing callback, or one that returns nothing, leaves the pane working without live
// updates.
void ActivityPaneModel::open() {
  if (deps_.events) {
    if (std::optional<app::WalletEvents> events = deps_.events()) {
      LifeRef life = life_.ref();
      events_ = events->listen([this, life](const app::worker::WalletMessagePtr& message) {
        if (life.alive() && message) walletEvent(*message);
      });
    }
  }
  if (deps_.historyChanges) {
    if (std::optional<BroadcastStream<std::string>> changes = deps_.historyChanges()) {
      // The empty list's text follows what the histories wait for; a
      // history that is checked brings its payments as wallet events.
      LifeRef life = life_.ref();
      historyEvents_ = changes->listen([this, life](const std::string&) {
        if (life.alive()) notifyListeners();
      });
    }
  }
  reload();
}

// The destructor calls this as well, so it also runs after an earlier close and on a model that
// was never opened. A page being read is not stopped.
void ActivityPaneModel::close() {
  events_.cancel();
  historyEvents_.cancel();
  debounce_.cancel();
}

// No value for `isIncoming` means both directions, which is what the "all" and "pending" filters
// use. Each loader gets a fresh `ReadSoFar`, so a new question cannot continue from the position
// of the old one. It captures the shared sources and not `this`, because a read may outlast the
// pane.
PagedList<ActivityRow>::Loader ActivityPaneModel::loaderFor(ActivityFilter filter) const {
  std::optional<bool> isIncoming;
  if (filter == ActivityFilter::received) isIncoming = true;
  if (filter == ActivityFilter::sent) isIncoming = false;
  const bool pendingOnly = filter == ActivityFilter::pending;
  return [pages = deps_.pages, counterparties = deps_.counterparties, read = std::make_shared<ReadSoFar>(), isIncoming,
          pendingOnly](std::size_t offset, std::size_t limit) {
    return readPage(pages, counterparties, read, isIncoming, pendingOnly, offset, limit);
  };
}

// The flags and the new loader are in place before listeners are told, so they see the pane as
// loading. The first page is asked for last.
void ActivityPaneModel::reload() {
  ++generation_;
  firstPage_ = true;
  failed_ = false;
  list_->reset(loaderFor(filter_));
  refreshInspector();
  changed();
  list_->loadMore();
}

void ActivityPaneModel::loadMore() {
  if (!canLoadMore()) return;
  // Listeners are told only if the list took the request.
  if (list_->loadMore()) changed();
}

void ActivityPaneModel::setFilter(ActivityFilter filter) {
  // Choosing the current filter again reads nothing.
  if (filter == filter_) return;
  filter_ = filter;
  reload();
}

// Nothing is read again. A selected row that no longer matches loses its inspector but stays
// selected, so clearing the text brings the inspector back.
void ActivityPaneModel::setSearch(std::string text) {
  search_ = std::move(text);
  refreshInspector();
  changed();
}

void ActivityPaneModel::setWallets(std::vector<app::WalletInfo> wallets) {
  wallets_ = std::move(wallets);
  refreshInspector();
  changed();
}

void ActivityPaneModel::walletEvent(const app::worker::WalletIsolateMessageBase& message) {
  if (!app::worker::changesWallets(message)) return;
  // Each event that changes wallets restarts the delay, so a burst of them leads to one reload, a
  // full `kReloadDebounce` after the last.
  debounce_.cancel();
  LifeRef life = life_.ref();
  debounce_ = Timer::oneShot(kReloadDebounce, [this, life] {
    if (life.alive()) reload();
  });
}

bool ActivityPaneModel::rowMatches(const ActivityRow& row, const std::string& query,
                                   const l10n::Catalogue& words) {
  if (query.empty()) return true;
  // The id as stored: an id typed in upper case finds nothing, as in the
  // database.
  return searchLower(ui::counterpartyText(row.counterparty, words)).find(query) != std::string::npos ||
         row.tx.txid.find(query) != std::string::npos;
}

// Prepares the query and the words on each call. `visible` does this once for the whole list, so
// it is the one to use for many rows.
bool ActivityPaneModel::matches(std::size_t index) const {
  return rowMatches(rows()[index], searchQuery(search_), deps_.formats().words());
}

// Gives indices into `rows()`, not positions on screen: if only rows 1 and 4 of five match, the
// result is 1 and 4.
std::vector<std::size_t> ActivityPaneModel::visible() const {
  std::vector<std::size_t> out;
  const std::string query = searchQuery(search_);
  const l10n::Catalogue words = deps_.formats().words();
  out.reserve(rows().size());
  for (std::size_t i = 0; i < rows().size(); ++i) {
    if (rowMatches(rows()[i], query, words)) out.push_back(i);
  }
  return out;
}

// Steps through the rows the search leaves. With no selection, or one that is hidden, either
// direction picks the first row.
void ActivityPaneModel::move(int delta) {
  const std::vector<std::size_t> shown = visible();
  if (shown.empty()) return;
  std::size_t next = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (selected_ && rows()[shown[i]].tx.txid == *selected_) {
      const auto last = static_cast<std::int64_t>(shown.size()) - 1;
      // Signed arithmetic, so that going up from position 0 gives -1 and is held at 0 instead of
      // wrapping round. Of five rows, going down from position 4 stays at 4.
      next = static_cast<std::size_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(i) + delta, 0, last));
      break;
    }
  }
  select(rows()[shown[next]].tx.txid);
  // Counts the shown rows, not the loaded ones, so a search that leaves few rows asks for more on
  // each move. If `kLoadAheadRows` were 10 and 40 rows were shown, this would begin at position
  // 30.
  if (next + kLoadAheadRows >= shown.size()) loadMore();
}

// The result says whether the key was used. Up and down are used even when the list is empty;
// Escape only when there is a selection to clear, so that otherwise the caller can act on it.
bool ActivityPaneModel::key(PaneKey key) {
  switch (key) {
    case PaneKey::down: move(1); return true;
    case PaneKey::up: move(-1); return true;
    case PaneKey::escape:
      if (!selected_) return false;
      clearSelection();
      return true;
    case PaneKey::other: return false;
  }
  return false;
}

// The index is one into `rows()`. One past the end, such as from a list that has since become
// shorter, is ignored; a click on the selected row clears the selection.
void ActivityPaneModel::click(std::size_t index) {
  if (index >= rows().size()) return;
  const std::string& txid = rows()[index].tx.txid;
  if (selected_ && *selected_ == txid) {
    select(std::nullopt);
  } else {
    select(txid);
  }
}

void ActivityPaneModel::clearSelection() { select(std::nullopt); }

// The selection is kept by transaction id and not by index, so it still points to the same
// transaction after a reload has moved the rows.
void ActivityPaneModel::select(std::optional<std::string> txid) {
  selected_ = std::move(txid);
  refreshInspector();
  changed();
}

// If several loaded rows carry the same id, all of them count as selected, while the inspector
// describes only the last that matches the search.
bool ActivityPaneModel::isSelected(std::size_t index) const {
  return selected_ && index < rows().size() && rows()[index].tx.txid == *selected_;
}

std::optional<std::size_t> ActivityPaneModel::describedRow() const {
  if (!selected_) return std::nullopt;
  // From the end, and the search asked only of rows with the id: this runs
  // after every page, over however many rows are loaded.
  const std::string query = searchQuery(search_);
  const l10n::Catalogue words = deps_.formats().words();
  // The test comes before the decrement, so three rows are visited as 2, 1, 0 and an empty list
  // not at all, without the unsigned index going below zero.
  for (std::size_t index = rows().size(); index-- > 0;) {
    if (rows()[index].tx.txid == *selected_ && rowMatches(rows()[index], query, words)) return index;
  }
  return std::nullopt;
}

// Stops at the first row that matches, where `visible` would go through them all.
bool ActivityPaneModel::nothingVisible() const {
  const std::string query = searchQuery(search_);
  if (query.empty()) return rows().empty();
  const l10n::Catalogue words = deps_.formats().words();
  return std::none_of(rows().begin(), rows().end(),
                      [&](const ActivityRow& row) { return rowMatches(row, query, words); });
}

InspectedTransaction ActivityPaneModel::inspected(const ActivityRow& row) const {
  const app::TransactionInfo& tx = row.tx;
  InspectedTransaction input;
  input.txid = tx.txid;
  input.walletId = tx.walletId;
  input.toSelf = tx.isToSelf();
  // A payment to the same wallet shows its total output in place of `amount`, as `look` does for
  // the row. A transaction marked both incoming and outgoing does not count as incoming.
  input.amount = input.toSelf ? tx.totalOutput : tx.amount;
  input.incoming = tx.isIncoming && !tx.isOutgoing;
  input.counterparty = counterpartyText(row);
  input.time = tx.time;
  input.status = activityStatusPill(deps_.formats().words(), tx);
  // A wallet missing from the list has no name to show: no wallet line
  // rather than an empty one.
  std::string name = walletName(tx.walletId);
  if (!name.empty()) input.walletName = std::move(name);
  return input;
}

// The inspector's input holds finished text, such as the counterparty and the status, so it has to
// be made again in the new language.
void ActivityPaneModel::relabel() { refreshInspector(); }

void ActivityPaneModel::refreshInspector() {
  const std::optional<std::size_t> index = describedRow();
  if (!index) {
    inspector_.reset();
    return;
  }
  const ActivityRow& row = rows()[*index];
  // For the same transaction the model is kept and only its input replaced, so a reload or a new
  // page does not start the inspector over. Another id gets a new model and a new load.
  if (inspector_ && inspector_->input().txid == row.tx.txid) {
    inspector_->setInput(inspected(row));
    return;
  }
  TransactionInspectorModel::Deps deps;
  deps.detail = deps_.detail;
  deps.notes = deps_.notes;
  deps.formats = deps_.formats;
  deps.actions = deps_.actions;
  // The inspector is shared and may be held longer than this pane, so its callback checks that the
  // pane is alive before clearing the selection.
  inspector_ = std::make_shared<TransactionInspectorModel>(std::move(deps), inspected(row),
                                                           [this, life = life_.ref()] {
                                                             if (life.alive()) clearSelection();
                                                           },
                                                           navigator_);
  inspector_->load();
}

// An unknown wallet gives an empty string: `inspected` then leaves the wallet out, while `look`
// passes the empty name on.
std::string ActivityPaneModel::walletName(const std::string& walletId) const {
  for (const app::WalletInfo& wallet : wallets_) {
    if (wallet.walletId == walletId) return wallet.name;
  }
  return {};
}

std::string ActivityPaneModel::counterpartyText(const ActivityRow& row) const {
  return ui::counterpartyText(row.counterparty, deps_.formats().words());
}

ActivityRowLook ActivityPaneModel::look(const ActivityRow& row) const {
  // Taken once, so the date, the words and the amount of one row come from the same formats.
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations l10n(formats.words());
  const app::TransactionInfo& tx = row.tx;
  const bool toSelf = tx.isToSelf();
  ActivityRowLook look;
  look.date = formats.shortDateTime(tx.time);
  const std::string party = ui::counterpartyText(row.counterparty, formats.words());
  look.counterparty = toSelf ? l10n.desktopToThisWallet() : party;
  // The letter comes from the counterparty even where the row's text says that the payment went to
  // this wallet.
  look.initial = l10n::avatarLetter(party);
  look.wallet = walletName(tx.walletId);
  look.status = activityStatusPill(formats.words(), tx);
  look.incoming = tx.isIncoming && !tx.isOutgoing;
  // No sign for a payment to the same wallet, a plus for a received one, and the minus character
  // U+2212, not a hyphen, for the rest.
  const std::string sign = toSelf ? "" : (look.incoming ? "+" : "\u2212");
  look.amount = formats.ltr(sign + groupedSats(formats, toSelf ? tx.totalOutput : tx.amount));
  return look;
}

bool ActivityPaneModel::searchIsBlank() const { return searchQuery(search_).empty(); }

std::string ActivityPaneModel::emptyText() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations l10n(formats.words());
  // A search in use explains the empty list first; the wallets' histories are asked only without
  // one. If they give no line of their own, the plain empty text is used.
  if (!search_.empty()) return l10n.activityPaneNoMatch();
  std::vector<WalletHistoryState> histories;
  histories.reserve(wallets_.size());
  for (const app::WalletInfo& wallet : wallets_) histories.push_back(historyIn(deps_.history, wallet.walletId));
  return historyNotKnownLine(formats, histories).value_or(l10n.activityPaneEmpty());
}

std::vector<RowAction> ActivityPaneModel::actions(std::size_t index) const {
  // An index past the loaded rows gives no actions.
  if (index >= rows().size()) return {};
  const app::TransactionInfo& tx = rows()[index].tx;
  return transactionActions(deps_.actions, navigator_, tx.txid, tx.walletId);
}

void ActivityPaneModel::changed() { notifyListeners(); }

}  // namespace qm::ui
