/*
 * Builds stored proofs, derives their orphaned copies and turns a proof back into a BUMP. The
 * conversion reads only the path, height, index and txid, so a proof's status never affects it.
 */
#include "wallet/model/merkle_proof.h"

#include "platform/async/event_loop.h"

namespace qm::wallet {

MerkleProof::MerkleProof(std::optional<std::string> blockHash, std::int64_t blockHeight, std::vector<std::string> path,
                         std::int64_t index, MerkleProofStatus status, std::string txid,
                         std::optional<DateTime> createdAt, std::optional<DateTime> statusChangedAt)
    : blockHash_(std::move(blockHash)),
      txid_(std::move(txid)),
      path_(std::move(path)),
      index_(index),
      blockHeight_(blockHeight),
      createdAt_(createdAt ? *createdAt : loopNow()),
      status_(status),
      statusChangedAt_(statusChangedAt) {}

MerkleProof MerkleProof::copyWith(const Orphaning& changes) const {
  // The old creation time is passed on explicitly; left out, the constructor would stamp the copy
  // with the loop's current time.
  return MerkleProof(changes.blockHash ? changes.blockHash : blockHash_, blockHeight_, path_, index_,
                     MerkleProofStatus::orphaned, txid_, createdAt_, changes.statusChangedAt);
}

BUMP CryptoUtils::buildBUMPFromMerkleProof(const MerkleProof& proof) {
  const std::vector<std::string>& path = proof.path();
  // A 32-byte hash is 64 hex characters, so a lone element of exactly 64 is still a TSC node.
  if (path.size() == 1 && path.front().size() > 64) return BUMP::fromHex(path.front());
  return BUMP::fromTscProof(proof.blockHeight(), proof.index(), path, proof.txid());
}

}  // namespace qm::wallet
