/*
 * Builds Merkle trees one level at a time, halving the list until a single node is left. The root
 * and the path share the same level step, so merklePath yields siblings in the order
 * merkleRootFromPath consumes them, lowest level first. An absent sibling stands for a node hashed
 * with itself, and both sides must keep to that convention.
 */
#include "platform/bitcoin/merkle.h"

#include <algorithm>

#include "platform/bitcoin/hashes.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"

namespace qm::bsv::merkle {

Hash256 hash256(ByteView bytes) { return doubleSha256(bytes); }

Hash256 merkleParent(const Hash256& left, const Hash256& right) {
  // One 64-byte buffer hashed at once: a running hasher costs a context per
  // node, a third of a node's hashing.
  std::array<std::uint8_t, 64> both;
  std::copy(left.begin(), left.end(), both.begin());
  std::copy(right.begin(), right.end(), both.begin() + 32);
  return crypto::sha256d(both);
}

Hash256 merkleRootFromPath(const Hash256& leaf, std::uint64_t index, const std::vector<std::optional<Hash256>>& path) {
  Hash256 node = leaf;
  for (const std::optional<Hash256>& sibling : path) {
    // An absent sibling is tested before the index bit, since a self-paired node gives the same
    // parent on either side.
    if (!sibling) {
      node = merkleParent(node, node);
    } else if (index & 1) {
      node = merkleParent(*sibling, node);
    } else {
      node = merkleParent(node, *sibling);
    }
    // Dropping the lowest bit gives the parent's position, whose own lowest bit then tells left
    // from right one level up.
    index >>= 1;
  }
  return node;
}

Hash256 txidDisplayBytes(ByteView rawTransaction) {
  Hash256 h = hash256(rawTransaction);
  std::reverse(h.begin(), h.end());
  return h;
}

namespace {
// Rounds up on odd levels: 5 nodes give 3 parents, the last from node 4 paired with itself.
std::vector<Hash256> nextLevel(const std::vector<Hash256>& level) {
  std::vector<Hash256> up;
  up.reserve((level.size() + 1) / 2);
  for (std::size_t i = 0; i < level.size(); i += 2) {
    up.push_back(merkleParent(level[i], i + 1 < level.size() ? level[i + 1] : level[i]));
  }
  return up;
}
}  // namespace

Hash256 merkleRoot(std::vector<Hash256> leaves) {
  if (leaves.empty()) throw ArgumentError("a merkle tree needs at least one leaf");
  while (leaves.size() > 1) leaves = nextLevel(leaves);
  return leaves.front();
}

std::vector<std::optional<Hash256>> merklePath(std::vector<Hash256> leaves, std::size_t index) {
  if (index >= leaves.size()) {
    throw RangeError("leaf " + std::to_string(index) + " of " + std::to_string(leaves.size()));
  }
  // For leaves a, b, c and index 2, sibling 3 does not exist, so the first entry is absent; index
  // 1 of the next level then takes the parent of a and b. A single leaf gives an empty path.
  std::vector<std::optional<Hash256>> path;
  while (leaves.size() > 1) {
    // Flipping the lowest bit swaps the two positions of a pair: 4 and 5 are each other's sibling.
    const std::size_t sibling = index ^ 1;
    if (sibling < leaves.size()) {
      path.emplace_back(leaves[sibling]);
    } else {
      path.emplace_back(std::nullopt);
    }
    leaves = nextLevel(leaves);
    index >>= 1;
  }
  return path;
}

}  // namespace qm::bsv::merkle
