#pragma once

// `CoinsPanelModel`: the coins tab of a wallet. It reads the wallet's
// spendable coins, builds their distribution and a split plan from them and
// holds the table's filter; the view shows what the distribution and plan
// compute, without figures of its own.
//
// A fresh read starts the plan over: the coins that stand out are chosen,
// with the plan's default size settings. A re-read keeps the old data until
// it ends; a failed read keeps the data and shows its error. Closing the
// splitting screen, whatever its outcome, reads again.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/coin_split_plan.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "platform/async/future.h"
#include "wallet/model/enum.h"

namespace qm::ui {

QM_ENUM(CoinFilter, all, standOut, canSplit)

// What the splitting screen is opened with.
struct SplitRequest {
  app::CoinSplitPlan plan;
  std::function<Future<app::BenfordSplitResult>(app::CoinSplitPlan)> runSplit;
  std::function<Future<std::vector<app::CoinRecord>>()> loadCoins;
};

// One row of the coins table.
struct CoinTableRow {
  std::string key;
  std::int64_t sats = 0;
  bool standsOut = false;
  // The check box takes a tick (2,000 satoshis or more).
  bool tickable = false;
  bool ticked = false;
  // The share bar's fill: sats / largest, clamped to 0.02 .. 1.
  double barFill = 0;
  std::string amount;
  std::string share;
  std::string received;
  std::string status;
};

class CoinsPanelModel : public app::ListenableService {
 public:
  static constexpr std::int64_t kSplittableSats = 2'000;
  // From this width on the split card stands beside the main column.
  static constexpr double kSideBySideWidth = 920;
  static constexpr double kAsideWidth = 340;
  static constexpr double kAsideGap = 20;

  struct Deps {
    std::function<Future<std::vector<app::CoinRecord>>()> loadCoins;
    std::function<Future<app::BenfordSplitResult>(app::CoinSplitPlan)> runSplit;
    // Pushes the splitting screen on the wide route; completes when it closes.
    std::function<Future<void>(SplitRequest)> openSplitting;
    std::function<l10n::Formats()> formats;
    // What is known of the wallet's history now (empty: checked).
    std::function<WalletHistoryState()> history;
  };

  CoinsPanelModel(Deps deps, LifeRef life);

  const std::optional<std::vector<app::CoinRecord>>& coins() const { return coins_; }
  const std::optional<app::UtxoDistribution>& distribution() const { return distribution_; }
  const std::optional<app::CoinSplitPlan>& plan() const { return plan_; }
  bool failed() const { return error_ != nullptr; }
  // Counts the successful reads: the distribution changes only with it.
  std::uint64_t reads() const { return reads_; }
  CoinFilter filter() const { return filter_; }

  static bool sideBySide(double width) { return width >= kSideBySideWidth; }

  // Reads the coins (see the header comment).
  Future<void> load();
  // Chooses or unchooses one coin; the size settings stay.
  void toggle(const std::string& key, bool on);
  // Chooses exactly the coins that stand out; the size settings stay.
  void reviewStandOut();
  // The plan the size options report.
  void setPlan(app::CoinSplitPlan plan);
  // A cleared choice (none) keeps the filter.
  void setFilter(std::optional<CoinFilter> filter);
  // Opens the splitting screen with the plan and reads again when it closes.
  Future<void> split();
  // The wallet's history may have changed: once it is checked, coins read
  // before are read again (they were only those found so far); any other
  // change is told to the view. Nothing happens while it stays as it was.
  void historyChanged();

  // The error view's sentence.
  std::string errorText() const;
  // In place of the table when no coin was read: that the wallet has none
  // to spend, or, while its history is not checked, what the history waits
  // for (wallet_history.h): no coin found yet is no sign of an empty wallet.
  std::string noneText() const;
  // The keys of the coins that stand out, in the distribution's order.
  std::vector<std::string> standOutKeys() const;
  // Their satoshis over the total; 0 when the total is 0.
  double standOutShare() const;

  std::vector<CoinTableRow> rows() const;
  std::string summaryText() const;
  std::string findingTitle() const;
  std::string findingBody() const;
  // None when no coin stands out (no review button).
  std::optional<std::string> reviewText() const;
  std::string showingText(std::size_t shown) const;
  std::string asideTitle() const;
  bool canSplit() const { return plan_ && !plan_->chosen().empty() && plan_->newCoins() > 1; }
  std::string splitButtonText() const;
  // The note under a capped plan; none otherwise.
  std::optional<std::string> cappedText() const;
  std::string beforeText() const;
  std::string afterText() const;
  std::string newCoinsText() const;
  std::string transactionsText() const;

 private:
  WalletHistoryState historyNow() const;

  Deps deps_;
  LifeRef life_;
  // The history as last heard.
  WalletHistoryState heard_;
  std::optional<std::vector<app::CoinRecord>> coins_;
  std::optional<app::UtxoDistribution> distribution_;
  std::optional<app::CoinSplitPlan> plan_;
  std::exception_ptr error_;
  std::uint64_t reads_ = 0;
  CoinFilter filter_ = CoinFilter::all;
};

}  // namespace qm::ui
