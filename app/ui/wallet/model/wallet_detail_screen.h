#pragma once

// `WalletDetailScreen`: the model of one wallet's page. It shows the wallet's
// summary, its activity (newest first, read 30 rows at a time), its kind and
// receive split, and runs every action of its header and its menu.
//
// The model keeps no wallet state beyond what is on screen: it reads the
// wallet database through WalletQueryService, reaches the worker only through
// the wallet facade and reads the policy through WalletPolicyService. Every
// result that arrives after a wait lands only while the screen's lifetime is
// alive; the list reads also carry the list's generation, so a page of an old
// filter or of a list already refreshed never lands in the current one.
//
// While the wallet's history is owed (made without it, offline or after a
// lookup that failed) or being checked, its balance is not known: the page
// says so in place of the figure (a 0 there would say nothing of what the
// keys hold), and under it and in place of an empty list's "No transactions
// yet" what the history waits for: the network while its one state does not
// answer, else the failed lookup's next try (wallet_history.h). It follows
// the facade's changes of its pending imports and the network's answer, so
// the figure shows once the history is checked.
//
// Wallet events that may change what is shown are gathered for 500 ms after
// the last one; then the summary is read again and, when an event other than
// a balance update came, the loaded part of the list is read again in one
// query (so the user keeps the depth scrolled to).
//
// Routine steps are logged at FINE on the logger "WalletDetailScreen",
// absorbed failures at WARNING. Use on the user-interface loop only; the
// model may be destroyed while reads are under way (they end without trace).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/texts/wallet_screen_text.h"
#include "app/models/counterparty.h"
#include "app/models/wallet_policy.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/coin_split_plan.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_type_shown.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/shell/model/transaction_status.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/datetime.h"
#include "platform/value/bigint.h"

namespace qm::db {
class Database;
}
namespace qm::host {
class SecureStorage;
}
namespace qm::app {
class AppLockService;
}

namespace qm::ui {

// The wallet summary the shell hands over: it serves until the screen's own
// reading of the wallet arrived.
struct IndividualWallet {
  std::string walletId;
  std::string name;
  BigInt balance;
};

enum class TransactionType { received, sent };

// One activity row, made once when its page arrives.
struct WalletTransaction {
  std::string txid;
  TransactionType type = TransactionType::received;
  app::TransactionStatus status = app::TransactionStatus::pending;
  app::Counterparty counterparty;
  DateTime time;
  // Not negative: the outputs' total for a move to self, else the net amount.
  BigInt amount;
  bool isToSelf = false;

