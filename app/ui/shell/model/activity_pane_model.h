#pragma once

// `ActivityPaneModel`: every payment of every wallet, newest first, read a
// page of 40 at a time as the owner scrolls, with a filter (all, received,
// sent, pending), a search over the rows already read, keyboard movement
// between the rows and the transaction inspector beside the list for the
// selected row. The view is app/ui/shell/activity_pane.h.
//
// Pages come from an `ActivityPageSource`, each after the last row of the
// one before, so a page deep in the list costs what the first does and a
// payment written while the owner scrolls shows at the next reload, neither
// repeating a row nor hiding one. Each row's counterparty is
// resolved, one row after the other, before its page lands. A reload (the
// pane opening, a new filter, a burst of wallet events 500 ms after its last
// event) starts from the first page; a page read for an earlier reload is
// dropped when it arrives. A page that fails is logged, the rows read so far
// stay, and no further page is asked for until the next reload.
//
// The selection is a transaction id and survives reloads. A move between two
// own wallets lists one id twice: both rows show selected and the inspector
// describes the later one.
//
// Use on the user-interface loop's thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/counterparty.h"
#include "app/services/listenable_service.h"
#include "app/services/payment_notes.h"
#include "app/services/transaction_detail_info.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_request.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/paged_list.h"
#include "app/ui/shell/model/transaction_actions.h"
#include "app/ui/shell/model/transaction_inspector_model.h"
#include "app/ui/shell/model/transaction_status.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/duration.h"

namespace qm::app {
class DbService;
}

namespace qm::ui {

// Where the pane's pages come from: transactions of all wallets, newest
// first by creation time, at most `limit` of them: those after the row at
// `after` (the last row of the page before), or without it after skipping
// `offset` (the rows read before; 0 for the first page); only those whose
// incoming flag equals `isIncoming` when given; only those without a block
// height when `pendingOnly`. A source that can start after a row does so
// whenever `after` is given, so that a page costs the same deep in the list
// and rows written between two pages repeat none.
class ActivityPageSource {
 public:
  virtual ~ActivityPageSource() = default;
  virtual Future<app::ActivityPage> page(std::int64_t limit, std::int64_t offset,
                                         std::optional<app::ActivityPosition> after, std::optional<bool> isIncoming,
                                         bool pendingOnly) = 0;
};

// The program's pages: a wallet query made at each read, by default over
// the wallet database open then (the read fails while none is open).
class WalletDatabasePages final : public ActivityPageSource {
 public:
  explicit WalletDatabasePages(const app::DbService& databases);
  explicit WalletDatabasePages(std::function<app::WalletQueryService()> query) : query_(std::move(query)) {}
  Future<app::ActivityPage> page(std::int64_t limit, std::int64_t offset, std::optional<app::ActivityPosition> after,
                                 std::optional<bool> isIncoming, bool pendingOnly) override;

 private:
  std::function<app::WalletQueryService()> query_;
};

// One row: the transaction and its resolved counterparty.
struct ActivityRow {
  app::TransactionInfo tx;
  app::Counterparty counterparty;
};

// A row as drawn: every text made once.
struct ActivityRowLook {
  std::string date;
  std::string counterparty;
  // The letter of the counterparty's avatar.
  std::string initial;
  std::string wallet;
  StatusPillSpec status;
  // Sign and grouped satoshis, isolated left to right where needed.
  std::string amount;
  // Incoming and not outgoing: the amount shows green.
  bool incoming = false;
};

enum class ActivityFilter { all, received, sent, pending };
enum class PaneKey { down, up, escape, other };

class ActivityPaneModel : public app::ListenableService {
 public:
  static constexpr std::size_t kPageSize = 40;
  static constexpr Duration kReloadDebounce = Duration::milliseconds(500);
  // Moving onto one of this many last rows asks for the next page.
  static constexpr std::size_t kLoadAheadRows = 5;

  struct Deps {
    std::shared_ptr<ActivityPageSource> pages;
    std::shared_ptr<app::CounterpartyResolver> counterparties;
    // The current language's formats and words.
    std::function<l10n::Formats()> formats;
    // The wallet facade's events; none while there is no facade.
    std::function<std::optional<app::WalletEvents>()> events;
    // What the inspector reads.
    std::function<Future<std::optional<app::TransactionDetailInfo>>(std::string txid, std::string walletId)> detail;
    std::shared_ptr<app::PaymentNoteLookup> notes;
    TransactionActionPorts actions;
    // What is known of each wallet's history (empty: all checked), and the
    // ids of the wallets whose history changes (none: nothing is heard).
    WalletHistoryReader history;
    std::function<std::optional<BroadcastStream<std::string>>()> historyChanges;
  };

