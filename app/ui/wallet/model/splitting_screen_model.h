#pragma once

// `SplittingScreenModel`: carries out a planned coin split and shows how it
// went. The split starts when the screen is first shown and is not tied to
// it: closing neither cancels nor waits, and an outcome that arrives after
// the screen closed is dropped. After a split the coins are read again for
// the before-and-after comparison; a failure of that read only leaves the
// comparison out.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <exception>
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
#include "platform/async/future.h"

namespace qm::ui {

enum class SplittingView { running, failed, done };

class SplittingScreenModel : public app::ListenableService {
 public:
  struct Deps {
    std::function<Future<app::BenfordSplitResult>(app::CoinSplitPlan)> runSplit;
    std::function<Future<std::vector<app::CoinRecord>>()> loadCoins;
    // Pops the screen's route without a value.
    std::function<void()> close;
    std::function<l10n::Formats()> formats;
  };

  SplittingScreenModel(app::CoinSplitPlan plan, Deps deps, LifeRef life);

  SplittingView view() const;
  const std::optional<app::BenfordSplitResult>& result() const { return result_; }
  const std::optional<app::UtxoDistribution>& after() const { return after_; }

  // Runs the split (first show and "Try again").
  Future<void> run();
  void close();

  std::string title() const;
  std::string whatText() const;
  std::string transactionsText() const;
  // The failure's code is feeRateUnavailable.
  bool offline() const;
  std::string failureTitle() const;
  std::string failureMessage() const;
  std::string becameText() const;
  // The comparison rows; empty without the coins read after the split.
  std::string largestText() const;
  std::string countText() const;
  std::string feeText() const;

 private:
  app::CoinSplitPlan plan_;
  Deps deps_;
  LifeRef life_;
  std::optional<app::BenfordSplitResult> result_;
  std::optional<app::UtxoDistribution> after_;
  std::exception_ptr error_;
};

}  // namespace qm::ui
