#pragma once

// The coin screens' test helper: a distribution from (key, sats) pairs.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/services/coin_split_plan.h"

namespace qm::ui::testing {

inline app::UtxoDistribution distributionOf(std::vector<std::pair<std::string, std::int64_t>> coins) {
  std::vector<app::DistributionCoin> entries;
  for (auto& [key, sats] : coins) entries.push_back({key, sats});
  return app::UtxoDistribution(std::move(entries));
}

}  // namespace qm::ui::testing
