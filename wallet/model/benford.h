#pragma once

// Splitting amounts. `BenfordDistribution::distribute` cuts a total into
// pieces whose first digits follow Benford's law, so that split coins and
// change outputs do not look machine-made; `evenSplit` cuts it into equal
// parts. Amounts are exact integers; only the weights and proportions are
// floating point.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/crypto/random.h"
#include "platform/value/bigint.h"

namespace qm::wallet {

class BenfordDistribution {
 public:
  // The weight of each first digit 1..9 (log10(1 + 1/d), five decimals).
  static const double kWeights[9];

  // `count` amounts, each at least `minAmount` (1 when none), summing to
  // `total`, in output order. Draws from `random`, or from the secure source
  // when none. ArgumentError "Output count must be at least 2", "Total amount
  // must be positive", or "Total amount (<total>) is too small to create
  // <count> outputs with minimum amount <min> each".
  static std::vector<BigInt> distribute(const BigInt& total, std::int64_t count,
                                        const std::optional<BigInt>& minAmount = std::nullopt,
                                        crypto::SeededRandom* random = nullptr);

  // The Benford proportions of n >= 2 outputs (they sum to 1), in list order.
  static std::vector<double> proportions(std::int64_t n, crypto::SeededRandom* random = nullptr);
};

// `parts` amounts: each the truncated quotient total / parts, the last also
// taking the remainder. ArgumentError on "parts" ("must be at least 1") for
// fewer than one part.
std::vector<BigInt> evenSplit(const BigInt& total, std::int64_t parts);

}  // namespace qm::wallet
