#pragma once

// The rules of a transaction's proof history: which stored row a new proof
// replaces, which other rows lose their standing, and which row is the
// transaction's proof. Both read-model back ends load a transaction's
// history, plan here and write the plan in one step, so their histories stay
// identical.
//
// A history is one transaction's rows in storage order (ascending row id, or
// order of first insertion). A row is current when its status is verified or
// pendingHeader; orphaned and rejected rows stay as record only. In a proof or
// a row handed to these functions, and in the block-hash arguments, the
// block hash "pending" means no block hash; rows these plans produce never
// hold it. No plan removes a row: a history grows by appended rows or changes
// by rows rewritten in place.
//
// Pure functions over the history: no store, no state, no failure. The store
// plan takes "now" once from the loop's clock (loopNow), for the times a
// proof does not bring.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/log/datetime.h"
#include "wallet/model/merkle_proof.h"

namespace qm::wallet {

// True when the two paths have the same length and equal texts at every
// position (exact comparison); two empty paths are the same.
bool sameContent(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Whether the row is a proof in force: verified, or waiting for its block's
// header.
bool isCurrentProof(const MerkleProof& row);

struct MerkleProofStorePlan {
  // The position of the row the new row replaces; none appends it.
  std::optional<std::size_t> replaceIndex;
  // The row to write.
  MerkleProof row;
  // Positions of other rows that become orphaned, ascending.
  std::vector<std::size_t> orphanIndexes;
  // The status-change time those rows receive.
  DateTime orphanedAt;
};

// How to store `proof` under `txid` (the row takes this txid, not the
// proof's). A verified or pendingHeader proof becomes the only current row;
// a rejected proof is stored without block hash and never overwrites a row
// that names a block; a rejected or orphaned proof changes no other row.
//
// Applying the plan, in one write: each row at an orphan index is rewritten
// as a copy with status orphaned and `statusChangedAt` = orphanedAt (block
// hash, txid, path, index, height and createdAt kept); then `row` is written
// at replaceIndex, or appended.
MerkleProofStorePlan planMerkleProofStore(std::span<const MerkleProof> rows, const std::string& txid,
                                          const MerkleProof& proof);

// The transaction's proof: the last current row; none when no row is current.
std::optional<MerkleProof> currentMerkleProof(std::span<const MerkleProof> rows);

// The position of the first current row with the same path whose block
// matches: no block hash asked (or "pending"), a row without block hash, or
// the same block hash. None when no row qualifies.
std::optional<std::size_t> findMerkleProofToOrphan(std::span<const MerkleProof> rows,
                                                   const std::optional<std::string>& blockHash,
                                                   const std::vector<std::string>& path);

struct MerkleProofOrphanPlan {
  std::size_t index;  // the position to write at
  MerkleProof row;    // the orphaned row
};

// How to orphan the row findMerkleProofToOrphan finds: a copy with status
// orphaned and `statusChangedAt` = at, every other field kept, except that a
// row without block hash records the given block hash when no row of the
// history already names it. None when no row is found (nothing changes).
std::optional<MerkleProofOrphanPlan> planMerkleProofOrphan(std::span<const MerkleProof> rows, const DateTime& at,
                                                           const std::optional<std::string>& blockHash,
                                                           const std::vector<std::string>& path);

}  // namespace qm::wallet
