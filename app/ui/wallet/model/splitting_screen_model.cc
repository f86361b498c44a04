#include "app/ui/wallet/model/splitting_screen_model.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/models/app_error.h"
#include "app/models/error_classifier.h"
#include "app/ui/wallet/model/coin_widgets.h"

namespace qm::ui {

SplittingScreenModel::SplittingScreenModel(app::CoinSplitPlan plan, Deps deps, LifeRef life)
    : plan_(std::move(plan)), deps_(std::move(deps)), life_(std::move(life)) {}

SplittingView SplittingScreenModel::view() const {
  if (result_) return SplittingView::done;
  return error_ ? SplittingView::failed : SplittingView::running;
}

Future<void> SplittingScreenModel::run() {
  const LifeRef life = life_;
  if (error_) {
    error_ = nullptr;
    notifyListeners();
  }
  auto runSplit = deps_.runSplit;
  auto loadCoins = deps_.loadCoins;
  app::BenfordSplitResult result;
  try {
    Future<app::BenfordSplitResult> splitting = runSplit(plan_);
    result = co_await splitting;
  } catch (...) {
    if (!life.alive()) co_return;
    error_ = std::current_exception();
    notifyListeners();
    co_return;
  }
  std::optional<app::UtxoDistribution> after;
  try {
    std::vector<app::CoinRecord> coins = co_await loadCoins();
    std::vector<app::DistributionCoin> entries;
    entries.reserve(coins.size());
    for (const app::CoinRecord& coin : coins) entries.push_back({coin.key, coin.sats});
    after.emplace(std::move(entries));
  } catch (...) {
    // The result shows without the comparison.
  }
  if (!life.alive()) co_return;
  result_ = result;
  after_ = std::move(after);
  notifyListeners();
}

void SplittingScreenModel::close() {
  if (deps_.close) deps_.close();
}

std::string SplittingScreenModel::title() const {
  const l10n::AppLocalizations texts(deps_.formats().words());
  switch (view()) {
    case SplittingView::done: return texts.coinsSplitDone();
    case SplittingView::failed: return texts.coinsSplitNotDone();
    case SplittingView::running: break;
  }
  return texts.coinsSplitting();
}

std::string SplittingScreenModel::whatText() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  if (plan_.chosen().size() == 1) return texts.coinsSplitWhatOne(satsText(formats, plan_.chosen()[0].sats), plan_.newCoins());
  return texts.coinsSplitWhat(static_cast<std::int64_t>(plan_.chosen().size()), plan_.newCoins());
}

std::string SplittingScreenModel::transactionsText() const {
  return l10n::AppLocalizations(deps_.formats().words())
      .coinsSplitTransactions(static_cast<std::int64_t>(plan_.chosen().size()));
}

bool SplittingScreenModel::offline() const {
  return error_ && app::ErrorClassifier::codeOf(error_) == app::ErrorCode::feeRateUnavailable;
}

std::string SplittingScreenModel::failureTitle() const {
  const l10n::AppLocalizations texts(deps_.formats().words());
  return offline() ? texts.coinsSplitOffline() : texts.coinsSplitFailed();
}

std::string SplittingScreenModel::failureMessage() const {
  if (!error_) return {};
  return l10n::errorText(deps_.formats().words(), error_);
}

std::string SplittingScreenModel::becameText() const {
  return l10n::AppLocalizations(deps_.formats().words())
      .coinsSplitBecame(static_cast<std::int64_t>(plan_.chosen().size()), result_ ? result_->newCoins : 0);
}

std::string SplittingScreenModel::largestText() const {
  if (!after_) return {};
  const l10n::Formats formats = deps_.formats();
  return l10n::AppLocalizations(formats.words())
      .coinsLargestWas(formats.percent(after_->largestShare()), formats.percent(plan_.distribution().largestShare()));
}

std::string SplittingScreenModel::countText() const {
  if (!after_) return {};
  return l10n::AppLocalizations(deps_.formats().words())
      .coinsCountWas(static_cast<std::int64_t>(after_->coins().size()),
                     static_cast<std::int64_t>(plan_.distribution().coins().size()));
}

std::string SplittingScreenModel::feeText() const {
  if (!result_) return {};
  // A fee the wallet's answer did not give readably is unknown, not 0.
  if (!result_->feeSats) return "\u2014";
  return satsText(deps_.formats(), result_->feeSats->toInt64());
}

}  // namespace qm::ui
