#include "app/ui/wallet/model/coins_panel_model.h"

#include <algorithm>
#include <exception>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/texts/wallet_screen_text.h"
#include "app/ui/wallet/model/coin_widgets.h"

namespace qm::ui {

namespace {

std::vector<std::string> keysOf(const std::vector<app::DistributionCoin>& coins) {
  std::vector<std::string> keys;
  keys.reserve(coins.size());
  for (const app::DistributionCoin& coin : coins) keys.push_back(coin.key);
  return keys;
}

}  // namespace

CoinsPanelModel::CoinsPanelModel(Deps deps, LifeRef life)
    : deps_(std::move(deps)), life_(std::move(life)), heard_(historyNow()) {}

WalletHistoryState CoinsPanelModel::historyNow() const {
  return deps_.history ? deps_.history() : WalletHistoryState();
}

void CoinsPanelModel::historyChanged() {
  const WalletHistoryState now = historyNow();
  if (now == heard_) return;
  const bool checkedNow = !balanceKnown(heard_) && balanceKnown(now);
  heard_ = now;
  if (checkedNow && (reads_ > 0 || failed())) {
    unawaited(load());
    return;
  }
  notifyListeners();
}

Future<void> CoinsPanelModel::load() {
  const LifeRef life = life_;
  auto loadCoins = deps_.loadCoins;
  std::vector<app::CoinRecord> coins;
  try {
    coins = co_await loadCoins();
  } catch (...) {
    if (!life.alive()) co_return;
    error_ = std::current_exception();
    notifyListeners();
    co_return;
  }
  if (!life.alive()) co_return;
  std::vector<app::DistributionCoin> entries;
  entries.reserve(coins.size());
  for (const app::CoinRecord& coin : coins) entries.push_back({coin.key, coin.sats});
  app::UtxoDistribution distribution(std::move(entries));
  plan_.emplace(distribution, keysOf(distribution.oversized()));
  distribution_ = std::move(distribution);
  coins_ = std::move(coins);
  error_ = nullptr;
  ++reads_;
  notifyListeners();
}

void CoinsPanelModel::toggle(const std::string& key, bool on) {
  if (!plan_) return;
  std::set<std::string> keys;
  for (const app::DistributionCoin& coin : plan_->chosen()) keys.insert(coin.key);
  if (on) {
    keys.insert(key);
  } else {
    keys.erase(key);
  }
  setPlan(plan_->copyWith(std::vector<std::string>(keys.begin(), keys.end())));
}

void CoinsPanelModel::reviewStandOut() {
  if (!plan_) return;
  setPlan(plan_->copyWith(standOutKeys()));
}

void CoinsPanelModel::setPlan(app::CoinSplitPlan plan) {
  plan_ = std::move(plan);
  notifyListeners();
}

void CoinsPanelModel::setFilter(std::optional<CoinFilter> filter) {
  if (!filter || *filter == filter_) return;
  filter_ = *filter;
  notifyListeners();
}

Future<void> CoinsPanelModel::split() {
  if (!plan_ || !deps_.openSplitting) co_return;
  const LifeRef life = life_;
  SplitRequest request{*plan_, deps_.runSplit, deps_.loadCoins};
  auto open = deps_.openSplitting;
  try {
    co_await open(std::move(request));
  } catch (...) {
    // Closed in whatever way: the coins are read again all the same.
  }
  if (!life.alive()) co_return;
  co_await load();
}

std::string CoinsPanelModel::noneText() const {
  const l10n::Formats formats = deps_.formats();
  return walletHistoryLine(formats, historyNow()).value_or(l10n::AppLocalizations(formats.words()).coinsNone());
}

std::string CoinsPanelModel::errorText() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  if (!error_) return texts.coinsReadFailed();
  return l10n::errorSentence(formats.words(), error_, texts.coinsReadFailed());
}

std::vector<std::string> CoinsPanelModel::standOutKeys() const {
  return distribution_ ? keysOf(distribution_->oversized()) : std::vector<std::string>{};
}

double CoinsPanelModel::standOutShare() const {
  if (!distribution_ || distribution_->total() == 0) return 0;
  std::int64_t sum = 0;
  for (const app::DistributionCoin& coin : distribution_->oversized()) sum += coin.sats;
  return static_cast<double>(sum) / static_cast<double>(distribution_->total());
}