  // "this wallet" for a move to self, else the counterparty's text.
  std::string partyText(const l10n::Catalogue& words) const;
  bool operator==(const WalletTransaction&) const = default;
};

// The texts a table row shows, made once per row.
struct WalletRowTexts {
  std::string date;
  std::string party;
  // The status pill.
  StatusPillSpec status;
  // A sign ("", "+" or U+2212), the grouped amount, isolated left to right.
  std::string amount;
  bool received = false;
};
WalletRowTexts walletRowTexts(const WalletTransaction& row, const l10n::Formats& formats);

// The warning after a deletion that left a key of the wallet in the secure
// store (the facade tries it again at each start, and the warning says so),
// written again in the language in use while it shows.
SnackMessage walletKeysLeftMessage(std::function<l10n::Formats()> formats);

// ---- the action menu ----

enum class WalletMenuIcon {
  starFilled,
  starOutline,
  pencil,
  category,
  qrCode,
  download,
  branchingArrow,
  ringChart,
  clockLock,
  key,
  circularArrow,
  globeSearch,
  deleteForever,
};

struct WalletMenuItem {
  // The value handed to onMenu ("set_active", "rename", …).
  std::string value;
  WalletMenuIcon icon = WalletMenuIcon::pencil;
  std::string text;
  bool enabled = true;
  // Drawn in the error colour.
  bool danger = false;
  // A divider goes above this entry.
  bool dividerAbove = false;
};

// The split send button's entries.
enum class SendEntry { toContact, toAddress, toWallet, paymentKey };
struct SendMenuItem {
  SendEntry entry;
  std::string text;
  // The compact BRC-100 badge at the end.
  bool brcBadge = false;
};

// ---- what the actions show ----

struct ChoiceRow {
  std::string title;
  std::string subtitle;
  bool selected = false;
};
// A simple dialog with one radio row per choice; closed by a choice.
struct ChoiceDialog {
  std::string title;
  std::string body;
  std::vector<ChoiceRow> rows;
  // The same dialog written in the language now in use, so an open dialog
  // follows a change of language; unset, its texts stay.
  std::function<ChoiceDialog()> again = nullptr;
};
enum class DeleteChoice { cancel, exportFirst, deleteWallet };
struct DeleteDialog {
  std::string title;
  std::string permanent;
  std::string keysWarning;
  std::string history;
  std::string cancel;
  // Empty: no Export Keys First (the wallet has no key here to export).
  std::string exportFirst;
  std::string deletePermanently;
  // As ChoiceDialog's.
  std::function<DeleteDialog()> again = nullptr;
};
struct XpubDialog {
  std::string title;
  std::string key;
  std::string close;
  // The copy button's accessible name.
  std::string copy;
  // As ChoiceDialog's (the key stays as it is).
  std::function<XpubDialog()> again = nullptr;
};
// A title, a text and one button that closes it.
struct NoticeDialog {
  std::string title;
  std::string body;
  std::string ok;
  // As ChoiceDialog's.
  std::function<NoticeDialog()> again = nullptr;
};

// The screen's dialogs; each completes when it closes.
class WalletDialogs {
 public:
  virtual ~WalletDialogs() = default;
  // The index of the chosen row, or none when dismissed.
  virtual Future<std::optional<std::size_t>> choose(ChoiceDialog dialog) = 0;
  // Cannot be dismissed by a click outside; none when closed by a key.
  virtual Future<std::optional<DeleteChoice>> confirmDelete(DeleteDialog dialog) = 0;
  virtual Future<void> notice(NoticeDialog dialog) = 0;
  // True when closed by its copy button (the key goes to the clipboard then).
  virtual Future<bool> showXpub(XpubDialog dialog) = 0;
};

// What the import progress screen is given for a rescan or a resumed import.
struct RescanRequest {
  std::string walletName;
  std::int64_t gapLimit = 20;
  std::string walletId;
  bool operator==(const RescanRequest&) const = default;
};

// The locked coins record: fees by locking-script length, the locks, the tip.
struct LocksRecord {
  std::map<std::int64_t, std::int64_t> fees;
  std::vector<app::LockedCoin> locks;
  std::optional<std::int64_t> tip;
};

struct LockCoinsInput {
  std::string walletName;
  BigInt balance;
  BigInt onTheWay;
  std::function<Future<std::optional<std::int64_t>>()> height;
  std::function<Future<std::shared_ptr<const app::worker::CoinsLockedEvent>>(std::int64_t sats, std::int64_t lockHeight)>
      onLock;
  // What is known of the wallet's history as the figures above were read:
  // they are its balance only while it is checked (balanceKnown).
  app::WalletHistoryState history = app::WalletHistoryState();
};
struct LockedCoinsInput {
  std::string walletName;
  std::function<Future<LocksRecord>()> loadLocks;
  std::function<Future<std::shared_ptr<const app::worker::CoinsUnlockedEvent>>(std::string key)> onUnlock;
};

// The screens this one opens. An empty entry is not connected: its button,
// menu entry or tab is left out.
struct WalletDetailRoutes {
  std::function<void(const std::string& walletId, const std::string& name)> getPaidCode;
  std::function<void(const std::string& walletId)> sendFlow;
  // Closes with true when money moved.
  std::function<Future<bool>(const std::string& walletId)> sendToAddress;
  std::function<Future<bool>(const std::string& walletId)> moveMoney;
  // (wallet id, balance in satoshis as decimal text).
  std::function<Future<void>(const std::string& walletId, const std::string& balance)> payPaymentKey;
  std::function<Future<void>(const std::string& walletId, const std::string& name)> exportKeys;
  std::function<Future<void>(const std::string& walletId, const std::string& name)> explorePaths;
  std::function<Future<void>(const RescanRequest& request)> importProgress;
  // Close with true when coins were locked or unlocked.
  std::function<Future<bool>(LockCoinsInput input)> lockCoins;
  std::function<Future<bool>(LockedCoinsInput input)> lockedCoins;
  // The coins tab's panel is connected.
  bool coinsPanel = false;
};

class WalletDetailScreen : public app::ListenableService {
 public:
  static constexpr std::size_t kPageSize = 30;
  static constexpr Duration kEventDebounce = Duration::milliseconds(500);

