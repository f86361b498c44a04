// The SPV actor takes confirmations back when their proofs lose their ground:
// after a reorganisation of the header chain, and in a sweep over the proofs
// stored as rejected or orphaned. The reverts are fire-and-forget commands;
// `revertedMarks_` keeps the sweep from sending a second one before the
// wallet's projection has rewritten the row.

#include <algorithm>
#include <utility>

#include "platform/log/logger.h"
#include "wallet/chain/spv_actor.h"
#include "wallet/chain/spv_log_text.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"

namespace qm::wallet {

namespace {

using spv_detail::spvLog;

using spv_detail::joined;

// Code that gets rows through confirmedRowsOf dereferences walletId without looking, and this
// check is what makes that valid.
bool isConfirmation(const BitcoinTransaction& row) {
  return row.status == TransactionStatus::confirmed && row.walletId && !row.walletId->empty();
}

}  // namespace

// Takes the rows by value, so a caller can move its vector in or keep its own copy. The sort is
// stable: rows with equal createdAt stay in the order they were read.
std::vector<BitcoinTransaction> SPVActor::newestFirst(std::vector<BitcoinTransaction> rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const BitcoinTransaction& a, const BitcoinTransaction& b) { return a.createdAt > b.createdAt; });
  return rows;
}

// Groups confirmed rows by txid in a vector of pairs, not a map, so the groups follow the
// createdAt of their newest row and the rows inside a group run newest first. Rows of A at 3, B at
// 2 and A at 1 give A{3,1}, B{2}. The moves below empty the sorted copy, not the caller's rows.
SPVActor::RowsByTxid SPVActor::confirmedRowsOf(const std::vector<BitcoinTransaction>& rows) {
  RowsByTxid byTxid;
  for (BitcoinTransaction& row : newestFirst(rows)) {
    if (!isConfirmation(row)) continue;
    auto entry = std::find_if(byTxid.begin(), byTxid.end(), [&](const auto& e) { return e.first == row.txid; });
    if (entry == byTxid.end()) {
      byTxid.emplace_back(row.txid, std::vector<BitcoinTransaction>{});
      // Appending can reallocate the vector and invalidate `entry`, so it is taken again from the
      // end.
      entry = std::prev(byTxid.end());
    }
    entry->second.push_back(std::move(row));
  }
  return byTxid;
}

// Sends one command per distinct wallet and waits for no result. It leaves no mark itself: callers
// follow it with noteReverted, or the sweep would send the same revert again while the row still
// reads confirmed.
void SPVActor::revertConfirmation(const std::string& txid, const std::vector<std::string>& walletIds,
                                  const std::optional<MerkleProof>& proof, const std::string& reason) {
  std::vector<std::string> told;
  for (const std::string& walletId : walletIds) {
    if (std::find(told.begin(), told.end(), walletId) != told.end()) continue;
    told.push_back(walletId);
    // Built afresh for each wallet because the command below takes it by move. Without a proof the
    // height, hash and path stay unset.
    RevertTransactionConfirmationFields fields{.txid = txid, .reason = reason};
    if (proof) {
      fields.blockHeight = proof->blockHeight();
      fields.blockHash = proof->blockHash();
      fields.merkleProof = proof->path();
    }
    tellFromSelf(walletManager_,
                 std::make_shared<WalletCommandMessage>(
                     walletId, std::make_shared<RevertTransactionConfirmationCommand>(walletId, std::move(fields))));
  }
}

// Remembers updatedAt as it was when the revert was sent. The sweep later compares it with the
// stored row: an equal value means that the row has not been rewritten since.
void SPVActor::noteReverted(const std::vector<BitcoinTransaction>& rows) {
  for (const BitcoinTransaction& row : rows) {
    if (!row.walletId || row.walletId->empty()) continue;
    revertedMarks_[{*row.walletId, row.txid}] = row.updatedAt;
  }
}

// Without an ARC actor the notice is dropped, not queued, so reverts made before that actor is
// known are not reported to it later.
void SPVActor::tellRevertedToArc(std::vector<std::string> txids) {
  if (arcActor_) tellFromSelf(arcActor_, std::make_shared<TransactionConfirmationsRevertedMessage>(std::move(txids)));
}

