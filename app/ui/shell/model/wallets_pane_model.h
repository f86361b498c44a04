#pragma once

// `WalletsPaneModel`: the "wallets" pane's state without widgets: the table
// of the shell's wallets with their kind, creation date and balance, the
// totals over all of them, the marks of the identity-key wallet, of the
// active wallet and of the agent wallets, and the actions that add a wallet,
// open one or make one active. A wallet's kind is named as its own page
// names it (app/services/wallet_type_shown.h): a wallet imported from a
// recovery phrase is an HD wallet here too.
//
// A wallet whose history is owed (made without it) or being checked has a
// mark after its name that says so and what it waits for, and its balance
// reads as not known (wallet_history.h); the header's total is the checked
// wallets' with a mark of how many are left out. Both follow the facade's
// changes of its pending imports and the network's answer.
//
// The wallet list belongs to the shell; the pane only shows it and asks the
// shell to reload after a change it caused. The active mark follows the
// facade's announcements (also of changes made elsewhere) and the agent
// marks follow every change of a wallet policy, so neither needs the pane to
// be opened again.
//
// At construction, in this order: the active wallet is asked, the
// announcements of the active wallet are heard, the agent wallets are read
// and the policy changes are heard; then the import origins of the wallets
// are read. An origin never changes once the import has written what the
// wallet is made of (a read waits for a phrase import's write under way), so
// each wallet's is read once: a new list (every wallet event brings one)
// asks the keychain only about the wallets it has not asked about before.
// A read the keychain could not make (locked, or could not be read) is not
// an answer: the active mark and the kinds it would name stay not known
// (no wallet marked, no kind written), and both are read again once the
// keychain opens (`addKeychainOpenedListener`). The listeners end with the
// model.
// Work that waits checks the model's lifetime afterwards and ends quietly
// once the model is gone. Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/network_state.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_type_shown.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/value/bigint.h"

namespace qm::ui {

// A wallet's balance and its amount on the way, as the desktop lists show
// them: the whole balance, and the coins that become spendable with the
// next block.
BigInt walletBalanceOf(const app::WalletInfo& wallet);
BigInt walletOnTheWayOf(const app::WalletInfo& wallet);
// Satoshis as BSV with four decimals in the plain English digits.
std::string bsvFixed4(const BigInt& sats);
// What a list of the shell's wallets says when it has no row: why no
// wallet can be listed now, else that there is none yet.
std::string walletsEmptyText(const WalletsView& view, const l10n::Catalogue& words);
// What an action that needs the active wallet says when there is none: why
// no wallet can be listed now; that one must be created first only when
// there is no wallet; that none of the wallets has its keys here; or that
// one is to be made active.
std::string noActiveWalletText(const WalletsView& view, const l10n::Catalogue& words);
// The pane's notes beside the list (WalletListNotes), in order: the
// wallets held for a deletion this build cannot carry out, and the record
// of the deletions under way that was kept as it was.
std::vector<std::string> walletsNotesText(const WalletsView& view, const l10n::Catalogue& words);

// One row of the table, its texts ready to show.
struct WalletsPaneRow {
  std::string walletId;
  std::string name;
  bool brc100 = false;
  bool active = false;
  bool agent = false;
  std::string kind;
  std::string created;
  // The balance, or what stands in its place while it is not known.
  std::string available;
  bool balanceKnown = true;
  bool zeroBalance = true;
  // "History not checked yet", its failed lookup with the next try, or
  // "Checking the history…"; none while the history is checked.
  std::optional<std::string> history;
  // None of its keys is on this device: it can be deleted, and neither pays
  // nor is paid (no Make active); the mark says so.
  bool keysNotHere = false;
};

// The header's texts.
struct WalletsPaneHeader {
  // How many wallets are listed; empty while none can be listed.
  std::string count;
  // The checked wallets' total, or, when none of them is checked or none
  // can be listed, what stands in its place (then no unit and no available
  // line).
  std::string total;
  bool totalKnown = true;
  // `walletsPaneAvailable`, or `walletsPaneAvailableOnTheWay` when
  // something is on the way.
  std::string available;
  // The total on the way (zero: the plain text, no link).
  BigInt onTheWay;
  // "+ 1 wallet not checked yet" beside a total that leaves some out.
  std::optional<std::string> notChecked;
  // "+ 1 wallet whose keys are not on this device" beside a total that
  // leaves out what cannot be spent here.
  std::optional<std::string> keysNotHere;
};

class WalletsPaneModel : public app::ListenableService {
 public:
  struct Deps {
    // The active wallet of the current network, or none.
    std::function<Future<std::optional<std::string>>()> getActiveWalletId;
    // Stores the choice and announces it; a failure reaches the caller.
    std::function<Future<void>(std::string walletId)> setActiveWalletId;
    // The announcements of the active wallet.
    std::function<BroadcastStream<std::string>()> activeWalletChanges;
    // The ids of the agent wallets; may fail.
    std::function<Future<std::vector<std::string>>()> agentWalletIds;
    // The shared change notifier of the wallet policies.
    std::function<std::uint64_t(std::function<void()>)> addPolicyListener;
    std::function<void(std::uint64_t)> removePolicyListener;
    // Of these wallets, the ids of those imported from a recovery phrase
    // (`app::phraseImportsAmong`); may fail, and the kinds it would name
    // are then not known. Empty: every kind is the stored one.
    std::function<Future<std::set<std::string>>(std::vector<app::WalletInfo> wallets)> phraseImports;
    // Told when the keychain serves again after a read it could not make
    // (host::SecureStorage::addOpenedListener); empty: never.
    std::function<std::uint64_t(std::function<void()>)> addKeychainOpenedListener;
    std::function<void(std::uint64_t)> removeKeychainOpenedListener;
    // Whether a wallet's history is checked, owed (and what it waits for)
    // or being checked; empty: every history is checked.
    std::function<WalletHistoryState(const std::string& walletId)> history;
    // The ids of the wallets whose pending imports changed.
    std::function<BroadcastStream<std::string>()> historyChanges;
    // The network's one state, whose answer the owed histories' marks
    // follow; none: they follow the pending imports alone.
    std::shared_ptr<app::NetworkStateSource> network;
    // The current language's formats.
    std::function<l10n::Formats()> formats;
    SnackHandle snacks;
    // The pane's own stack, where the creation page is pushed.
    Navigator* navigator = nullptr;
    // Empty while the screen they open is not connected: the button is then
    // not offered.
    std::function<Route<bool>()> createWallet;
    std::function<void(Navigator& navigator, std::function<void()> onWalletsChanged)> importOptions;
    std::function<void(const std::string& walletId)> onOpenWallet;
    std::function<void()> onWalletsChanged;
  };