  struct Deps {
    std::shared_ptr<app::BitcoinWalletService> wallet;
    std::shared_ptr<db::Database> walletDb;
    std::shared_ptr<db::Database> configDb;
    // The ledger's database, for the coin locks.
    std::shared_ptr<db::Database> identityDb;
    std::shared_ptr<app::CounterpartyResolver> names;
    std::shared_ptr<app::AppLockService> appLock;
    // The keychain the wallet keys and the imported phrases live in.
    host::SecureStorage* keychain = nullptr;
    // The phrase imports' writes under way, which a read of the origin
    // waits for; may be null.
    std::shared_ptr<app::ImportedPhraseWrites> phraseWrites;
    std::shared_ptr<WalletDialogs> dialogs;
    std::shared_ptr<Clipboard> clipboard;
    SnackHandle snacks;
    // Shows the error message of a failure led by `lead` (the window's error
    // snack bar, with its details action); empty: the message without it on
    // `snacks`.
    std::function<void(const std::exception_ptr& error, const std::string& lead)> showError;
    std::function<l10n::Formats()> formats;
    // Clears the wallet's unseen incoming payments; may be empty.
    std::function<void(const std::string& walletId)> markSeen;
    // The BRC-100 identity key (hex) when this wallet holds it; empty while
    // the identity service does not exist.
    std::function<Future<std::optional<std::string>>(const std::string& walletId)> paymentKey;
    WalletDetailRoutes routes;
    // The wallet events to follow; none: the facade's event stream.
    std::optional<app::WalletEvents> events;
    // The network's one state, which an owed history waits for; none: it
    // counts as answering, as the facade counts it without one.
    std::shared_ptr<app::NetworkStateSource> network;
  };

  WalletDetailScreen(Deps deps, IndividualWallet wallet, LifeRef life);
  ~WalletDetailScreen() override;
  WalletDetailScreen(const WalletDetailScreen&) = delete;
  WalletDetailScreen& operator=(const WalletDetailScreen&) = delete;

  // Runs the start-up steps 1 to 3 and 5 to 8; none of the reads waits for
  // another.
  void start();
  // After the first paint: logs it and marks the wallet's payments seen.
  void firstFrameShown();

  // ---- state ----
  const std::string& walletId() const { return wallet_.walletId; }
  // The stored name once read, else the given one.
  std::string name() const;
  const std::optional<app::WalletInfo>& info() const { return info_; }
  const std::vector<WalletTransaction>& rows() const { return rows_; }
  bool loading() const { return loading_; }
  bool loadingMore() const { return loadingMore_; }
  bool hasMore() const { return hasMore_; }
  std::uint64_t generation() const { return generation_; }
  bool isActive() const { return isActive_; }
  // Some key of the wallet is on this device (as its last read says): none,
  // and it neither pays nor is paid here, nor can it be made active, and the
  // page offers nothing that needs a key (the menu keeps Rename, the kind
  // and Delete; no coins, no export first in the delete dialog); the line
  // under its balance says why (historyReason), and it can be deleted.
  bool keysHere() const { return !info_ || info_->keysOnDevice; }
  // The Coins tab and the menu's Coins: given the panel, with its keys here.
  bool offersCoins() const { return bool(deps_.routes.coinsPanel) && keysHere(); }
  app::WalletKind kind() const { return kind_; }
  app::ReceiveSplit receiveSplit() const { return receiveSplit_; }
  const std::optional<std::string>& paymentKey() const { return paymentKey_; }
  const std::vector<app::LockedCoin>& locks() const { return locks_; }
  const std::optional<std::int64_t>& tip() const { return tip_; }
  const std::map<std::int64_t, std::int64_t>& unlockFees() const { return unlockFees_; }
  const std::optional<TransactionType>& typeFilter() const { return typeFilter_; }
  bool pendingOnly() const { return pendingOnly_; }
  const std::string& search() const { return search_; }
  const std::optional<std::string>& selectedTxid() const { return selectedTxid_; }
  // The coins are shown (never once the wallet is found without its keys).
  bool showCoins() const { return showCoins_ && offersCoins(); }
  // How often the menu asked the header's name editor to start editing.
  std::uint64_t renameRequests() const { return renameRequests_; }
  // Redraws asked for so far.
  std::uint64_t redraws() const { return redraws_; }
  // Reads of the wallet summary started so far.
  std::uint64_t infoReads() const { return infoReads_; }

