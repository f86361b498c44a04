/*
 * Plans changes to one transaction's proof rows without altering them: callers pass the history as
 * a read-only span and get back positions and a finished row to write. Storing a proof picks the
 * row to replace, builds the merged row, then lists the other current rows to orphan. Orphaning
 * finds a matching current row and builds its orphaned copy. Both compare block hashes through
 * blockOf, so the text "pending" never counts as a block. Positions index the span as passed, so
 * they hold only while the history keeps its order.
 */
#include "wallet/storage/merkle_proof_rows.h"

#include "platform/async/event_loop.h"

namespace qm::wallet {

namespace {

constexpr std::string_view kPendingBlock = "pending";

// A block hash with "pending" read as none.
std::optional<std::string> blockOf(const std::optional<std::string>& blockHash) {
  // An empty optional is unequal to any text, so none falls through and comes back as none.
  if (blockHash == kPendingBlock) return std::nullopt;
  return blockHash;
}

bool hasBlock(const MerkleProof& row) { return blockOf(row.blockHash()).has_value(); }

bool isCurrent(MerkleProofStatus status) {
  return status == MerkleProofStatus::verified || status == MerkleProofStatus::pendingHeader;
}

// The position of the first row that passes `test`, or none.
template <class Test>
std::optional<std::size_t> indexWhere(std::span<const MerkleProof> rows, Test test) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (test(rows[i])) return i;
  }
  return std::nullopt;
}

// The first row passing `first`, else the first passing `second`.
template <class First, class Second>
std::optional<std::size_t> indexWhereEither(std::span<const MerkleProof> rows, First first, Second second) {
  // The whole history is searched with the first test before the second is tried, so a later row
  // can win: with blockless rows of one path, rejected at 1 and pendingHeader at 2, a rejected
  // proof takes 2.
  if (std::optional<std::size_t> found = indexWhere(rows, first)) return found;
  return indexWhere(rows, second);
}

}  // namespace

bool isCurrentProof(const MerkleProof& row) { return isCurrent(row.status()); }

bool sameContent(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

MerkleProofStorePlan planMerkleProofStore(std::span<const MerkleProof> rows, const std::string& txid,
                                          const MerkleProof& proof) {
  const DateTime now = loopNow();
  const bool rejected = proof.status() == MerkleProofStatus::rejected;
  const std::optional<std::string> target = rejected ? std::nullopt : blockOf(proof.blockHash());
  const std::vector<std::string>& path = proof.path();
  auto samePath = [&](const MerkleProof& r) { return sameContent(r.path(), path); };

  std::optional<std::size_t> replaceIndex;
  if (rejected) {
    replaceIndex = indexWhereEither(
        rows, [&](const MerkleProof& r) { return !hasBlock(r) && isCurrentProof(r) && samePath(r); },
        [&](const MerkleProof& r) { return !hasBlock(r) && samePath(r); });
  } else if (!target) {
    // This may match a row that names a block; the merge below carries that block over, so it is
    // not erased.
    replaceIndex = indexWhereEither(
        rows, [&](const MerkleProof& r) { return isCurrentProof(r) && samePath(r); }, samePath);
  } else {
    // The block decides first, whatever its row's path or status, so storing it again adds no
    // second row for it. A row of the same path naming a different block is not taken.
    replaceIndex = indexWhereEither(
        rows, [&](const MerkleProof& r) { return blockOf(r.blockHash()) == target; },
        [&](const MerkleProof& r) { return !hasBlock(r) && samePath(r); });
  }
  const MerkleProof* replaced = replaceIndex ? &rows[*replaceIndex] : nullptr;

  const bool statusChanges = replaced == nullptr || replaced->status() != proof.status();
  std::optional<std::string> blockHash;
  if (!rejected) {
    if (target) {
      blockHash = target;
    } else if (replaced != nullptr) {
      // A proof that names no block keeps the block of the row it replaces.
      blockHash = blockOf(replaced->blockHash());
    }
  }
  std::optional<DateTime> statusChangedAt;
  if (statusChanges) {
    statusChangedAt = proof.statusChangedAt().value_or(now);
  } else {
    // Storing the same status again keeps the earlier time, even when the proof brings its own. A
    // replaced row exists here, because having none counts as a change.
    statusChangedAt = replaced->statusChangedAt();
  }

  MerkleProofStorePlan plan{
      replaceIndex,
      MerkleProof(blockHash, proof.blockHeight(), path, proof.index(), proof.status(), txid,
                  replaced != nullptr ? replaced->createdAt() : proof.createdAt(), statusChangedAt),
      {},
      proof.statusChangedAt().value_or(now)};
  if (isCurrent(proof.status())) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // When the proof is appended, replaceIndex is empty and unequal to every i, so all current
      // rows are orphaned.
      if (i != replaceIndex && isCurrentProof(rows[i])) plan.orphanIndexes.push_back(i);
    }
  }
  return plan;
}

std::optional<MerkleProof> currentMerkleProof(std::span<const MerkleProof> rows) {
  // i is one past the row examined, so the unsigned counter ends at 0 without wrapping.
  for (std::size_t i = rows.size(); i > 0; --i) {
    if (isCurrentProof(rows[i - 1])) return rows[i - 1];
  }
  return std::nullopt;
}

std::optional<std::size_t> findMerkleProofToOrphan(std::span<const MerkleProof> rows,
                                                   const std::optional<std::string>& blockHash,
                                                   const std::vector<std::string>& path) {
  const std::optional<std::string> asked = blockOf(blockHash);
  return indexWhere(rows, [&](const MerkleProof& r) {
    if (!isCurrentProof(r) || !sameContent(r.path(), path)) return false;
    std::optional<std::string> own = blockOf(r.blockHash());
    return !asked || !own || own == asked;
  });
}

std::optional<MerkleProofOrphanPlan> planMerkleProofOrphan(std::span<const MerkleProof> rows, const DateTime& at,
                                                           const std::optional<std::string>& blockHash,
                                                           const std::vector<std::string>& path) {
  std::optional<std::size_t> index = findMerkleProofToOrphan(rows, blockHash, path);
  if (!index) return std::nullopt;
  const std::optional<std::string> asked = blockOf(blockHash);
  const MerkleProof& found = rows[*index];
  std::optional<std::string> recorded = blockOf(found.blockHash());
  if (!recorded && asked) {
    // One block is named by one row of a transaction at most.
    bool named = indexWhere(rows, [&](const MerkleProof& r) { return blockOf(r.blockHash()) == asked; }).has_value();
    // The search covers rows of every status and path, so even an orphaned row naming the block
    // keeps it from being recorded here.
    if (!named) recorded = asked;
  }
  return MerkleProofOrphanPlan{*index, MerkleProof(recorded, found.blockHeight(), found.path(), found.index(),
                                                   MerkleProofStatus::orphaned, found.txid(), found.createdAt(), at)};
}

}  // namespace qm::wallet
