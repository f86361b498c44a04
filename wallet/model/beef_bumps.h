#pragma once

// Grouping the per-transaction BUMPs of a package's ancestors by block, so a
// package carries one merged BUMP per block where the merge is sound.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wallet/model/bump.h"

namespace qm::wallet {

// The BUMPs to put into a package, one per block where possible, and the
// position of each txid's BUMP.
struct BeefBumps {
  std::vector<BUMP> bumps;
  // Lower-case display-order hex txid to a position in `bumps`.
  std::unordered_map<std::string, std::size_t> txidToBumpIndex;

  // Groups per-transaction BUMPs (txid in display-order hex, in the order
  // given) by block and merges each group into one BUMP. Never fails: a BUMP
  // that does not prove its txid, or a group that does not merge soundly,
  // is kept apart and a warning goes to the logger "BEEF".
  static BeefBumps of(const std::vector<std::pair<std::string, BUMP>>& proofs);
};

}  // namespace qm::wallet