  WalletsPaneModel(Deps deps, WalletsView view);
  ~WalletsPaneModel() override;
  WalletsPaneModel(const WalletsPaneModel&) = delete;
  WalletsPaneModel& operator=(const WalletsPaneModel&) = delete;

  // The shell's wallets; a list other than the one held (another list
  // number) asks the active wallet again.
  void setView(WalletsView view);
  const WalletsView& view() const { return view_; }

  const std::optional<std::string>& activeId() const { return activeId_; }
  const std::set<std::string>& agentIds() const { return agentIds_; }

  WalletsPaneHeader header() const;
  std::vector<WalletsPaneRow> rows() const;
  // Open, then Make active for a wallet that is not the active one.
  std::vector<RowAction> actionsFor(const std::string& walletId);
  void open(const std::string& walletId);

  // Neither while no wallet can be listed (offersNewWallets).
  bool offersCreate() const {
    return static_cast<bool>(deps_.createWallet) && deps_.navigator != nullptr && offersNewWallets(view_);
  }
  bool offersImport() const {
    return static_cast<bool>(deps_.importOptions) && deps_.navigator != nullptr && offersNewWallets(view_);
  }
  // Pushes the creation page; the shell reloads when it closes with true.
  Future<void> create();
  void import();
  // Makes the wallet active, then confirms it and asks the shell to reload.
  // A failure of the facade reaches the caller and changes nothing here.
  Future<void> setActive(std::string walletId);

  Future<void> loadActive();
  Future<void> loadKinds();
  Future<void> loadOrigins();

 private:
  // The Kind column's text: empty while the wallet's import origin, which
  // its name depends on, has not been read.
  std::string kindOf(const app::WalletInfo& wallet, const l10n::Formats& formats) const;
  const app::WalletInfo* walletById(const std::string& walletId) const;

  Deps deps_;
  WalletsView view_;
  std::optional<std::string> activeId_;
  std::set<std::string> agentIds_;
  // By wallet id, of the wallets whose type the origin names: none while
  // the keychain is being asked, then the origin. A wallet not here was
  // never asked about, or its answer could not be read.
  std::map<std::string, std::optional<app::ImportOrigin>> origins_;
  StreamSubscription<std::string> activeChanges_;
  StreamSubscription<std::string> historyChanges_;
  std::optional<std::uint64_t> networkListener_;
  bool networkAnswered_ = true;
  std::uint64_t policyListener_ = 0;
  bool listensToPolicies_ = false;
  std::optional<std::uint64_t> keychainListener_;
  Lifetime life_;
};

}  // namespace qm::ui
