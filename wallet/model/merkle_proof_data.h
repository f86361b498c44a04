#pragma once

// `MerkleProofData`: the merkle proof of one transaction as a block explorer
// gives it, in the TSC form: the transaction's position in its block and the
// sibling hashes from the leaf upwards (display-order hex, or the explorer's
// duplicate marker "*"). Immutable.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/value/value.h"

namespace qm::wallet {

struct MerkleProofData {
  std::string txid;          // display-order hex
  std::int64_t blockHeight = 0;  // 0 when the explorer gave none
  std::string merkleRoot;    // the proof's target; empty when it gave none
  std::int64_t index = 0;  // the transaction's position in its block
  std::vector<std::string> nodes;
  Value rawData;  // the standardised proof map it was read from

  static constexpr const char* kFormat = "tsc";
  // Always "tsc".
  const char* format() const { return kFormat; }

  // The map form: "txid", "blockHeight", "merkleRoot", "index", "nodes",
  // "format", "rawData", in this order.
  Value toJson() const;
};

}  // namespace qm::wallet
