#include "app/services/coin_split_plan.h"

#include <algorithm>
#include <set>

namespace qm::app {

UtxoDistribution::UtxoDistribution(std::vector<DistributionCoin> coins) : coins_(std::move(coins)) {
  std::sort(coins_.begin(), coins_.end(), [](const DistributionCoin& a, const DistributionCoin& b) {
    if (a.sats != b.sats) return a.sats > b.sats;
    return a.key < b.key;
  });
  for (const auto& coin : coins_) total_ += coin.sats;
}

std::int64_t UtxoDistribution::median() const {
  const std::size_t n = coins_.size();
  if (n == 0) return 0;
  if (n % 2 == 1) return coins_[n / 2].sats;
  const auto sum = static_cast<__int128>(coins_[n / 2 - 1].sats) + coins_[n / 2].sats;
  // Rounded down, also for a sum below zero.
  return static_cast<std::int64_t>(sum >= 0 ? sum / 2 : (sum - 1) / 2);
}

double UtxoDistribution::largestShare() const {
  return total_ == 0 ? 0.0 : static_cast<double>(largest()) / static_cast<double>(total_);
}

std::int64_t UtxoDistribution::pieceSats() const {
  const std::int64_t m = median();
  return m >= CoinSplitPlan::kMinPieceSats ? m : CoinSplitPlan::kMinPieceSats;
}

std::vector<DistributionCoin> UtxoDistribution::oversized() const {
  const auto m = static_cast<__int128>(median());
  std::vector<DistributionCoin> out;
  for (const auto& coin : coins_) {
    const auto sats = static_cast<__int128>(coin.sats);
    if (sats < 2'000) continue;
    const bool standsOut = sats * 10 > total_ && sats > 2 * m;
    const bool farAboveMedian = m > 0 && sats > 10 * m;
    if (standsOut || farAboveMedian) out.push_back(coin);
  }
  return out;
}

CoinSplitPlan::CoinSplitPlan(UtxoDistribution distribution, const std::vector<std::string>& chosenKeys,
                             Settings settings)
    : distribution_(std::move(distribution)),
      size_(settings.size),
      perCoin_(std::clamp(settings.perCoin, kMinPerCoin, kMaxPieces)),
      aboutSats_(std::max(settings.aboutSats, kMinPieceSats)) {
  const std::set<std::string> keys(chosenKeys.begin(), chosenKeys.end());
  for (const auto& coin : distribution_.coins()) {
    if (keys.count(coin.key)) chosen_.push_back(coin);
  }
}

std::optional<std::int64_t> CoinSplitPlan::partSats() const {
  switch (size_) {
    case SplitSize::likeMyCoins:
      return distribution_.pieceSats();
    case SplitSize::aboutSats:
      return aboutSats_;
    case SplitSize::perCoin:
      break;
  }
  return std::nullopt;
}

std::int64_t CoinSplitPlan::piecesFor(std::int64_t coinSats) const {
  const std::int64_t limit = size_ == SplitSize::perCoin ? perCoin_ : kMaxPieces;
  const auto part = partSats();
  std::int64_t count = part ? std::clamp(coinSats / *part, kMinPerCoin, limit) : limit;
  return std::min(count, coinSats / kMinPieceSats);
}

bool CoinSplitPlan::capped() const {
  const auto part = partSats();
  if (!part) return false;
  return std::any_of(chosen_.begin(), chosen_.end(),
                     [&](const DistributionCoin& coin) { return coin.sats / *part > kMaxPieces; });
}

std::int64_t CoinSplitPlan::chosenSats() const {
  std::int64_t sum = 0;
  for (const auto& coin : chosen_) sum += coin.sats;
  return sum;
}

std::int64_t CoinSplitPlan::newCoins() const {
  std::int64_t sum = 0;
  for (const auto& coin : chosen_) sum += piecesFor(coin.sats);
  return sum;
}

std::int64_t CoinSplitPlan::coinsAfter() const {
  return static_cast<std::int64_t>(distribution_.coins().size()) + newCoins() -
         static_cast<std::int64_t>(chosen_.size());
}

double CoinSplitPlan::largestShareAfter() const {
  if (distribution_.total() == 0) return 0.0;
  std::set<std::string> chosenKeys;
  for (const auto& coin : chosen_) chosenKeys.insert(coin.key);
  double largest = 0;
  for (const auto& coin : distribution_.coins()) {
    double after = static_cast<double>(coin.sats);
    if (chosenKeys.count(coin.key)) after /= static_cast<double>(std::max<std::int64_t>(piecesFor(coin.sats), 1));
    largest = std::max(largest, after);
  }
  return largest / static_cast<double>(distribution_.total());
}

CoinSplitPlan CoinSplitPlan::copyWith(std::optional<std::vector<std::string>> keys, std::optional<SplitSize> size,
                                      std::optional<std::int64_t> perCoin,
                                      std::optional<std::int64_t> aboutSats) const {
  std::vector<std::string> chosenKeys;
  if (keys) {
    chosenKeys = std::move(*keys);
  } else {
    for (const auto& coin : chosen_) chosenKeys.push_back(coin.key);
  }
  return CoinSplitPlan(distribution_, chosenKeys,
                       Settings{size.value_or(size_), perCoin.value_or(perCoin_), aboutSats.value_or(aboutSats_)});
}

}  // namespace qm::app
