// The SPV actor keeps the stored merkle proofs in step with the header
// chain: proofs stored before their header are checked when it arrives,
// proofs orphaned or rejected earlier are tried again in newly covered
// heights, and the wallets are told to confirm what now verifies.

#include <algorithm>
#include <utility>

#include "platform/log/logger.h"
#include "wallet/chain/spv_actor.h"
#include "wallet/chain/spv_log_text.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"

namespace qm::wallet {

// An empty list gives "[]" and two items give "[a, b]", since the separator goes in front of every
// item but the first.
std::string spv_detail::joined(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += items[i];
  }
  return text + "]";
}

namespace {

using spv_detail::spvLog;

using spv_detail::joined;

// The set iterates in sorted order, so the log text does not depend on the order of insertion.
std::string joined(const std::set<std::string>& items) {
  return joined(std::vector<std::string>(items.begin(), items.end()));
}

// Keeps the order of the entries. Callers take the keys before they move the entries into
// confirmFromVerifiedProofs, because the log line afterwards still needs the txids.
template <class Entries>
std::vector<std::string> keysOf(const Entries& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(entry.first);
  return keys;
}

// VerifiedProofs is a sequence of pairs and does not refuse duplicates itself, so callers ask here
// before they append a txid.
template <class Entries>
bool remembered(const Entries& verified, const std::string& txid) {
  return std::any_of(verified.begin(), verified.end(), [&](const auto& entry) { return entry.first == txid; });
}

}  // namespace

// A failed read leaves the height at 0 instead of failing the caller. handleHeadersBackfilled
// takes 0 as "tip not known", and the next stored header at height h then revives proofs from 1 to
// h.
Future<void> SPVActor::loadCurrentChainState() {
  std::optional<std::string> failure;
  try {
    Future<std::int64_t> best = storage_->getBestHeight();
    currentHeight_ = co_await best;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    currentHeight_ = 0;
    spvLog().fine("Could not read the best stored header height: " + *failure);
  }
}

// The lambda holds its own shared pointer to the storage and not `this`, so a lookup still in use
// does not depend on the actor's lifetime.
ProofHeaderLookup SPVActor::headerLookup() const {
  std::shared_ptr<ReadModelStorage> storage = storage_;
  return [storage](std::int64_t height) { return storage->getBlockHeaderByHeight(height); };
}

// Checks a stored proof and, when it verifies, brings its row up to date with the header found.
// Any other result leaves the store untouched, and the caller decides whether to mark the proof
// orphaned or rejected.
Future<StoredProofCheck> SPVActor::checkProof(MerkleProof proof) {
  Future<StoredProofCheck> checking = checkStoredBumpHex(bumpHexOfPath(proof.path()), headerLookup(), proof.txid());
  StoredProofCheck check = co_await checking;
  if (!check.verified()) co_return check;
  // The header may be dereferenced only because unverified checks have returned above.
  const std::string hash = check.header->hash().toString();
  const std::int64_t index = static_cast<std::int64_t>(check.index.value_or(0));
  // A row that already carries this hash, index and verified status is not written again, so
  // repeated checks of a settled proof cost no store.
  if (proof.blockHash() == hash && proof.index() == index && proof.status() == MerkleProofStatus::verified) {
    co_return check;
  }
  // The height found by the check wins over the one in the old row, which serves only as a
  // fallback.
  MerkleProof rewritten(hash, check.height.value_or(proof.blockHeight()), proof.path(), index,
                        MerkleProofStatus::verified, proof.txid(), runtime::actorNow());
  Future<void> stored = storage_->storeMerkleProof(proof.txid(), std::move(rewritten));
  co_await stored;
  co_return check;
}

// An empty result means the proof verifies. A value is any other check, which includes
// headerUnknown, so a caller must read the status before treating it as a contradiction.
Future<std::optional<StoredProofCheck>> SPVActor::recheckProof(MerkleProof proof) {
  Future<StoredProofCheck> checking = checkProof(std::move(proof));
  StoredProofCheck check = co_await checking;
  if (check.verified()) co_return std::nullopt;
  co_return check;
}

Future<void> SPVActor::markOrphaned(MerkleProof proof) {
  Future<bool> marked =
      storage_->markMerkleProofOrphaned(proof.txid(), proof.blockHash(), proof.path(), runtime::actorNow());
  co_await marked;
}