// Works in four steps: collect the proofs of the orphaned blocks, gather the confirmed rows they
// or their height put in doubt, re-check and revert txid by txid, then file the orphaned proofs
// that no such row uses. Revival and the report on outputs come last and also run when a step
// before them threw.
Future<void> SPVActor::handleHeaderChainReorganized(runtime::ActorRefPtr,
                                                    std::shared_ptr<const HeaderChainReorganizedMessage> m) {
  const std::int64_t fork = m->forkHeight;
  const std::string atFork = "reorganization at height " + std::to_string(fork);
  // Set before the first suspension, so the new height holds even if the re-check below fails.
  currentHeight_ = m->newTipHeight;
  std::set<WalletTxid> justReverted;
  std::set<std::string> touched;
  std::optional<std::string> failure;
  try {
    // Proofs naming the blocks that left the chain, by txid.
    std::vector<std::string> orphanedHashes;
    std::vector<std::pair<std::string, MerkleProof>> orphanedProofs;
    for (const std::string& hash : m->orphanedHashes) {
      if (std::find(orphanedHashes.begin(), orphanedHashes.end(), hash) != orphanedHashes.end()) continue;
      orphanedHashes.push_back(hash);
      Future<std::vector<MerkleProof>> reading = storage_->getMerkleProofsForBlock(hash);
      for (MerkleProof& proof : co_await reading) {
        auto entry = std::find_if(orphanedProofs.begin(), orphanedProofs.end(),
                                  [&](const auto& e) { return e.first == proof.txid(); });
        if (entry != orphanedProofs.end()) {
          entry->second = std::move(proof);
        } else {
          // The txid is copied out before the proof is moved into the same pair.
          const std::string txid = proof.txid();
          orphanedProofs.emplace_back(txid, std::move(proof));
        }
      }
    }
    auto hasOrphanedProof = [&](const std::string& txid) {
      return std::any_of(orphanedProofs.begin(), orphanedProofs.end(), [&](const auto& e) { return e.first == txid; });
    };

    Future<std::vector<BitcoinTransaction>> above = storage_->getConfirmedTransactionsFromHeight(fork + 1, true);
    std::vector<BitcoinTransaction> candidates = co_await above;
    // The height read alone would miss a confirmed row recorded at or below the fork although its
    // proof names an orphaned block, so those rows are fetched by txid as well.
    if (!orphanedProofs.empty()) {
      std::vector<std::string> txids;
      for (const auto& entry : orphanedProofs) txids.push_back(entry.first);
      Future<std::vector<BitcoinTransaction>> named = storage_->getTransactionsByTxids(txids);
      for (BitcoinTransaction& row : co_await named) {
        if (row.status == TransactionStatus::confirmed) candidates.push_back(std::move(row));
      }
    }

    std::set<WalletTxid> taken;
    RowsByTxid groups;
    for (BitcoinTransaction& row : newestFirst(std::move(candidates))) {
      if (!row.walletId || row.walletId->empty()) continue;
      // Both reads can return the same row. Since the newest comes first, the first insert of a
      // wallet and txid wins and later ones are skipped.
      if (!taken.insert({*row.walletId, row.txid}).second) continue;
      // With the fork at 100, a row at 99 is dropped here unless an orphaned proof names its txid;
      // a row at 101, or one with no height, goes on to the proof check.
      if (!hasOrphanedProof(row.txid) && row.blockHeight && *row.blockHeight <= fork) continue;
      auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == row.txid; });
      if (group == groups.end()) {
        groups.emplace_back(row.txid, std::vector<BitcoinTransaction>{});
        group = std::prev(groups.end());
      }
      group->second.push_back(std::move(row));
    }

    std::vector<std::string> reverted;
    for (const auto& [txid, rows] : groups) {
      Future<std::optional<MerkleProof>> reading = storage_->getMerkleProof(txid);
      const std::optional<MerkleProof> proof = co_await reading;
      std::string reason;
      if (!proof) {
        // With no proof, height is the only evidence left. One row above the fork is enough to
        // revert the whole group, while a group whose rows have no height is left alone.
        const bool aboveFork =
            std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.blockHeight && *r.blockHeight > fork; });
        if (!aboveFork) continue;
        reason = atFork + ": confirmed above the fork point with no stored proof";
      } else {
        Future<std::optional<StoredProofCheck>> rechecking = recheckProof(*proof);
        const std::optional<StoredProofCheck> check = co_await rechecking;
        // An empty result leaves the confirmation standing. This is the path of a proof that still
        // verifies because the new block at its height has the same merkle root.
        if (!check) continue;
        // A missing header does not disprove a proof, so two cases are spared. With the fork at
        // 100, a proof at 50 whose block was not orphaned was not touched by the reorganisation,
        // and a pending proof at 103 without a block hash is still waiting for its header.
        if (check->status == StoredProofCheck::Status::headerUnknown) {
          const bool hashOrphaned =
              proof->blockHash() && std::find(orphanedHashes.begin(), orphanedHashes.end(), *proof->blockHash()) !=
                                        orphanedHashes.end();
          if (proof->blockHeight() <= fork && !hashOrphaned) continue;
          if (proof->status() == MerkleProofStatus::pendingHeader && !proof->blockHash()) continue;
        }
        reason = atFork + ": " + check->statusName();
        if (check->detail) reason += " (" + *check->detail + ")";
        // A proof that names a block, or whose header is not held, may come good if the chain
        // changes again, so it is kept as orphaned. It is marked rejected only when it names no
        // block and fails against a header that is held.
        const bool orphan = proof->blockHash() || check->status == StoredProofCheck::Status::headerUnknown;
        Future<void> marked = orphan ? markOrphaned(*proof) : markRejected(*proof);
        co_await marked;
        touched.insert(txid);
      }
      std::vector<std::string> walletIds;
      for (const BitcoinTransaction& row : rows) walletIds.push_back(*row.walletId);
      revertConfirmation(txid, walletIds, proof, reason);
      noteReverted(rows);
      reverted.push_back(txid);
      // Records who was just sent a revert. Their rows may still read confirmed, and reviveProofs
      // is given these pairs so that it can confirm them again on a proof of the new branch.
      for (const std::string& walletId : walletIds) justReverted.insert({walletId, txid});
    }

    for (const auto& [txid, proof] : orphanedProofs) {
      const bool grouped =
          std::any_of(groups.begin(), groups.end(), [&, t = txid](const auto& e) { return e.first == t; });
      // The loop above has already decided on grouped txids. The rest have no confirmation to take
      // back, but their proofs must still stop counting as current unless they pass the re-check.
      if (grouped) continue;
      Future<std::optional<StoredProofCheck>> rechecking = recheckProof(proof);
      if (!(co_await rechecking)) continue;
      Future<void> marked = markOrphaned(proof);
      co_await marked;
      touched.insert(txid);
    }

    if (!reverted.empty()) {
      spvLog().warning("Reorganization at height " + std::to_string(fork) + " (" +
                       std::to_string(orphanedHashes.size()) + " block(s) orphaned): reverted " +
                       std::to_string(reverted.size()) + " confirmation(s)");
      tellRevertedToArc(reverted);
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    spvLog().severe(
        "Failed to re-check confirmations after the reorganization at height " + std::to_string(fork) + ": " + *failure,
        *failure);
  }
  // Runs after the reverts, so a wallet whose transaction is in both branches is sent the revert
  // first and the new confirmation second.
  Future<void> revived = reviveProofs(fork + 1, m->newTipHeight, justReverted);
  co_await revived;
  // Left until after the revival, which can give a touched txid a current proof again.
  Future<void> reported = reportOutputsAwaitingProof(touched);
  co_await reported;
}