  ActivityPaneModel(Deps deps, std::vector<app::WalletInfo> wallets, Navigator* navigator = nullptr);
  ~ActivityPaneModel() override;
  ActivityPaneModel(const ActivityPaneModel&) = delete;
  ActivityPaneModel& operator=(const ActivityPaneModel&) = delete;

  // Subscribes to the wallet events and reads the first page.
  void open();
  // Stops listening and drops the pending reload; pages still being read end
  // without a trace.
  void close();

  // ---- state ----
  ActivityFilter filter() const { return filter_; }
  const std::string& search() const { return search_; }
  const std::vector<ActivityRow>& rows() const { return list_->rows(); }
  // The rows the table shows (and the view's paging reads).
  const std::shared_ptr<PagedList<ActivityRow>>& list() const { return list_; }
  // The first page of a reload is being read.
  bool loading() const { return firstPage_; }
  // A further page is being read.
  bool loadingMore() const { return list_->isLoading() && !firstPage_; }
  bool hasMore() const { return list_->hasMore() && !failed_; }
  // Whether loadMore() would read a page now.
  bool canLoadMore() const { return !firstPage_ && !list_->isLoading() && hasMore(); }
  std::uint64_t generation() const { return generation_; }
  const std::optional<std::string>& selected() const { return selected_; }
  const std::vector<app::WalletInfo>& wallets() const { return wallets_; }

  // ---- operations ----
  void reload();
  // Reads the next page when none is being read and one may exist.
  void loadMore();
  void setFilter(ActivityFilter filter);
  void setSearch(std::string text);
  void setWallets(std::vector<app::WalletInfo> wallets);
  // After a change of language: what the inspector was given of its row
  // (the status, the counterparty) is written again in the language now in
  // use.
  void relabel();
  // A wallet facade event: one that changes wallets (re)starts the reload's
  // wait.
  void walletEvent(const app::worker::WalletIsolateMessageBase& message);

  // Indices into rows() of the rows shown, in order.
  std::vector<std::size_t> visible() const;
  // Whether no row is shown (without listing the rows shown).
  bool nothingVisible() const;
  // Whether rows()[index] is shown under the search.
  bool matches(std::size_t index) const;
  // Moves the selection over the visible rows.
  void move(int delta);
  // A key from the filter bar, the header or the list; true when handled.
  bool key(PaneKey key);
  // A click on rows()[index]: selects it, or clears the selection when it is
  // the selected one.
  void click(std::size_t index);
  void clearSelection();
  // Whether rows()[index] shows selected.
  bool isSelected(std::size_t index) const;
  // The index of the row the inspector describes: the last visible row with
  // the selected id.
  std::optional<std::size_t> describedRow() const;
  // The inspector, while a row is described (made anew for another id).
  // Shared with its view, which may outlive the pane's hold on it by a turn.
  const std::shared_ptr<TransactionInspectorModel>& inspector() const { return inspector_; }

  // ---- texts ----
  l10n::Catalogue words() const { return deps_.formats().words(); }
  // Whether the search text is only white space (or nothing).
  bool searchIsBlank() const;
  std::string walletName(const std::string& walletId) const;
  std::string counterpartyText(const ActivityRow& row) const;
  ActivityRowLook look(const ActivityRow& row) const;
  // The centred text of an empty list: "Nothing matches" while a search is
  // typed, else "Nothing here", or, while a wallet of the list is not
  // checked, what its history waits for (historyNotKnownLine): no payment
  // read of a history not checked is no sign that there is none.
  std::string emptyText() const;
  // The row actions of rows()[index].
  std::vector<RowAction> actions(std::size_t index) const;

 private:
  PagedList<ActivityRow>::Loader loaderFor(ActivityFilter filter) const;
  static bool rowMatches(const ActivityRow& row, const std::string& query, const l10n::Catalogue& words);
  void select(std::optional<std::string> txid);
  void changed();
  void refreshInspector();
  InspectedTransaction inspected(const ActivityRow& row) const;

  Deps deps_;
  std::vector<app::WalletInfo> wallets_;
  Navigator* navigator_;
  ActivityFilter filter_ = ActivityFilter::all;
  std::string search_;
  std::shared_ptr<PagedList<ActivityRow>> list_;
  std::uint64_t listListener_ = 0;
  bool firstPage_ = true;
  bool failed_ = false;
  std::uint64_t generation_ = 0;
  std::optional<std::string> selected_;
  StreamSubscription<app::worker::WalletMessagePtr> events_;
  StreamSubscription<std::string> historyEvents_;
  Timer debounce_;
  std::shared_ptr<TransactionInspectorModel> inspector_;
  Lifetime life_;
};

}  // namespace qm::ui
