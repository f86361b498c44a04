// The ARC actor's proof path: every proof a processor answer, the block
// explorer or the merkle-proof service brings is checked against the
// wallet's own headers; only a verified one confirms, once per wallet within
// the re-confirm window. A proof whose header is not stored yet waits here
// until headers arrive.

#include <algorithm>
#include <set>
#include <utility>

#include "platform/log/logger.h"
#include "wallet/chain/arc_actor.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace {

Logger& proofsLog() { return Logger::get("ARCActor"); }

// Twice the status interval of 30 seconds, but at least 120 seconds.
constexpr Duration kReconfirmWindow = Duration::seconds(120);
// Ten times the re-confirm window. Stamps this old no longer hold anything back, so
// confirmVerified removes them to keep the map from growing.
constexpr Duration kConfirmationMemory = Duration::seconds(1200);
// Counted from the since time the caller passes in; a younger transaction is looked up only on an
// explicit check.
constexpr Duration kProofLookUpAge = Duration::seconds(3600);
// Counted per txid, not per wallet: one wallet's lookup also holds back the next one for another
// wallet.
constexpr Duration kProofLookUpInterval = Duration::seconds(600);
constexpr Duration kRescanDelay = Duration::milliseconds(500);

// ProofHeaderStatus is only declared in the actor's header; its values follow
// StoredProofCheck::Status one for one.
ProofHeaderStatus proofsStatusOf(StoredProofCheck::Status status) { return static_cast<ProofHeaderStatus>(status); }

}  // namespace

// Answers verified, without a new check, for a wallet confirmed within the window, and nullopt
// when there is no path to check. Otherwise the answer is that of applyProofCheck. The strings are
// taken by value because a coroutine's reference parameters could dangle once it suspends.
Future<std::optional<ProofHeaderStatus>> ARCActor::handleMinedProof(std::string txid, std::string walletId,
                                                                   std::optional<std::string> merklePathHex,
                                                                   std::optional<std::int64_t> blockHeight,
                                                                   std::optional<std::string> blockHash) {
  // Tested before the path, so a repeated MINED report without one raises no warning while the
  // last confirmation is fresh.
  if (confirmedRecently(walletId, txid)) co_return proofsStatusOf(StoredProofCheck::Status::verified);
  if (!merklePathHex || merklePathHex->empty()) {
    proofsLog().warning("ARC reports " + txid + " MINED without a merklePath; not confirming until a proof is available");
    co_return std::nullopt;
  }
  PendingProof proof{{walletId}, *merklePathHex, blockHeight};
  // The block hash travels beside the proof because PendingProof has no place for it; a later
  // recheck therefore compares no hash.
  Future<ProofHeaderStatus> checked = applyProofCheck(txid, std::move(proof), std::move(blockHash));
  co_return co_await checked;
}

// Uses the txid the caller asked about, not the one inside the answer.
Future<std::optional<ProofHeaderStatus>> ARCActor::handleMinedReport(std::string txid, std::string walletId,
                                                                    ArcAnswerPtr answer) {
  Future<std::optional<ProofHeaderStatus>> handled =
      handleMinedProof(txid, walletId, answer->merklePathHex(), answer->blockHeight, answer->blockHash);
  co_return co_await handled;
}

// Checks one proof against the stored headers and brings the waiting list in line with the result.
// Between calls pendingProofs_ and pendingProofOrder_ must name the same txids: the map holds the
// proofs, the list the order in which they first arrived.
Future<ProofHeaderStatus> ARCActor::applyProofCheck(std::string txid, PendingProof proof,
                                                    std::optional<std::string> arcBlockHash) {
  // The lookup captures this copy instead of the actor. Without storage it answers that no header
  // is known at any height.
  auto storage = storage_;
  ProofHeaderLookup headerAt = [storage](std::int64_t height) -> Future<std::optional<bsv::BlockHeader>> {
    if (!storage) return makeReadyFuture(std::optional<bsv::BlockHeader>());
    return storage->getBlockHeaderByHeight(height);
  };
  Future<StoredProofCheck> pending = checkStoredBumpHex(proof.bumpHex, headerAt, txid, proof.claimedHeight);
  const StoredProofCheck check = co_await pending;
  const std::string height = check.height ? std::to_string(*check.height) : "null";
  const std::string detail = check.detail.value_or("");
  // Only headerUnknown leaves a proof waiting; after the other three results the txid is gone from
  // pendingProofs_. The map is read only from here on, since other work of the actor may have
  // changed it during the await above.
  switch (check.status) {
    case StoredProofCheck::Status::malformed:
      pendingProofs_.erase(txid);
      proofsLog().severe("ARC proof for " + txid + " is invalid: " + detail + ". Not confirming.");
      break;
    case StoredProofCheck::Status::headerUnknown: {
      auto kept = pendingProofs_.find(txid);
      if (kept == pendingProofs_.end()) {
        proofsLog().info("ARC reports " + txid + " MINED at height " + height +
                         "; header not stored yet, confirmation deferred until it arrives");
        pendingProofOrder_.push_back(txid);
        pendingProofs_.emplace(txid, std::move(proof));
      } else {
        // The newer path and height win, but wallets that reported earlier must still be
        // confirmed. With {w1} kept and a proof for {w2}, the entry becomes {w2, w1}. The txid
        // keeps its place in pendingProofOrder_.
        for (const auto& wallet : kept->second.wallets) {
          if (std::find(proof.wallets.begin(), proof.wallets.end(), wallet) == proof.wallets.end()) {
            proof.wallets.push_back(wallet);
          }
        }
        kept->second = std::move(proof);
      }
      break;
    }
    case StoredProofCheck::Status::rootMismatch:
      pendingProofs_.erase(txid);
      proofsLog().severe("ARC proof for " + txid + " does not match the local header at height " + height + ": " +
                         detail + ". Not confirming.");
      break;
    case StoredProofCheck::Status::verified: {
      const std::string local = check.header ? check.header->hash().toString() : "";
      // A differing hash is only logged. The check has already passed, and confirmVerified takes
      // the block hash from the local header.
      if (arcBlockHash && *arcBlockHash != local) {
        proofsLog().warning("ARC block hash " + *arcBlockHash + " for " + txid + " differs from the local header " +
                            local + " at height " + height + "; the local chain is used");
      }
      confirmVerified(txid, proof, check);
      break;
    }
  }
  // Drops the txids whose proofs were erased above, so that the order list matches the map again.
  std::erase_if(pendingProofOrder_, [this](const std::string& t) { return pendingProofs_.count(t) == 0; });
  co_return proofsStatusOf(check.status);
}

