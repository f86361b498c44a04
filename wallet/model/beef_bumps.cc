/*
 * Turns a list of per-transaction proofs into a shorter list of BUMPs plus a map from txid to
 * position. `of` buckets the proofs by block height and computed merkle root, then passes each
 * bucket of two or more to `mergeGroup`. That helper accepts a merged BUMP only after walking each
 * member's txid through it again; otherwise the bucket's BUMPs go in one by one.
 */
#include "wallet/model/beef_bumps.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/log/logger.h"
#include "platform/value/hex.h"
#include "wallet/model/text_helpers.h"

namespace qm::wallet {
namespace {

Logger& beefLog() { return Logger::get("BEEF"); }

// One merged BUMP for the group, or none (with a warning) when the merge is
// not sound.
std::optional<BUMP> mergeGroup(const std::vector<std::pair<std::string, BUMP>>& proofs,
                               const std::vector<std::size_t>& members) {
  const std::int64_t height = proofs[members.front()].second.blockHeight();
  try {
    std::vector<BUMP> bumps;
    std::vector<Bytes> txids;
    bumps.reserve(members.size());
    txids.reserve(members.size());
    for (std::size_t m : members) {
      bumps.push_back(proofs[m].second);
      txids.push_back(hex_utils::displayToInternal(proofs[m].first));
    }
    // The group key contains the root, so each member's own BUMP gives this same value and the
    // first can stand for all.
    const Hash256 reference = bumps.front().computeMerkleRoot(txids.front());
    const BUMP merged = BUMP::merge(bumps);
    for (std::size_t k = 0; k < members.size(); ++k) {
      const BUMP::Leaf* leaf = merged.findTxidLeaf(txids[k]);
      // A leaf that is present but not flagged as a txid is refused too.
      if (leaf == nullptr || !leaf->txid) {
        beefLog().warning("Not merging the BUMPs at height " + std::to_string(height) +
                          ": the merged path does not mark " + proofs[members[k]].first + " as a txid");
        return std::nullopt;
      }
      if (merged.computeMerkleRoot(txids[k]) != reference) {
        beefLog().warning("Not merging the BUMPs at height " + std::to_string(height) + ": the merged path does not walk " +
                          proofs[members[k]].first + " to the block merkle root");
        return std::nullopt;
      }
    }
    return merged;
  } catch (const std::exception& e) {
    beefLog().warning("Not merging the BUMPs of " + std::to_string(members.size()) +
                      " transactions: " + errorText(e));
    return std::nullopt;
  }
}

}  // namespace

BeefBumps BeefBumps::of(const std::vector<std::pair<std::string, BUMP>>& proofs) {
  // Groups by block key, in order of first appearance.
  std::vector<std::vector<std::size_t>> groups;
  std::map<std::string, std::size_t> groupByKey;
  std::size_t unkeyed = 0;
  for (std::size_t i = 0; i < proofs.size(); ++i) {
    const auto& [txid, bump] = proofs[i];
    std::string key;
    try {
      // The root is part of the key so that proofs at one height but from different blocks are not
      // merged.
      key = std::to_string(bump.blockHeight()) + ":" +
            hexEncode(bump.computeMerkleRoot(hex_utils::displayToInternal(txid)));
    } catch (const std::exception& e) {
      beefLog().warning("BUMP at height " + std::to_string(bump.blockHeight()) + " does not prove " + txid + " (" +
                        errorText(e) + "); it is kept as its own BUMP");
      // The counter gives each failing proof a group of its own: "unkeyed:0", then "unkeyed:1".
      key = "unkeyed:" + std::to_string(unkeyed++);
    }
    // For proofs from blocks A, B, A the positions are 0, 1, 0, so `groups` becomes {0, 2}, {1}.
    auto [it, inserted] = groupByKey.try_emplace(key, groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(i);
  }

  BeefBumps result;
  for (const std::vector<std::size_t>& members : groups) {
    std::optional<BUMP> merged;
    if (members.size() > 1) merged = mergeGroup(proofs, members);
    if (merged) {
      result.bumps.push_back(std::move(*merged));
      for (std::size_t m : members) result.txidToBumpIndex[lowerCase(proofs[m].first)] = result.bumps.size() - 1;
    } else {
      for (std::size_t m : members) {
        result.bumps.push_back(proofs[m].second);
        // A txid given twice in an unmerged group keeps both BUMPs, and the map points to the
        // later one.
        result.txidToBumpIndex[lowerCase(proofs[m].first)] = result.bumps.size() - 1;
      }
    }
  }
  return result;
}

}  // namespace qm::wallet