  // ---- loading (also run by the layout and the actions) ----
  void loadTransactions();
  void loadMore();
  Future<void> refreshTransactions();
  Future<void> loadInfo();
  Future<void> loadKind();
  // Whether the keychain holds the account path of a phrase import; a read
  // the keychain could not make leaves the origin not known (no type line),
  // read again once the keychain opens.
  Future<void> loadPhraseOrigin();
  Future<void> loadPaymentKey();
  Future<void> checkActiveWallet();
  Future<std::vector<app::CoinRecord>> loadCoins();
  Future<LocksRecord> loadLocks();

  // ---- layout ----
  // "all", "received", "sent" or "pending".
  std::string filterSegment() const;
  void chooseSegment(const std::string& segment);
  void setSearch(std::string text);
  void setShowCoins(bool coins);
  // The rows the search lets through, in order.
  std::vector<const WalletTransaction*> visibleRows() const;
  // The row the inspector shows: the last visible row with the selected id.
  const WalletTransaction* inspectedRow() const;
  // A click on a row: selects it, or clears the selection when it is the
  // selected one.
  void tapRow(const std::string& txid);
  void clearSelection();
  // Arrow keys: +1 or -1 over the visible rows.
  void move(int step);
  // The list scrolled; `remaining` is how far is left to scroll.
  void scrolled(double remaining);
  // The empty table's text, when there is nothing to list.
  std::string emptyText() const;

  // Header texts. The balance figure ("…" while the wallet has not been
  // read), or "Balance not known yet" while its history is not checked.
  std::string balanceText() const;
  // Whether the balance is known (wallet_history.h's balanceKnown).
  bool balanceKnown() const;
  // None while the wallet has not been read or its balance is not known.
  std::optional<std::string> spendableText() const;
  // The on-the-way amount when it is above zero and the balance known.
  std::optional<BigInt> onTheWay() const;
  std::optional<std::string> typeText() const;
  std::vector<SendMenuItem> sendMenu() const;
  // What the facade says of the wallet's history now (its kind, and all of
  // it with what it waits for), the line under the balance that says it
  // (none while checked) and, during a back-off, the sentence of why the
  // last lookup failed; for a wallet without its keys here, the mark that
  // says so and the sentence of what that means.
  WalletHistory history() const;
  WalletHistoryState historyState() const;
  std::optional<std::string> historyText() const;
  std::optional<std::string> historyReason() const;
  // While the wallet worker reports the read model stopped at a journal
  // event (the facade's state at start, then the reports the events bring):
  // the notice that the figures are behind, with the event's kind.
  std::optional<std::string> readModelNotice() const;

  // ---- actions ----
  void send();
  Future<void> sendToAddress();
  Future<void> moveToMyWallet();
  Future<void> payPaymentKey();
  void receive();
  // The editor's save: none when renamed, else the message to show.
  Future<std::optional<std::string>> rename(std::string name);
  void renameFailed(const std::string& message);

