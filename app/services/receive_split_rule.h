#pragma once

// `ReceiveSplitRule`: what a wallet's receive split means in numbers: the
// amounts of the parts a payment into the wallet is cut into (one address
// per part), and the change-spreading options of the wallet's own payments.
// No part is ever below 1,000 satoshis, so a total too small for the wanted
// number of parts gets fewer parts (one part of 1,500 for `five`).
//
// The number of parts of `automatic`, the Benford amounts and their order
// are drawn from the secure random source; tests pass a seeded generator.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/models/wallet_policy.h"
#include "platform/crypto/random.h"
#include "wallet/model/payment_privacy.h"

namespace qm::app {

class ReceiveSplitRule {
 public:
  ReceiveSplitRule() = delete;

  static constexpr std::int64_t kMinPartSats = 1'000;

  // Part amounts adding up to `totalSats`, each at least 1,000 when there is
  // more than one, in random order. ArgumentError on "totalSats" ("must be
  // positive") for a total below 1.
  static std::vector<std::int64_t> parts(std::int64_t totalSats, ReceiveSplit split,
                                         crypto::SeededRandom* random = nullptr);

  // None for `off`; otherwise change spread over up to 5 random parts
  // (`automatic`) or exactly the split's number, parts of at least 1,000,
  // inputs spread and at most 6 of them.
  static std::optional<wallet::PaymentPrivacy> sendingPrivacy(ReceiveSplit split);
};

}  // namespace qm::app
