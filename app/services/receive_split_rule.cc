#include "app/services/receive_split_rule.h"

#include <algorithm>
#include <utility>

#include "platform/log/errors.h"
#include "wallet/model/benford.h"

namespace qm::app {

namespace {

// Uniform in [0, max), from the caller's generator or the secure source.
std::int64_t receiveSplitDraw(crypto::SeededRandom* random, std::int64_t max) {
  if (random) return random->nextInt(max);
  return crypto::secureRandomUniform(static_cast<std::uint32_t>(max));
}

std::int64_t receiveSplitWanted(ReceiveSplit split, crypto::SeededRandom* random) {
  switch (split) {
    case ReceiveSplit::off:
      return 1;
    case ReceiveSplit::automatic:
      return 2 + receiveSplitDraw(random, 4);
    case ReceiveSplit::two:
      return 2;
    case ReceiveSplit::three:
      return 3;
    case ReceiveSplit::four:
      return 4;
    case ReceiveSplit::five:
      return 5;
  }
  return 1;
}

}  // namespace

std::vector<std::int64_t> ReceiveSplitRule::parts(std::int64_t totalSats, ReceiveSplit split,
                                                  crypto::SeededRandom* random) {
  if (totalSats < 1) throw ArgumentError::value(std::to_string(totalSats), "totalSats", "must be positive");
  const std::int64_t count = std::min(receiveSplitWanted(split, random), totalSats / kMinPartSats);
  if (count < 2) return {totalSats};
  auto amounts = wallet::BenfordDistribution::distribute(BigInt(totalSats), count, BigInt(kMinPartSats), random);
  std::vector<std::int64_t> parts;
  parts.reserve(amounts.size());
  for (const auto& amount : amounts) parts.push_back(amount.toInt64());
  for (std::size_t length = parts.size(); length > 1;) {
    auto pos = static_cast<std::size_t>(receiveSplitDraw(random, static_cast<std::int64_t>(length)));
    --length;
    std::swap(parts[length], parts[pos]);
  }
  return parts;
}

std::optional<wallet::PaymentPrivacy> ReceiveSplitRule::sendingPrivacy(ReceiveSplit split) {
  wallet::PaymentPrivacy privacy;
  privacy.minChangePartSats = kMinPartSats;
  privacy.spreadInputs = true;
  privacy.maxInputs = 6;
  switch (split) {
    case ReceiveSplit::off:
      return std::nullopt;
    case ReceiveSplit::automatic:
      privacy.maxChangeParts = 5;
      privacy.randomChangeParts = true;
      return privacy;
    case ReceiveSplit::two:
    case ReceiveSplit::three:
    case ReceiveSplit::four:
    case ReceiveSplit::five:
      privacy.maxChangeParts = static_cast<std::int64_t>(wallet::enumIndex(split));
      privacy.randomChangeParts = false;
      return privacy;
  }
  return std::nullopt;
}

}  // namespace qm::app