// Tests the stamps again although handleMinedProof did so, because two checks of one transaction
// can be suspended at the same time. This function does not suspend between test and stamp, so the
// second one finds the wallets already stamped and tells them nothing.
void ARCActor::confirmVerified(const std::string& txid, const PendingProof& proof, const StoredProofCheck& check) {
  const DateTime now = runtime::actorNow();
  std::vector<std::string> kept;
  for (const auto& wallet : proof.wallets) {
    auto stamp = recentConfirmations_.find({wallet, txid});
    if (stamp != recentConfirmations_.end()) {
      // At exactly 120 seconds the wallet may be confirmed again.
      if (now - stamp->second < kReconfirmWindow) continue;
      recentConfirmations_.erase(stamp);
    }
    kept.push_back(wallet);
  }
  // Stamped before any command is told, so a proof that arrives meanwhile
  // leaves these wallets out.
  for (const auto& wallet : kept) recentConfirmations_[{wallet, txid}] = now;
  std::erase_if(recentConfirmations_, [now](const auto& entry) { return now - entry.second >= kConfirmationMemory; });
  // The proof parameter refers to the caller's own copy, not to this map entry, so its wallets and
  // path are still there for the loop below.
  pendingProofs_.erase(txid);
  std::erase(pendingProofOrder_, txid);
  const std::int64_t height = check.height.value_or(0);
  for (const auto& wallet : kept) {
    ConfirmTransactionFields fields;
    fields.txid = txid;
    fields.blockHeight = height;
    fields.blockHash = check.header ? check.header->hash().toString() : "";
    fields.bumpHex = proof.bumpHex;
    fields.onlyIfRecorded = false;
    tellWalletCommand(wallet, std::make_shared<ConfirmTransactionCommand>(wallet, std::move(fields)));
    proofsLog().info("Transaction " + txid + " confirmed in wallet " + wallet + " at height " + std::to_string(height) +
                     " (proof verified against local header)");
  }
}

// Also removes a stamp that has run out, so this is not a pure query.
bool ARCActor::confirmedRecently(const std::string& walletId, const std::string& txid) {
  auto stamp = recentConfirmations_.find({walletId, txid});
  if (stamp == recentConfirmations_.end()) return false;
  if (runtime::actorNow() - stamp->second < kReconfirmWindow) return true;
  recentConfirmations_.erase(stamp);
  return false;
}

