#include "wallet/chain/difficulty_rules.h"

#include <algorithm>
#include <array>

#include "platform/log/errors.h"

namespace qm::wallet {

namespace {

// Sums and products of targets and work can pass 256 bits on the way; the
// results are capped before they go back to 256 bits.
using Wide = boost::multiprecision::int1024_t;

const Wide& two256() {
  static const Wide value = Wide(1) << 256;
  return value;
}

std::uint32_t cappedBits(const NetworkParams& params, const Wide& target) {
  if (target <= 0) return 0;
  const Wide capped = std::min(target, Wide(params.powLimit()));
  return NetworkParams::targetToBits(bsv::Uint256(capped));
}

DifficultyVerdict stepBound(const NetworkParams& params, std::string rule, const bsv::BlockHeader& header,
                            const bsv::BlockHeader& parent) {
  return {DifficultyRules::withinStepBound(params, parent.bits, header.bits), std::move(rule), std::nullopt};
}

}  // namespace

std::string DifficultyVerdict::toString() const {
  std::string text = std::string("DifficultyVerdict(ok: ") + (ok ? "true" : "false") + ", rule: " + rule;
  if (expected) text += ", expected: 0x" + bitsHex(*expected);
  return text + ")";
}

Future<DifficultyVerdict> DifficultyRules::check(const NetworkParams& params, std::int64_t height,
                                                 bsv::BlockHeader header, bsv::BlockHeader parent,
                                                 std::shared_ptr<HeaderAncestry> ancestry) {
  if (params.name() != "mainnet") co_return DifficultyVerdict{true, "pow-limit-only", std::nullopt};

  if (height > kEdaLastHeight) {
    std::vector<bsv::BlockHeader> window;
    window.reserve(kDaaWindow);
    for (std::int64_t h = height - static_cast<std::int64_t>(kDaaWindow); h < height - 1; ++h) {
      if (const bsv::BlockHeader* held = ancestry->peek(h)) {
        window.push_back(*held);
        continue;
      }
      Future<std::optional<bsv::BlockHeader>> read = ancestry->headerAt(h);
      std::optional<bsv::BlockHeader> at = co_await read;
      if (!at) co_return stepBound(params, "daa-bound (window unavailable)", header, parent);
      window.push_back(*at);
    }
    window.push_back(parent);
    const std::uint32_t expected = daaBits(params, window);
    co_return DifficultyVerdict{header.bits == expected, "daa", expected};
  }
  if (height > kLegacyLastHeight) co_return stepBound(params, "eda-bound", header, parent);
  if (height % kRetargetInterval != 0) {
    co_return DifficultyVerdict{header.bits == parent.bits, "legacy-same-period", parent.bits};
  }
  Future<std::optional<bsv::BlockHeader>> read = ancestry->headerAt(height - kRetargetInterval);
  std::optional<bsv::BlockHeader> periodStart = co_await read;
  if (!periodStart) {
    co_return stepBound(params, "legacy-retarget-bound (period start unavailable)", header, parent);
  }
  const std::uint32_t expected = legacyRetargetBits(params, periodStart->timestamp, parent.bits, parent.timestamp);
  co_return DifficultyVerdict{header.bits == expected, "legacy-retarget", expected};
}

std::uint32_t DifficultyRules::legacyRetargetBits(const NetworkParams& params, std::int64_t firstTime,
                                                  std::uint32_t lastBits, std::int64_t lastTime) {
  constexpr std::int64_t kTargetTimespan = 14 * 24 * 60 * 60;  // 2016 blocks of 600 seconds
  const std::int64_t timespan = std::clamp(lastTime - firstTime, kTargetTimespan / 4, kTargetTimespan * 4);
  const Wide target = Wide(NetworkParams::bitsToTarget(lastBits)) * timespan / kTargetTimespan;
  return cappedBits(params, target);
}

bool DifficultyRules::withinStepBound(const NetworkParams& params, std::uint32_t previousBits,
                                      std::uint32_t newBits) {
  const bsv::Uint256 previous = NetworkParams::bitsToTarget(previousBits);
  const bsv::Uint256 next = NetworkParams::bitsToTarget(newBits);
  if (previous == 0 || next == 0) return false;
  const Wide upper = std::min(Wide(previous) * 4, Wide(params.powLimit()));
  // The lower end carries the rounding of the compact form, as a header's
  // bits always do.
  const bsv::Uint256 lower = NetworkParams::bitsToTarget(NetworkParams::targetToBits(previous / 4));
  return lower <= next && Wide(next) <= upper;
}

bsv::Uint256 DifficultyRules::blockWork(std::uint32_t bits) { return bsv::workFromBits(bits); }

std::size_t DifficultyRules::suitableIndex(const std::vector<bsv::BlockHeader>& window, std::size_t i) {
  std::array<std::size_t, 3> at{i - 2, i - 1, i};
  auto time = [&](std::size_t k) { return window[at[k]].timestamp; };
  if (time(2) < time(0)) std::swap(at[0], at[2]);
  if (time(1) < time(0)) std::swap(at[0], at[1]);
  if (time(2) < time(1)) std::swap(at[1], at[2]);
  return at[1];
}

std::uint32_t DifficultyRules::daaBits(const NetworkParams& params, const std::vector<bsv::BlockHeader>& window) {
  if (window.size() != kDaaWindow) {
    throw ArgumentError("DAA window must hold 147 headers, got " + std::to_string(window.size()));
  }
  const std::size_t last = suitableIndex(window, kDaaWindow - 1);
  const std::size_t first = suitableIndex(window, 2);
  Wide work = 0;
  for (std::size_t k = first + 1; k <= last; ++k) work += Wide(blockWork(window[k].bits));
  const std::int64_t timespan = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(window[last].timestamp) - static_cast<std::int64_t>(window[first].timestamp),
      72 * 600, 288 * 600);
  const Wide projected = work * 600 / timespan;
  if (projected <= 0) return params.powLimitBits();
  return cappedBits(params, (two256() - projected) / projected);
}

}  // namespace qm::wallet
