#pragma once

// Merkle trees of transaction ids: the parent of two nodes, the root from a
// leaf and its path, a block's root from all its txids, and the path of one
// leaf. Every hash here is in internal order.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/bitcoin/bytes.h"

namespace qm::bsv::merkle {

// SHA-256 applied twice.
Hash256 hash256(ByteView bytes);
// hash256 of left followed by right.
Hash256 merkleParent(const Hash256& left, const Hash256& right);
// Walks up from a leaf at position `index` of the lowest level: each path
// element is the sibling at that level, or absent where the node is paired
// with itself (the last node of an odd level). An empty path gives the leaf.
Hash256 merkleRootFromPath(const Hash256& leaf, std::uint64_t index, const std::vector<std::optional<Hash256>>& path);
// hash256 of a raw transaction, reversed (the txid's bytes in display order).
Hash256 txidDisplayBytes(ByteView rawTransaction);

// The root of a block's txids (internal order), the last node of an odd
// level paired with itself. ArgumentError for no leaves.
Hash256 merkleRoot(std::vector<Hash256> leaves);
// The path of leaf `index` for merkleRootFromPath: the sibling at each level,
// absent where the node is paired with itself. RangeError for an index
// outside the leaves.
std::vector<std::optional<Hash256>> merklePath(std::vector<Hash256> leaves, std::size_t index);

}  // namespace qm::bsv::merkle