// Gives nullopt when nothing was asked, the request failed or the source has no proof. Otherwise
// it returns the check result, verified or not, so callers must look at the status.
Future<std::optional<StoredProofCheck>> ARCActor::lookUpProof(std::string walletId, std::string txid, DateTime since,
                                                              bool explicitCheck) {
  auto source = proofSource_;
  if (!source) co_return std::nullopt;
  const DateTime now = runtime::actorNow();
  if (!explicitCheck) {
    if (now - since < kProofLookUpAge) co_return std::nullopt;
    auto next = nextProofLookUp_.find(txid);
    if (next != nextProofLookUp_.end() && next->second > now) co_return std::nullopt;
  }
  // Set before the request goes out, so a second call during the await is turned away and a failed
  // request also waits ten minutes. Explicit checks skip the test above but still move this time
  // on.
  nextProofLookUp_[txid] = now + kProofLookUpInterval;
  std::optional<std::string> hex;
  std::optional<std::string> failure;
  try {
    Future<std::optional<std::string>> asked = source->merkleProofHex(txid);
    hex = co_await asked;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    proofsLog().fine("The merkle proof source could not be asked about " + txid + ": " + *failure);
    co_return std::nullopt;
  }
  if (!hex) co_return std::nullopt;
  auto storage = storage_;
  ProofHeaderLookup headerAt = [storage](std::int64_t height) -> Future<std::optional<bsv::BlockHeader>> {
    if (!storage) return makeReadyFuture(std::optional<bsv::BlockHeader>());
    return storage->getBlockHeaderByHeight(height);
  };
  // The source names no height of its own, so there is no claimed one to compare; the height used
  // below comes out of the check.
  Future<StoredProofCheck> pending = checkStoredBumpHex(*hex, headerAt, txid, std::nullopt);
  StoredProofCheck check = co_await pending;
  if (check.verified()) {
    proofsLog().info(txid + " of wallet " + walletId + " is mined at height " + std::to_string(check.height.value_or(0)) +
                     ": the merkle proof source holds its proof, and it matches the local header");
    Future<void> recorded = recordNetworkStatus(walletId, txid, "MINED", explicitCheck, check.height, {},
                                                std::nullopt, "merkleProofSource");
    co_await recorded;
    Future<void> spent = applyDeferredSpend(txid, walletId, std::nullopt);
    co_await spent;
    // Checks the proof a second time, because the stamps and the waiting list are kept on that
    // path. Its result decides whether a wallet is confirmed, while the caller gets the first
    // check.
    Future<std::optional<ProofHeaderStatus>> handed = handleMinedProof(txid, walletId, hex, check.height, std::nullopt);
    co_await handed;
  } else {
    // This covers an unknown header too. Such a proof is not put in pendingProofs_ here; a later
    // lookup has to fetch it again.
    proofsLog().warning("The merkle proof source answered a proof for " + txid + " that does not check out (" +
                        check.statusName() + (check.detail ? ": " + *check.detail : std::string()) + "); not used");
  }
  co_return check;
}

// Works on a copy, because each applyProofCheck may change both the map and the order list, and so
// may other messages during the awaits.
Future<void> ARCActor::recheckPendingProofs() {
  if (pendingProofs_.empty()) co_return;
  std::vector<std::pair<std::string, PendingProof>> snapshot;
  for (const auto& txid : pendingProofOrder_) {
    auto it = pendingProofs_.find(txid);
    if (it != pendingProofs_.end()) snapshot.emplace_back(txid, it->second);
  }
  for (auto& [txid, proof] : snapshot) {
    if (stopping_) co_return;
    // An entry that changed since the copy was taken was dropped or replaced meanwhile. Checking
    // the old copy could put back a dropped proof or overwrite a newer one. If w2 joined, the
    // entry differs from the copied {w1} and is skipped; it was checked when it was stored.
    auto current = pendingProofs_.find(txid);
    if (current == pendingProofs_.end() || current->second.bumpHex != proof.bumpHex ||
        current->second.wallets != proof.wallets || current->second.claimedHeight != proof.claimedHeight) {
      continue;
    }
    Future<ProofHeaderStatus> checked = applyProofCheck(txid, proof);
    co_await checked;
  }
}

Future<void> ARCActor::onHeadersArrived() {
  Future<void> rechecked = recheckPendingProofs();
  co_await rechecked;
  // Tested after the await, since the actor may have begun to stop during the recheck.
  if (!stopping_) restartRescanTimer();
}

// The message's content is not used: any stored header leads to a recheck of all waiting proofs.
Future<void> ARCActor::handleHeaderStored(runtime::ActorRefPtr, std::shared_ptr<const BlockHeaderStoredMessage>) {
  return onHeadersArrived();
}

Future<void> ARCActor::handleCheckPendingUTXOs(runtime::ActorRefPtr,
                                              std::shared_ptr<const CheckStoragePendingUTXOsMessage>) {
  return onHeadersArrived();
}

Future<void> ARCActor::handleConfirmationsReverted(runtime::ActorRefPtr,
                                                  std::shared_ptr<const TransactionConfirmationsRevertedMessage> m) {
  const std::set<std::string> txids(m->txids.begin(), m->txids.end());
  // Removes the stamps of every wallet for these transactions. If they stayed, confirmedRecently
  // would answer verified for up to 120 seconds and a proof from the new chain would confirm
  // nothing.
  std::erase_if(recentConfirmations_, [&txids](const auto& entry) { return txids.count(entry.first.second) != 0; });
  for (const auto& txid : txids) {
    pendingProofs_.erase(txid);
    std::erase(pendingProofOrder_, txid);
    forgetBackoff(txid);
  }
  proofsLog().info(std::to_string(m->txids.size()) + " confirmation(s) reverted; re-polling ARC");
  if (!stopping_) restartRescanTimer();
  return makeReadyFuture();
}

// Each call starts the delay anew, so a run of headers ends in one scan: calls at 0 and 300
// milliseconds give a single scan at 800.
void ARCActor::restartRescanTimer() {
  if (rescanTimer_) rescanTimer_->cancel();
  // A fired one-shot timer is inactive on its own; the scan it starts is not
  // the periodic one.
  rescanTimer_ = Timer::oneShot(kRescanDelay, [this] { runScan(); });
}

}  // namespace qm::wallet
