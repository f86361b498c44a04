/*
 * Turns an explorer's proof into a map whose key order is fixed by the order of the entries.
 */
#include "wallet/model/merkle_proof_data.h"

namespace qm::wallet {

Value MerkleProofData::toJson() const {
  // Copied from the member, so the move below leaves `nodes` intact.
  ValueList nodeList(nodes.begin(), nodes.end());
  return Value::map({
      {"txid", txid},
      {"blockHeight", blockHeight},
      {"merkleRoot", merkleRoot},
      {"index", index},
      {"nodes", Value::list(std::move(nodeList))},
      {"format", kFormat},
      {"rawData", rawData},
  });
}

}  // namespace qm::wallet