  // The menu's entries as they stand now; an open menu follows them (the
  // screen redraws on every change of the wallet's pending import). The
  // history's entry is "resume_import" while an import of the wallet is
  // pending, running or owes its history, else "rescan". A single key's
  // wallet (stored type "wif") has no "receive_split", "view_xpub" nor
  // "explore_paths": it has one address and no extended key.
  std::vector<WalletMenuItem> menuItems() const;
  // The entries of a menu left open, whose entries' values read `shown`,
  // as they read now; only a "resume_import" shown stays one while the
  // import it resumed has ended meanwhile (its press then says that nothing
  // is left to resume), so no entry turns into a rescan under the pointer.
  // `menuItems()` when the number of entries differs.
  std::vector<WalletMenuItem> menuItemsFollowing(const std::vector<std::string>& shown) const;
  Future<void> onMenu(std::string value);
  Future<void> setAsActiveWallet();
  Future<void> chooseKind();
  Future<void> chooseReceiveSplit();
  Future<void> openLockCoins();
  Future<void> openLockedCoins();
  Future<app::BenfordSplitResult> runSplit(app::CoinSplitPlan plan);
  Future<void> showXpubDialog();
  Future<void> rescanWallet();
  // "Resume Import": opens the import's page while anything of it is still
  // pending; once it ended (the menu was opened before its end), says that
  // nothing is left to resume instead of running a second lookup.
  Future<void> resumeImport();
  Future<void> deleteWallet();
  // The receive split dialog: the chosen split, or none when dismissed.
  static Future<std::optional<app::ReceiveSplit>> showReceiveSplitDialog(WalletDialogs& dialogs,
                                                                       const l10n::Formats& formats,
                                                                       app::ReceiveSplit current);

 private:
  // An import of the wallet is pending, runs or owes the wallet's history.
  bool importPending() const;
  // The wallet's row says it holds a single key (a WIF import).
  bool singleKey() const;
  // Both the view's lifetime and this object's: copied into a command before
  // its first wait, asked after every one.
  struct Alive {
    LifeRef view;
    LifeRef model;
    bool operator()() const { return view.alive() && model.alive(); }
  };
  Alive alive() const { return Alive{life_, own_.ref()}; }
  Future<void> loadPage(std::uint64_t generation);
  std::optional<bool> incomingFilter() const;
  void walletEvent(const app::worker::WalletMessagePtr& message);
  void debounceFired();
  void redraw();
  app::WalletQueryService query() const;
  Future<void> reloadAfter(Future<bool> closed);
  // The error message of a write of the menu that failed.
  void settingNotSaved(const std::exception_ptr& error);
  // The error message of a failure led by `lead`, through showError where
  // there is one (its Details opens the failure's details), else on the
  // page's snacks.
  void showFailure(const std::exception_ptr& error, const std::string& lead);

  Deps deps_;
  IndividualWallet wallet_;
  LifeRef life_;
  // Alive while this object is; guards the callbacks it hands out.
  Lifetime own_;

  std::optional<TransactionType> typeFilter_;
  bool pendingOnly_ = false;
  std::vector<WalletTransaction> rows_;
  bool loading_ = true;
  bool loadingMore_ = false;
  bool hasMore_ = true;
  std::uint64_t generation_ = 0;
  bool isActive_ = false;
  app::WalletKind kind_ = app::WalletKind::everyday;
  // Whether the wallet was imported from a recovery phrase (its key is
  // stored as an xpriv, the phrase beside it); none until the keychain
  // answered.
  std::optional<app::ImportOrigin> origin_;
  app::ReceiveSplit receiveSplit_ = app::ReceiveSplit::automatic;
  std::optional<std::string> paymentKey_;
  std::optional<app::ReadModelLag> readModelLag_;
  std::optional<app::WalletInfo> info_;
  std::vector<app::LockedCoin> locks_;
  std::optional<std::int64_t> tip_;
  std::map<std::int64_t, std::int64_t> unlockFees_;
  std::optional<std::uint64_t> policyListener_;
  // Hears the keychain open after a read it could not make.
  std::optional<std::uint64_t> keychainListener_;
  StreamSubscription<app::worker::WalletMessagePtr> eventSub_;
  StreamSubscription<std::string> activeSub_;
  StreamSubscription<std::string> pendingSub_;
  std::optional<std::uint64_t> networkListener_;
  bool networkAnswered_ = true;
  Timer debounce_;
  bool txDirty_ = false;
  std::optional<std::string> selectedTxid_;
  std::string search_;
  bool showCoins_ = false;
  std::uint64_t renameRequests_ = 0;
  std::uint64_t redraws_ = 0;
  std::uint64_t infoReads_ = 0;
};

}  // namespace qm::ui