// Chooses between a full sweep and one over recent status changes. In the tests' timing, a full
// sweep at minute 0 is followed at minute 20 by one reading changes since minute -10, and at
// minute 60 by a full one again.
Future<void> SPVActor::revertRejectedConfirmations(std::set<std::string> justReverted) {
  const DateTime now = runtime::actorNow();
  const bool full = !revertSweepSince_ || !lastFullRevertSweep_ || now - *lastFullRevertSweep_ >= kFullRevertInterval;
  std::optional<std::string> failure;
  try {
    Future<void> swept =
        revertRejectedConfirmationsSince(full ? std::nullopt : revertSweepSince_, std::move(justReverted));
    co_await swept;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    spvLog().warning("Failed to revert confirmations resting on rejected proofs: " + *failure, *failure);
    // Neither timestamp moves on failure, so the next sweep covers the same span again.
    co_return;
  }
  // Counted from the time before the sweep began and set back by the overlap, so a status that
  // changed while the sweep was running falls into the next window.
  revertSweepSince_ = now - kRevertSweepOverlap;
  if (full) lastFullRevertSweep_ = now;
}

Future<void> SPVActor::revertRejectedConfirmationsSince(std::optional<DateTime> since,
                                                         std::set<std::string> justReverted) {
  // On a full sweep each txid keeps its oldest rejected proof, else its
  // newest orphaned one.
  std::map<std::string, MerkleProof> fullProofs;
  std::vector<std::string> candidates;
  auto addCandidate = [&](const std::string& txid) {
    if (std::find(candidates.begin(), candidates.end(), txid) == candidates.end()) candidates.push_back(txid);
  };
  if (!since) {
    // The order matters to the replacement rule below: orphaned proofs go in first so that a
    // rejected one can displace them.
    for (MerkleProofStatus status : {MerkleProofStatus::orphaned, MerkleProofStatus::rejected}) {
      Future<std::vector<MerkleProof>> reading = storage_->getMerkleProofsByStatus(status);
      for (MerkleProof& proof : co_await reading) {
        const std::string txid = proof.txid();
        addCandidate(txid);
        auto entry = fullProofs.find(txid);
        if (entry == fullProofs.end()) {
          fullProofs.emplace(txid, std::move(proof));
        } else if (entry->second.status() != MerkleProofStatus::rejected) {
          entry->second = std::move(proof);
        }
      }
    }
  } else {
    // Only txids are gathered here; the proof for each is picked from its history further down.
    for (MerkleProofStatus status : {MerkleProofStatus::rejected, MerkleProofStatus::orphaned}) {
      Future<std::vector<MerkleProof>> reading = storage_->getMerkleProofsByStatusChangedSince(status, *since);
      for (const MerkleProof& proof : co_await reading) addCandidate(proof.txid());
    }
  }
  std::erase_if(candidates, [&](const std::string& txid) { return justReverted.contains(txid); });
  if (candidates.empty()) co_return;
  Future<std::map<std::string, MerkleProof>> currentRead = storage_->getMerkleProofsBatch(candidates);
  const std::map<std::string, MerkleProof> current = co_await currentRead;
  // A txid that has a current proof does not rest on its rejected or orphaned ones.
  std::erase_if(candidates, [&](const std::string& txid) { return current.contains(txid); });
  if (candidates.empty()) co_return;

  Future<std::vector<BitcoinTransaction>> reading = storage_->getTransactionsByTxids(candidates);
  std::vector<BitcoinTransaction> rows = co_await reading;
  for (const BitcoinTransaction& row : rows) {
    if (!row.walletId) continue;
    const auto mark = revertedMarks_.find({*row.walletId, row.txid});
    if (mark == revertedMarks_.end()) continue;
    // A row that is no longer confirmed, or has a new updatedAt, has been rewritten since the
    // revert, so its mark is spent. If it is confirmed again later, it can be reverted again.
    if (row.status != TransactionStatus::confirmed || row.updatedAt != mark->second) revertedMarks_.erase(mark);
  }
  // Marks that survived the loop above belong to rows still waiting for their revert to be
  // projected. Rows without a wallet pass here and are dropped by confirmedRowsOf.
  std::erase_if(rows, [&](const BitcoinTransaction& row) {
    if (!row.walletId) return false;
    const auto mark = revertedMarks_.find({*row.walletId, row.txid});
    return mark != revertedMarks_.end() && mark->second == row.updatedAt;
  });

  std::vector<std::string> reverted;
  for (const auto& [txid, confirmed] : confirmedRowsOf(rows)) {
    std::optional<MerkleProof> proof;
    if (!since) {
      const auto entry = fullProofs.find(txid);
      if (entry != fullProofs.end()) proof = entry->second;
    } else {
      Future<std::vector<MerkleProof>> historyRead = storage_->getMerkleProofHistory(txid);
      const std::vector<MerkleProof> history = co_await historyRead;
      for (MerkleProofStatus status : {MerkleProofStatus::rejected, MerkleProofStatus::orphaned}) {
        // Walks the history from its end, trying rejected first, so an orphaned proof is used only
        // when no rejected one exists.
        const auto newest = std::find_if(history.rbegin(), history.rend(),
                                         [&](const MerkleProof& p) { return p.status() == status; });
        if (newest != history.rend()) {
          proof = *newest;
          break;
        }
      }
    }
    if (!proof) continue;
    Future<StoredProofCheck> checking = checkStoredBumpHex(bumpHexOfPath(proof->path()), headerLookup(), txid);
    const StoredProofCheck check = co_await checking;
    // The stored status may be out of date: a proof once rejected can match the header held now,
    // and its confirmation then stays. A check that fails for lack of a header does not count as
    // verified, so that confirmation is reverted.
    if (check.verified()) continue;
    const std::string height = std::to_string(proof->blockHeight());
    const std::string reason =
        proof->status() == MerkleProofStatus::rejected
            ? "its only proof does not match the block header at height " + height + " (rejected)"
            : "no proof of it is on the active header chain: its last supporting proof, at height " + height +
                  ", left the chain (orphaned)";
    std::vector<std::string> walletIds;
    for (const BitcoinTransaction& row : confirmed) walletIds.push_back(*row.walletId);
    revertConfirmation(txid, walletIds, proof, reason);
    noteReverted(confirmed);
    reverted.push_back(txid);
  }
  if (reverted.empty()) co_return;
  spvLog().severe(
      std::to_string(reverted.size()) +
      " confirmation(s) rested on no proof that is verified on the active chain; reverted: " + joined(reverted));
  tellRevertedToArc(reverted);
}

}  // namespace qm::wallet