std::vector<CoinTableRow> CoinsPanelModel::rows() const {
  if (!distribution_) return {};
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  std::unordered_set<std::string> standOut;
  for (const app::DistributionCoin& coin : distribution_->oversized()) standOut.insert(coin.key);
  std::unordered_set<std::string> chosen;
  if (plan_) {
    for (const app::DistributionCoin& coin : plan_->chosen()) chosen.insert(coin.key);
  }
  std::unordered_map<std::string, const app::CoinRecord*> records;
  if (coins_) {
    for (const app::CoinRecord& coin : *coins_) records.emplace(coin.key, &coin);
  }
  const double largest = static_cast<double>(distribution_->largest());
  const double total = static_cast<double>(distribution_->total());
  // Texts shared by many rows are written once: a wallet of ten thousand
  // coins has a handful of states and far fewer receipt days than coins.
  const std::string standsOutText = texts.coinsStandsOut();
  const std::string tooSmallText = texts.coinsTooSmall();
  std::unordered_map<std::int64_t, std::string> states;
  const auto stateOf = [&](std::int64_t confirmations) -> const std::string& {
    auto found = states.find(confirmations);
    if (found == states.end()) {
      found = states.emplace(confirmations, l10n::coinStatusText(formats.words(), confirmations)).first;
    }
    return found->second;
  };
  std::unordered_map<std::int64_t, std::string> days;
  const auto receivedOn = [&](const DateTime& time) -> const std::string& {
    const DateTime local = time.toLocal();
    const std::int64_t day = local.year() * 10'000 + local.month() * 100 + local.day();
    auto found = days.find(day);
    if (found == days.end()) found = days.emplace(day, receivedText(formats, time)).first;
    return found->second;
  };
  std::vector<CoinTableRow> rows;
  rows.reserve(distribution_->coins().size());
  for (const app::DistributionCoin& coin : distribution_->coins()) {
    const bool stands = standOut.contains(coin.key);
    if (filter_ == CoinFilter::standOut && !stands) continue;
    if (filter_ == CoinFilter::canSplit && coin.sats < kSplittableSats) continue;
    CoinTableRow row;
    row.key = coin.key;
    row.sats = coin.sats;
    row.standsOut = stands;
    row.tickable = coin.sats >= kSplittableSats;
    row.ticked = chosen.contains(coin.key);
    row.barFill = std::clamp(largest > 0 ? static_cast<double>(coin.sats) / largest : 0.0, 0.02, 1.0);
    row.amount = formats.integer(coin.sats);
    row.share = formats.percent(total > 0 ? static_cast<double>(coin.sats) / total : 0.0);
    const auto record = records.find(coin.key);
    if (record != records.end()) row.received = receivedOn(record->second->receivedAt);
    if (stands) {
      row.status = standsOutText;
    } else if (!row.tickable) {
      row.status = tooSmallText;
    } else if (record != records.end()) {
      row.status = stateOf(record->second->confirmations);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string CoinsPanelModel::summaryText() const {
  if (!distribution_) return {};
  const l10n::Formats formats = deps_.formats();
  return l10n::AppLocalizations(formats.words())
      .coinsPanelSummary(static_cast<std::int64_t>(distribution_->coins().size()),
                         satsText(formats, distribution_->median()));
}

std::string CoinsPanelModel::findingTitle() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  const std::size_t count = standOutKeys().size();
  if (count == 0) return texts.coinsNoneStandsOut();
  return texts.coinsStandOutTitle(static_cast<std::int64_t>(count), formats.percent(standOutShare()));
}

std::string CoinsPanelModel::findingBody() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations texts(formats.words());
  const std::size_t count = standOutKeys().size();
  if (count == 0) return texts.coinsNoneStandsOutBody(formats.percent(0.1));
  return texts.coinsStandOutBody(static_cast<std::int64_t>(count));
}

std::optional<std::string> CoinsPanelModel::reviewText() const {
  const std::size_t count = standOutKeys().size();
  if (count == 0) return std::nullopt;
  return l10n::AppLocalizations(deps_.formats().words()).coinsReviewSplitOf(static_cast<std::int64_t>(count));
}

std::string CoinsPanelModel::showingText(std::size_t shown) const {
  const std::int64_t total = distribution_ ? static_cast<std::int64_t>(distribution_->coins().size()) : 0;
  return l10n::AppLocalizations(deps_.formats().words()).coinsShowing(static_cast<std::int64_t>(shown), total);
}

std::string CoinsPanelModel::asideTitle() const {
  const l10n::AppLocalizations texts(deps_.formats().words());
  if (!plan_ || plan_->chosen().empty()) return texts.coinsSplitTitle();
  return texts.coinsSplitCount(static_cast<std::int64_t>(plan_->chosen().size()));
}

std::string CoinsPanelModel::splitButtonText() const {
  return l10n::AppLocalizations(deps_.formats().words()).coinsSplitInto(plan_ ? plan_->newCoins() : 0);
}

std::optional<std::string> CoinsPanelModel::cappedText() const {
  if (!plan_ || plan_->chosen().empty() || !plan_->capped()) return std::nullopt;
  return l10n::AppLocalizations(deps_.formats().words()).coinsCappedPanel(app::CoinSplitPlan::kMaxPieces);
}

std::string CoinsPanelModel::beforeText() const {
  const l10n::Formats formats = deps_.formats();
  return l10n::AppLocalizations(formats.words())
      .coinsBefore(formats.percent(distribution_ ? distribution_->largestShare() : 0.0));
}

std::string CoinsPanelModel::afterText() const {
  const l10n::Formats formats = deps_.formats();
  return l10n::AppLocalizations(formats.words()).coinsAfter(formats.percent(plan_ ? plan_->largestShareAfter() : 0.0));
}

std::string CoinsPanelModel::newCoinsText() const {
  if (!plan_) return {};
  return l10n::AppLocalizations(deps_.formats().words()).coinsNewCoinsValue(plan_->newCoins(), plan_->coinsAfter());
}

std::string CoinsPanelModel::transactionsText() const {
  return deps_.formats().integer(plan_ ? static_cast<std::int64_t>(plan_->chosen().size()) : 0);
}

}  // namespace qm::ui
