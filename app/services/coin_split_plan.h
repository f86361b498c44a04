#pragma once

// How a wallet's spendable coins are spread, and what splitting some of them
// into smaller pieces would give, worked out before anything is sent.
//
// `UtxoDistribution` holds the coins largest first (equal amounts by key in
// ascending order) and answers the spread's figures: total, median, the
// largest coin and its share, the typical piece size, and the oversized
// coins that stand out from the rest.
//
// `CoinSplitPlan` is immutable: the chosen coins (in the distribution's
// order), the kind of split and its two settings, kept within their limits
// (pieces per coin from 2 to 50, a piece size of at least 1,000 satoshis).
// No piece is ever planned below 1,000 satoshis, so a coin under 2,000 gives
// fewer than 2 pieces; no coin gives more than 50.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wallet/model/enum.h"

namespace qm::app {

// One spendable coin: its key ("<txid>:<output index>") and amount.
struct DistributionCoin {
  std::string key;
  std::int64_t sats = 0;
  bool operator==(const DistributionCoin&) const = default;
};

class UtxoDistribution {
 public:
  UtxoDistribution() = default;
  explicit UtxoDistribution(std::vector<DistributionCoin> coins);

  const std::vector<DistributionCoin>& coins() const { return coins_; }
  std::int64_t total() const { return total_; }
  // 0 for no coins; the middle coin of an odd count; the mean of the two
  // middle coins of an even count, rounded down.
  std::int64_t median() const;
  // The first coin's amount, 0 for no coins.
  std::int64_t largest() const { return coins_.empty() ? 0 : coins_.front().sats; }
  // largest / total, 0 when the total is 0.
  double largestShare() const;
  // The median when it is 1,000 or more, else 1,000.
  std::int64_t pieceSats() const;
  // In order, every coin of 2,000 or more that is above 10 % of the total
  // and above twice the median, or above ten times a median above 0.
  std::vector<DistributionCoin> oversized() const;

 private:
  std::vector<DistributionCoin> coins_;
  std::int64_t total_ = 0;
};

QM_ENUM(SplitSize, likeMyCoins, perCoin, aboutSats)

// The kind of split and its two settings, before the plan's limits.
struct CoinSplitSettings {
  SplitSize size = SplitSize::likeMyCoins;
  std::int64_t perCoin = 10;
  std::int64_t aboutSats = 25'000;
};

class CoinSplitPlan {
 public:
  static constexpr std::int64_t kMaxPieces = 50;
  static constexpr std::int64_t kMinPerCoin = 2;
  static constexpr std::int64_t kMinPieceSats = 1'000;

  using Settings = CoinSplitSettings;

  // The coins of the distribution whose keys are given are chosen; other
  // keys are ignored.
  CoinSplitPlan(UtxoDistribution distribution, const std::vector<std::string>& chosenKeys,
                Settings settings = Settings{});

  const UtxoDistribution& distribution() const { return distribution_; }
  const std::vector<DistributionCoin>& chosen() const { return chosen_; }
  SplitSize size() const { return size_; }
  std::int64_t perCoin() const { return perCoin_; }
  std::int64_t aboutSats() const { return aboutSats_; }

  // The piece size: the distribution's pieceSats for likeMyCoins, aboutSats
  // for aboutSats, none for perCoin.
  std::optional<std::int64_t> partSats() const;
  // The number of pieces of a coin (see the header comment).
  std::int64_t piecesFor(std::int64_t coinSats) const;
  // With a piece size, some chosen coin would give more than 50 pieces.
  bool capped() const;
  std::int64_t chosenSats() const;
  std::int64_t newCoins() const;
  std::int64_t coinsAfter() const;
  // The largest coin after the split (a chosen coin counting as one of its
  // pieces) as a share of the total; 0 when the total is 0.
  double largestShareAfter() const;

  // A new plan through the same limits; what is not given is kept (the
  // chosen coins by their keys).
  CoinSplitPlan copyWith(std::optional<std::vector<std::string>> keys = std::nullopt,
                         std::optional<SplitSize> size = std::nullopt, std::optional<std::int64_t> perCoin = std::nullopt,
                         std::optional<std::int64_t> aboutSats = std::nullopt) const;

 private:
  UtxoDistribution distribution_;
  std::vector<DistributionCoin> chosen_;
  SplitSize size_;
  std::int64_t perCoin_;
  std::int64_t aboutSats_;
};

}  // namespace qm::app
