#pragma once

// `OverviewPaneModel`: the "overview" pane's state without widgets: the
// most recent payments of all wallets with their counterparties, the
// contacts of the current identity and the best stored block header. The
// balance, network, chain and presence facts come from services the panels
// watch; overview_panels.h turns them into texts.
//
// A load reads, for each wallet of the shell's list in its order, the
// wallet's 10 newest transactions through a fresh query service, sorts them
// all newest first, resolves the counterparties of the first 12 one after
// the other, then reads the contacts and the chain tip, and applies all of
// it in one change. A failed load is logged as "[Overview] load failed: "
// with the error; what was shown stays, and the pane counts as loaded.
//
// Loads run at opening (after the wallet events are heard and the 30-second
// poll is started), 400 ms after the last wallet event that changes
// wallets, every 30 seconds (also while another pane shows, since the shell
// keeps its panes alive) and when the shell hands a new wallet list. Loads
// may overlap; each is numbered when it starts, and one that ends after a
// later-started load has applied its data is dropped, so an older read
// never replaces a newer one. The subscription and both timers end with the
// model; a load that ends afterwards changes nothing.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/contact.h"
#include "app/models/counterparty.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_query_service.h"
#include "app/services/wallet_request.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/shell/model/shell_routes.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"

namespace qm::ui {

inline constexpr Duration kOverviewPoll = Duration::seconds(30);
inline constexpr Duration kOverviewDebounce = Duration::milliseconds(400);
// How many of each wallet's newest payments a load reads, and how many rows
// the table shows.
inline constexpr std::int64_t kOverviewPerWallet = 10;
inline constexpr std::size_t kOverviewRows = 12;

// One payment of the activity table.
struct OverviewActivityRow {
  app::TransactionInfo tx;
  app::Counterparty counterparty;
  bool operator==(const OverviewActivityRow&) const = default;
};

class OverviewPaneModel : public app::ListenableService {
 public:
  struct Deps {
    // The wallet's newest transactions and the chain tip, each read through
    // a query service made over the open wallet database for the read; they
    // throw when none is open (the load then fails).
    std::function<Future<std::vector<app::TransactionInfo>>(std::string walletId, std::int64_t limit)> recent;
    std::function<Future<std::optional<app::ChainTipRecord>>()> chainTip;
    // Every contact of the current identity, in stored order.
    std::function<Future<std::vector<app::Contact>>()> contacts;
    // A fresh counterparty lookup, made once per load.
    std::function<std::shared_ptr<app::CounterpartyResolver>()> resolver;
    // The wallet facade's events; empty when there is no facade.
    std::function<app::WalletEvents()> walletEvents;
  };

  OverviewPaneModel(Deps deps, WalletsView view);
  ~OverviewPaneModel() override;
  OverviewPaneModel(const OverviewPaneModel&) = delete;
  OverviewPaneModel& operator=(const OverviewPaneModel&) = delete;

  // The shell's wallets; a list other than the one held (another list
  // number) starts a load.
  void setView(WalletsView view);
  const WalletsView& view() const { return view_; }

  const std::vector<OverviewActivityRow>& rows() const { return rows_; }
  const std::vector<app::Contact>& contacts() const { return contacts_; }
  const std::optional<app::ChainTipRecord>& tip() const { return tip_; }
  bool loaded() const { return loaded_; }

  // The name of a row's wallet in the list, or an empty text.
  std::string walletName(const std::string& walletId) const;

  // One load (see above); never fails.
  Future<void> load();
  // A wallet facade event: one that changes wallets restarts the reload
  // timer.
  void walletEvent(const app::worker::WalletIsolateMessageBase& message);

  // How many loads started (tests).
  std::uint64_t loadsStarted() const { return loadsStarted_; }

 private:
  Deps deps_;
  WalletsView view_;
  std::vector<OverviewActivityRow> rows_;
  std::vector<app::Contact> contacts_;
  std::optional<app::ChainTipRecord> tip_;
  bool loaded_ = false;
  StreamSubscription<app::worker::WalletMessagePtr> walletEvents_;
  Timer debounce_;
  Timer poll_;
  std::uint64_t loadsStarted_ = 0;
  std::uint64_t loadApplied_ = 0;
  Lifetime life_;
};

}  // namespace qm::ui