// Stores the proof again without a block hash but with its height, path, index and creation time.
// reviveProofs needs the height to find the row and the path to check it again.
Future<void> SPVActor::markRejected(MerkleProof proof) {
  // The change time lets the incremental sweep find the rejection.
  MerkleProof rejected(std::nullopt, proof.blockHeight(), proof.path(), proof.index(), MerkleProofStatus::rejected,
                       proof.txid(), proof.createdAt(), runtime::actorNow());
  Future<void> stored = storage_->storeMerkleProof(proof.txid(), std::move(rejected));
  co_await stored;
}

// Checks the waiting proofs up to the tip, then confirms what verifies, then reverts what
// contradicts its header. The sweep of rejected confirmations and the report at the end run even
// when this part throws, because the exception is only kept as text.
Future<void> SPVActor::recheckUnverifiedProofs(std::int64_t tipHeight) {
  std::vector<std::string> reverted;
  std::optional<std::string> failure;
  try {
    Future<std::vector<MerkleProof>> waiting = storage_->getMerkleProofsByStatus(MerkleProofStatus::pendingHeader);
    const std::vector<MerkleProof> proofs = co_await waiting;
    VerifiedProofs verified;
    std::vector<std::pair<MerkleProof, StoredProofCheck>> mismatches;
    for (const MerkleProof& proof : proofs) {
      // With a tip of 4, a waiting proof at height 5 stays pendingHeader even if header 5 is
      // already in the store.
      if (proof.blockHeight() > tipHeight) continue;
      Future<StoredProofCheck> checking = checkProof(proof);
      StoredProofCheck check = co_await checking;
      switch (check.status) {
        case StoredProofCheck::Status::verified:
          // Of several waiting proofs for one txid the first that verifies is used for the
          // confirmation. The later ones have still been checked, and rewritten where needed, by
          // checkProof.
          if (!remembered(verified, proof.txid())) {
            verified.emplace_back(proof.txid(), VerifiedProof{.proof = proof, .check = std::move(check)});
          }
          break;
        // The proof keeps its pendingHeader status, so the next header or backfill tries it again.
        case StoredProofCheck::Status::headerUnknown:
          break;
        case StoredProofCheck::Status::rootMismatch:
        case StoredProofCheck::Status::malformed: {
          // A proof that names a block is orphaned from that block, while one that never had a
          // block hash is rejected. reviveProofs looks for both statuses.
          Future<void> marked = proof.blockHash() ? markOrphaned(proof) : markRejected(proof);
          co_await marked;
          mismatches.emplace_back(proof, std::move(check));
          break;
        }
      }
    }
    if (!verified.empty()) {
      // Must come before the move on the next line, which gives the entries away.
      const std::vector<std::string> txids = keysOf(verified);
      Future<std::size_t> confirming = confirmFromVerifiedProofs(std::move(verified));
      const std::size_t wallets = co_await confirming;
      if (wallets > 0) {
        spvLog().info(std::to_string(txids.size()) +
                      " proof(s) imported before their block header verify now that "
                      "headers reach " +
                      std::to_string(tipHeight) + ": " + joined(txids) + "; confirmed in " + std::to_string(wallets) +
                      " wallet(s)");
      }
    }
    if (!mismatches.empty()) {
      std::vector<std::string> txids;
      for (const auto& [proof, check] : mismatches) txids.push_back(proof.txid());
      Future<std::vector<BitcoinTransaction>> reading = storage_->getTransactionsByTxids(txids);
      const RowsByTxid confirmed = confirmedRowsOf(co_await reading);
      for (const auto& [proof, check] : mismatches) {
        const auto rows = std::find_if(confirmed.begin(), confirmed.end(),
                                       [&](const auto& entry) { return entry.first == proof.txid(); });
        // A txid with no confirmed row gets no revert command, yet it is still added to `reverted`
        // and so appears in the log line and in the message to ARC.
        if (rows != confirmed.end()) {
          std::vector<std::string> walletIds;
          // The dereference needs every row from confirmedRowsOf to carry a wallet id.
          for (const BitcoinTransaction& row : rows->second) walletIds.push_back(*row.walletId);
          std::string reason = "proof imported before its block header does not match header at height " +
                               std::to_string(proof.blockHeight()) + ": " + check.statusName();
          if (check.detail) reason += " (" + *check.detail + ")";
          revertConfirmation(proof.txid(), walletIds, proof, reason);
          noteReverted(rows->second);
        }
        reverted.push_back(proof.txid());
      }
      spvLog().severe(std::to_string(reverted.size()) +
                      " imported proof(s) do not match the block headers that arrived; confirmations reverted: " +
                      joined(reverted));
      tellRevertedToArc(reverted);
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) spvLog().warning("Failed to re-check unverified proofs: " + *failure, *failure);
  // After an exception this holds just the txids reached before it. The sweep receives the set so
  // that it knows which ones this pass has dealt with.
  const std::set<std::string> justReverted(reverted.begin(), reverted.end());
  Future<void> swept = revertRejectedConfirmations(justReverted);
  co_await swept;
  Future<void> reported = reportOutputsAwaitingProof(justReverted);
  co_await reported;
}

// Tells the wallet manager to confirm each verified txid in every wallet that needs it and to
// release the matching outputs. Nothing is written to the store here; the result counts the
// wallets that were told something, and 0 means that no row called for it.
Future<std::size_t> SPVActor::confirmFromVerifiedProofs(VerifiedProofs verified, std::set<WalletTxid> justReverted) {
  if (verified.empty()) co_return 0;
  Future<std::vector<BitcoinTransaction>> reading = storage_->getTransactionsByTxids(keysOf(verified));
  const std::vector<BitcoinTransaction> rows = co_await reading;
  // Wallets in the order first seen, each with its txids once.
  std::vector<std::pair<std::string, std::vector<std::string>>> byWallet;
  for (const BitcoinTransaction& row : rows) {
    if (!row.walletId || row.walletId->empty()) continue;
    // A confirmed row needs no second confirmation, unless this same wallet and txid was reverted
    // a moment ago. Such a pair is let through although its row still reads confirmed.
    if (row.status == TransactionStatus::confirmed && !justReverted.contains({*row.walletId, row.txid})) continue;
    auto wallet = std::find_if(byWallet.begin(), byWallet.end(),
                               [&](const auto& entry) { return entry.first == *row.walletId; });
    if (wallet == byWallet.end()) {
      byWallet.emplace_back(*row.walletId, std::vector<std::string>{});
      // Appending can reallocate the vector and invalidate the old iterator, so it is taken again
      // from the end.
      wallet = std::prev(byWallet.end());
    }
    if (std::find(wallet->second.begin(), wallet->second.end(), row.txid) == wallet->second.end()) {
      wallet->second.push_back(row.txid);
    }
  }
  // The result of the search is dereferenced without a test. This holds as long as the storage
  // returns rows only for the txids asked for, which are exactly the keys of `verified`.
  auto entryOf = [&](const std::string& txid) -> const VerifiedProof& {
    return std::find_if(verified.begin(), verified.end(), [&](const auto& entry) { return entry.first == txid; })
        ->second;
  };
  for (const auto& [walletId, txids] : byWallet) {
    for (const std::string& txid : txids) {
      const VerifiedProof& entry = entryOf(txid);
      // The command carries a single BUMP, so any other number of path elements throws. Commands
      // sent for earlier txids stand, and the callers here catch the error and log it.
      if (entry.proof.path().size() != 1) {
        throw StateError("The proof of " + txid + " holds " + std::to_string(entry.proof.path().size()) +
                         " path elements; a confirmation needs exactly one BUMP");
      }
      ConfirmTransactionFields fields{
          .txid = txid,
          .blockHeight = entry.check.height.value_or(entry.proof.blockHeight()),
          .blockHash = entry.check.header ? entry.check.header->hash().toString() : std::string(),
          .bumpHex = entry.proof.path().front(),
          .onlyIfRecorded = false};
      // All confirms of a wallet are told before the first of its outputs is made available, which
      // is why the txids are walked twice.
      tellFromSelf(walletManager_, std::make_shared<WalletCommandMessage>(
                                       walletId, std::make_shared<ConfirmTransactionCommand>(walletId, fields)));
    }
    for (const std::string& txid : txids) {
      const bool again = justReverted.contains({walletId, txid});
      // Normally only pending outputs are released. After a revert in the same pass an output may
      // still read available, and it is told again for that pair.
      auto accepted = [again](UTXOStatus status) {
        return status == UTXOStatus::pending || (again && status == UTXOStatus::available);
      };
      Future<std::vector<BitcoinUtxo>> coins = storage_->getUTXOsByTxid(walletId, txid);
      for (const BitcoinUtxo& coin : co_await coins) {
        // A reserved output is judged by the status it had before the reservation: reserved from
        // pending is released, reserved from available is not, unless the pair was just reverted.
        const bool reservedFromAccepted = coin.status == UTXOStatus::reserved && coin.statusBeforeReservation &&
                                          accepted(*coin.statusBeforeReservation);
        if (!accepted(coin.status) && !reservedFromAccepted) continue;
        tellFromSelf(walletManager_,
                     std::make_shared<WalletCommandMessage>(
                         walletId, std::make_shared<MarkUTXOAvailableCommand>(
                                       walletId, MarkUTXOAvailableFields{.txid = txid, .vout = coin.vout})));
      }
    }
  }
  co_return byWallet.size();
}

// Both ends of the range are included, and a range such as 5 to 4 is empty and returns at once.
// Errors are logged and not passed on, so the caller goes on with its later steps.
Future<void> SPVActor::reviveProofs(std::int64_t fromHeight, std::int64_t toHeight, std::set<WalletTxid> justReverted) {
  if (toHeight < fromHeight) co_return;
  const std::string range = std::to_string(fromHeight) + "-" + std::to_string(toHeight);
  std::optional<std::string> failure;
  try {
    Future<std::vector<MerkleProof>> orphanedRead =
        storage_->getMerkleProofsByStatusBetweenHeights(MerkleProofStatus::orphaned, fromHeight, toHeight);
    std::vector<MerkleProof> candidates = co_await orphanedRead;
    Future<std::vector<MerkleProof>> rejectedRead =
        storage_->getMerkleProofsByStatusBetweenHeights(MerkleProofStatus::rejected, fromHeight, toHeight);
    for (MerkleProof& proof : co_await rejectedRead) candidates.push_back(std::move(proof));
    if (!candidates.empty()) {
      std::vector<std::string> txids;
      for (const MerkleProof& proof : candidates) {
        // One txid can have several orphaned or rejected proofs, so it is listed once for the
        // batch read.
        if (std::find(txids.begin(), txids.end(), proof.txid()) == txids.end()) txids.push_back(proof.txid());
      }
      Future<std::map<std::string, MerkleProof>> currentRead = storage_->getMerkleProofsBatch(txids);
      const std::map<std::string, MerkleProof> current = co_await currentRead;
      VerifiedProofs revived;
      for (const MerkleProof& proof : candidates) {
        // A txid that has a current proof is left alone. `current` was read before the loop and
        // does not see the rows checkProof stores meanwhile, so the second test is needed to stop
        // a further candidate of a txid already revived. Orphaned candidates come before rejected
        // ones.
        if (current.contains(proof.txid()) || remembered(revived, proof.txid())) continue;
        Future<StoredProofCheck> checking = checkProof(proof);
        StoredProofCheck check = co_await checking;
        if (check.verified()) revived.emplace_back(proof.txid(), VerifiedProof{.proof = proof, .check = check});
      }
      if (!revived.empty()) {
        const std::vector<std::string> revivedTxids = keysOf(revived);
        Future<std::size_t> confirming = confirmFromVerifiedProofs(std::move(revived), justReverted);
        const std::size_t wallets = co_await confirming;
        spvLog().warning(std::to_string(revivedTxids.size()) + " orphaned or rejected proof(s) at heights " + range +
                         " verify on the active chain again: " + joined(revivedTxids) + "; confirmation restored in " +
                         std::to_string(wallets) + " wallet(s)");
      }
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    spvLog().warning("Failed to re-check orphaned and rejected proofs at heights " + range + ": " + *failure, *failure);
  }
}

// With a known height of 3 and a header at 5, waiting proofs are checked up to 5 and proofs at 4
// to 5 are revived before the height becomes 5. A header at or below the known height skips the
// revival but still runs the other steps.
Future<void> SPVActor::handleBlockHeaderStored(runtime::ActorRefPtr, std::shared_ptr<const BlockHeaderStoredMessage> m) {
  const std::int64_t height = m->height;
  std::optional<std::string> failure;
  try {
    Future<void> rechecked = recheckUnverifiedProofs(std::max(currentHeight_, height));
    co_await rechecked;
    if (currentHeight_ < height) {
      Future<void> revived = reviveProofs(currentHeight_ + 1, height);
      co_await revived;
      // Moves only after the revival, whose range starts from the old height. The replay below
      // then sees the new one.
      currentHeight_ = height;
    }
    Future<void> replayed = replayParkedReceives(currentHeight_);
    co_await replayed;
    Future<void> swept = sweepOutputsAwaitingProof();
    co_await swept;
    if (arcActor_) tellFromSelf(arcActor_, std::make_shared<CheckStoragePendingUTXOsMessage>());
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) spvLog().warning("Failed to handle block header stored: " + *failure, *failure);
}

// Backfilled headers lie below the tip, so the known height does not change and nothing is
// revived. The message's heights serve only the log line; the check covers every waiting proof up
// to the tip.
Future<void> SPVActor::handleHeadersBackfilled(runtime::ActorRefPtr,
                                               std::shared_ptr<const BlockHeadersBackfilledMessage> m) {
  if (currentHeight_ <= 0) co_return;
  spvLog().fine("Headers " + std::to_string(m->fromHeight) + "-" + std::to_string(m->toHeight) +
                " were filled in below the tip " + std::to_string(currentHeight_));
  Future<void> rechecked = recheckUnverifiedProofs(currentHeight_);
  co_await rechecked;
  Future<void> replayed = replayParkedReceives(currentHeight_);
  co_await replayed;
}

// The set only decides whether to report. A non-empty one leads to the full report for all
// wallets, and the half-hourly limit of sweepOutputsAwaitingProof is neither consulted nor
// restarted.
Future<void> SPVActor::reportOutputsAwaitingProof(std::set<std::string> touched) {
  if (touched.empty()) co_return;
  Future<std::set<std::string>> logged = logOutputsAwaitingProof();
  co_await logged;
}

Future<void> SPVActor::sweepOutputsAwaitingProof() {
  const DateTime now = runtime::actorNow();
  // The comparison is strict, so a sweep exactly one interval after the last one runs.
  if (lastAwaitingProofSweep_ && now - *lastAwaitingProofSweep_ < kAwaitingProofSweepInterval) co_return;
  // Set before the sweep is awaited, so a sweep that fails also waits a full interval before the
  // next.
  lastAwaitingProofSweep_ = now;
  Future<std::set<std::string>> logged = logOutputsAwaitingProof();
  co_await logged;
}

// Logs one warning for each wallet with waiting outputs and returns the awaited ancestor txids of
// all wallets. After an error the set holds what the wallets read so far gave.
Future<std::set<std::string>> SPVActor::logOutputsAwaitingProof() {
  std::set<std::string> awaited;
  std::optional<std::string> failure;
  try {
    Future<std::vector<std::string>> listing = storage_->listWallets();
    for (const std::string& walletId : co_await listing) {
      Future<std::vector<OutputAwaitingProof>> reading = storage_->getOutputsAwaitingAncestorProof(walletId);
      const std::vector<OutputAwaitingProof> outputs = co_await reading;
      if (outputs.empty()) continue;
      std::set<std::string> forWallet;
      std::vector<std::string> listed;
      for (const OutputAwaitingProof& output : outputs) {
        // Several outputs can wait for the same ancestor, so the set names it once, while `listed`
        // keeps every output as txid:vout.
        for (const AwaitedAncestorProof& ancestor : output.awaiting) forWallet.insert(ancestor.txid);
        listed.push_back(output.txid + ":" + std::to_string(output.vout));
      }
      awaited.insert(forWallet.begin(), forWallet.end());
      spvLog().warning(std::to_string(outputs.size()) + " output(s) of wallet " + walletId +
                       " cannot be spent until a fresh merkle proof arrives for " + joined(forWallet) + ": " +
                       joined(listed) +
                       ". Ask the counterparty that supplied them for a new BEEF, or wait for the block to come back; "
                       "ReadModelStorage.getOutputsAwaitingAncestorProof lists them.");
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure)
    spvLog().warning("Could not work out which outputs are waiting for a fresh proof: " + *failure, *failure);
  co_return awaited;
}

}  // namespace qm::wallet
