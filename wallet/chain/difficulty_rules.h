#pragma once

// The difficulty rules of Bitcoin SV as pure functions over a view of one
// branch's headers by height (`HeaderAncestry`). The main network is judged
// by the rules of its three eras: the 2016-block retarget (up to height
// 478558), the bounded steps of the emergency-adjustment era (478559 to
// 504031) and the per-block adjustment over a 147-header window (from
// 504032). Every other network is held only to its proof-of-work limit,
// which the proof-of-work check already enforces.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/block_header.h"
#include "platform/bitcoin/work.h"
#include "wallet/chain/network_params.h"

namespace qm::wallet {

// A view of one chain's headers by height.
class HeaderAncestry {
 public:
  virtual ~HeaderAncestry() = default;
  // The header at that height on this chain, or none.
  virtual Future<std::optional<bsv::BlockHeader>> headerAt(std::int64_t height) = 0;
  // The header at that height when it is at hand without waiting (held in
  // memory), else nullptr: then ask headerAt. Valid until the next wait.
  virtual const bsv::BlockHeader* peek(std::int64_t) { return nullptr; }
};

// Which rule judged a header and whether the bits passed it; `expected` is
// set where the rule computes the bits it wants.
struct DifficultyVerdict {
  bool ok = false;
  std::string rule;
  std::optional<std::uint32_t> expected;

  bool operator==(const DifficultyVerdict&) const = default;
  // "DifficultyVerdict(ok: true, rule: daa, expected: 0x1803a2b1)".
  std::string toString() const;
};

class DifficultyRules {
 public:
  static constexpr std::int64_t kLegacyLastHeight = 478558;
  static constexpr std::int64_t kEdaLastHeight = 504031;
  static constexpr std::int64_t kRetargetInterval = 2016;
  static constexpr std::size_t kDaaWindow = 147;

  // The verdict for `header` at `height` on top of `parent` (the header at
  // height - 1) on the branch `ancestry` shows. Reads headers only through
  // the ancestry; never fails for a missing header (a step-bound rule takes
  // over).
  static Future<DifficultyVerdict> check(const NetworkParams& params, std::int64_t height, bsv::BlockHeader header,
                                         bsv::BlockHeader parent, std::shared_ptr<HeaderAncestry> ancestry);
  // The bits the per-block adjustment expects after `window`: exactly 147
  // headers in height order, the last being the parent. ArgumentError "DAA
  // window must hold 147 headers, got <n>" otherwise.
  static std::uint32_t daaBits(const NetworkParams& params, const std::vector<bsv::BlockHeader>& window);
  // The bits of a 2016-block retarget: the last bits' target scaled by the
  // period's timespan (clamped to a quarter and four times two weeks), capped
  // at the limit.
  static std::uint32_t legacyRetargetBits(const NetworkParams& params, std::int64_t firstTime, std::uint32_t lastBits,
                                          std::int64_t lastTime);
  // Whether the new target lies between a quarter (in compact precision) and
  // four times (capped at the limit) the previous one, both ends included;
  // false when either bits encode no target.
  static bool withinStepBound(const NetworkParams& params, std::uint32_t previousBits, std::uint32_t newBits);
  // 2^256 / (target + 1); 0 for bits that encode no target.
  static bsv::Uint256 blockWork(std::uint32_t bits);

 private:
  // Of positions i - 2, i - 1 and i, the one with the median timestamp.
  static std::size_t suitableIndex(const std::vector<bsv::BlockHeader>& window, std::size_t i);
};

}  // namespace qm::wallet
