// Held (deferred) payments at the network: broadcasting one for the
// coordinator, answering its explicit status question (looking further, to
// the merkle-proof service and the spent-input check, when the processor has
// nothing final), telling the wallet to apply the held spend once the network
// has the transaction, and failing the row of a payment already resolved.

#include <utility>

#include "platform/bitcoin/transaction.h"
#include "platform/log/logger.h"
#include "wallet/chain/arc_actor.h"
#include "wallet/core/deferred_network_status.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace {

Logger& heldLog() { return Logger::get("ARCActor"); }

// A repeat call for the same payment less than 120 seconds after its claim is dropped; from 120
// seconds on it is looked into before the wallet is told again.
constexpr Duration kHeldReconfirmWindow = Duration::seconds(120);
// A claim this old is removed by the next applyDeferredSpend, after which the payment counts as
// never told and the outstanding check is skipped for it.
constexpr Duration kHeldClaimLifetime = Duration::hours(24);

// The name of a proof status ("verified", ...); its values follow
// StoredProofCheck::Status one for one.
std::optional<std::string> heldProofStatusName(const std::optional<ProofHeaderStatus>& status) {
  if (!status) return std::nullopt;
  StoredProofCheck check;
  check.status = static_cast<StoredProofCheck::Status>(*status);
  return check.statusName();
}

bool heldVerified(const std::optional<ProofHeaderStatus>& status) {
  return status && static_cast<StoredProofCheck::Status>(*status) == StoredProofCheck::Status::verified;
}

}  // namespace

// Submits the unproven ancestors, then the payment, and leaves the reply to whenSettled, which
// runs with the settled answer. Replies sent from this body itself cover a missing service and an
// exception.
Future<void> ARCActor::handleBroadcastDeferredPayment(runtime::ActorRefPtr sender,
                                                      std::shared_ptr<const BroadcastDeferredPaymentMessage> m) {
  // Fills in the two identifying fields, so each path below sets just its outcome. Sender and
  // message are held by value because a settled answer can come well after the submission.
  auto answer = [this, sender, m](DeferredPaymentNetworkFields fields) {
    fields.txid = m->txid;
    fields.walletId = m->walletId;
    reply(sender, std::make_shared<DeferredPaymentNetworkResult>(std::move(fields)));
  };
  BeefPtr beef = parseBeef(m->beefHex, m->txid);
  std::vector<std::string> ancestors = unprovenAncestors(beef, m->rawTxHex);
  if (!arcService_) {
    DeferredPaymentNetworkFields refused;
    refused.error = "ARC service not available";
    answer(std::move(refused));
    co_return;
  }
  std::optional<std::string> failure;
  try {
    // Ancestors go first and are awaited, as a network node can't validate a payment whose inputs
    // it doesn't know.
    Future<void> submittedAncestors = submitAncestors(beef, ancestors, m->txid);
    co_await submittedAncestors;
    Future<ArcAnswerPtr> submitted = submit(m->rawTxHex, beef);
    ArcAnswerPtr first = co_await submitted;
    // The wallet hears the first status even when it is still in flight, for example QUEUED, while
    // the asker waits for the settled one.
    tellWalletCommand(m->walletId, std::make_shared<BroadcastTransactionCommand>(
                                       m->walletId, BroadcastTransactionFields{m->txid, std::string(first->statusText())}));
    Future<std::optional<ProofHeaderStatus>> applied = applySubmitAnswer(m->walletId, m->txid, m->rawTxHex, first, true);
    const std::optional<ProofHeaderStatus> firstProof = co_await applied;
    std::function<Future<void>(ArcAnswerPtr)> whenSettled = [this, m, first, firstProof,
                                                             answer](ArcAnswerPtr final) -> Future<void> {
      std::optional<ProofHeaderStatus> proof = firstProof;
      // Compares pointers, not statuses: the same object means its effects were already applied
      // above, so firstProof stands and nothing is applied twice.
      if (final != first) {
        // Cleared so that a failed apply reports no proof rather than the one belonging to the
        // older answer.
        proof = std::nullopt;
        std::optional<std::string> applyFailure;
        try {
          Future<std::optional<ProofHeaderStatus>> settledApply =
              applySubmitAnswer(m->walletId, m->txid, m->rawTxHex, final, true);
          proof = co_await settledApply;
        } catch (const std::exception& e) {
          applyFailure = errorText(e);
        }
        if (applyFailure) {
          // A failed apply is logged and goes no further; the asker still gets the final status.
          heldLog().warning("Could not act on ARC's " + std::string(final->statusText()) + " for " + m->txid + ": " +
                            *applyFailure);
        }
      }
      const std::string status(final->statusText());
      DeferredPaymentNetworkFields fields;
      // Success says that the processor answered, not that it accepted: a REJECTED payment is
      // reported with success true and the reason in error.
      fields.success = true;
      fields.networkStatus = status;
      fields.source = "arc";
      fields.blockHeight = final->blockHeight;
      fields.proofStatus = heldProofStatusName(proof);
      fields.confirmed = heldVerified(proof);
      if (status == "REJECTED" || status == "INPUT_SPENT" || status == "DOUBLE_SPEND_ATTEMPTED") {
        fields.error = final->reason;
      }
      fields.competingTxids = final->competingTxids.value_or(std::vector<std::string>{});
      answer(std::move(fields));
    };
    Future<void> settled = settle(m->txid, first, whenSettled);
    co_await settled;
  } catch (const std::exception& e) {
    // Kept for after the handler, since C++ forbids co_await inside a catch block and queuing the
    // retry has to be awaited.
    failure = errorText(e);
  }
  if (!failure) co_return;
  heldLog().warning("ARC broadcast of deferred payment " + m->txid + " failed: " + *failure);
  Future<bool> queued = enqueueForRetry(m->txid, m->walletId, m->rawTxHex, m->beefHex);
  const bool willRetry = co_await queued;
  DeferredPaymentNetworkFields failed;
  failed.error = *failure;
  failed.willRetry = willRetry;
  answer(std::move(failed));
}

Future<void> ARCActor::handleCheckDeferredPayment(runtime::ActorRefPtr sender,
                                                  std::shared_ptr<const CheckDeferredPaymentStatusMessage> m) {
  // With nobody to answer, the whole check is skipped, including the updates it would have caused.
  if (!sender) co_return;
  Future<DeferredPaymentNetworkFields> checked = checkDeferredPayment(m->walletId, m->txid);
  DeferredPaymentNetworkFields result = co_await checked;
  reply(sender, std::make_shared<DeferredPaymentNetworkResult>(std::move(result)));
}

// Asks the processor, then the proof service, then looks for a conflicting spend, going on only
// while the status is unsettled. A RECEIVED payment without a proof reaches the last step; a
// settled one returns after the first.
Future<DeferredPaymentNetworkFields> ARCActor::checkDeferredPayment(std::string walletId, std::string txid) {
  Future<DeferredPaymentNetworkFields> now = checkDeferredPaymentNow(walletId, txid);
  DeferredPaymentNetworkFields result = co_await now;
  // A missing status passes too, so a verified proof can turn a failed processor query into a
  // successful MINED answer.
  if (!result.confirmed && unsettled(result.networkStatus)) {
    Future<std::optional<StoredProofCheck>> lookedUp = lookUpProof(walletId, txid, runtime::actorNow(), true);
    std::optional<StoredProofCheck> check = co_await lookedUp;
    if (check && check->verified()) {
      DeferredPaymentNetworkFields mined;
      mined.success = true;
      mined.txid = txid;
      mined.walletId = walletId;
      mined.networkStatus = "MINED";
      mined.source = "merkleProofSource";
      mined.blockHeight = check->height;
      mined.proofStatus = "verified";
      mined.confirmed = true;
      co_return mined;
    }
  }
  // Stricter than the test above: success is false when the processor gave no status, so an outage
  // alone never leads to failing the payment over its inputs.
  if (result.success && unsettled(result.networkStatus)) {
    // One copy serves both reads, so they use the same storage whatever happens to storage_ during
    // an await.
    auto storage = storage_;
    std::optional<DeferredPayment> payment;
    std::optional<BitcoinTransaction> row;
    if (storage) {
      Future<std::optional<DeferredPayment>> readPayment = storage->getDeferredPayment(walletId, txid);
      payment = co_await readPayment;
      Future<std::optional<BitcoinTransaction>> readRow = storage->getTransaction(txid, walletId);
      row = co_await readRow;
    }
    // The row supplies the raw transaction whose inputs are examined, the payment its age. One
    // that is no longer outstanding has been resolved already and is left alone.
    if (payment && row && payment->state == DeferredPaymentState::outstanding) {
      Future<std::optional<InputConflict>> resolved = resolveIfInputSpent(walletId, txid, row->rawHex, payment->createdAt);
      std::optional<InputConflict> conflict = co_await resolved;
      if (conflict) {
        DeferredPaymentNetworkFields spent;
        spent.success = true;
        spent.txid = txid;
        spent.walletId = walletId;
        spent.networkStatus = "INPUT_SPENT";
        spent.source = "dataSource";
        spent.error = conflict->reason();
        spent.competingTxids = {conflict->spentBy};
        co_return spent;
      }
    }
  }
  co_return result;
}

// Runs the ordinary status check and translates its result. Without a row or storage the stored
// status is taken as pending, so a payment unknown to this wallet can still be asked about.
Future<DeferredPaymentNetworkFields> ARCActor::checkDeferredPaymentNow(std::string walletId, std::string txid) {
  Future<std::optional<BitcoinTransaction>> readRow =
      storage_ ? storage_->getTransaction(txid, walletId) : makeReadyFuture(std::optional<BitcoinTransaction>());
  std::optional<BitcoinTransaction> row = co_await readRow;
  const TransactionStatus stored = row ? row->status : TransactionStatus::pending;
  Future<StatusCheck> checking = checkAndUpdateTransactionStatus(txid, walletId, stored, true);
  const StatusCheck check = co_await checking;
  DeferredPaymentNetworkFields result;
  result.txid = txid;
  result.walletId = walletId;
  // Success rests on a status being present, and source is set under the same condition; error is
  // copied either way.
  result.success = check.networkStatus.has_value();
  result.networkStatus = check.networkStatus;
  if (check.networkStatus) result.source = "arc";
  result.blockHeight = check.blockHeight;
  result.proofStatus = heldProofStatusName(check.proofStatus);
  result.confirmed = heldVerified(check.proofStatus);
  result.error = check.error;
  result.competingTxids = check.competingTxids;
  co_return result;
}

// No status, NOT_FOUND and the in-flight statuses all mean that the processor has said nothing
// final.
bool ARCActor::unsettled(const std::optional<std::string>& networkStatus) {
  if (!networkStatus || *networkStatus == "NOT_FOUND") return true;
  return DeferredNetworkStatus::isInFlight(*networkStatus);
}

// Without raw hex from the caller, the other overload reads it from the stored row.
Future<void> ARCActor::applyDeferredSpend(std::string txid, std::string walletId) {
  return applyDeferredSpend(std::move(txid), std::move(walletId), std::nullopt);
}

// Tells the wallet to apply the spend, using a claim per wallet and transaction to hold back
// repeats. The first call tells it straight away; one after the window does so only if storage
// still shows the spend outstanding.
Future<void> ARCActor::applyDeferredSpend(std::string txid, std::string walletId, std::optional<std::string> rawHex) {
  const DateTime now = runtime::actorNow();
  // Runs before the lookup, so an expired claim can't be found below, and keeps the map from
  // growing without end.
  std::erase_if(deferredSpendClaims_, [now](const auto& entry) { return now - entry.second >= kHeldClaimLifetime; });
  const std::pair<std::string, std::string> key{walletId, txid};
  std::optional<DateTime> earlier;
  if (auto claim = deferredSpendClaims_.find(key); claim != deferredSpendClaims_.end()) {
    // Returns without renewing the claim: with a claim at 0 seconds, a call at 30 is dropped and
    // one at 210 still measures from 0.
    if (now - claim->second < kHeldReconfirmWindow) co_return;
    earlier = claim->second;
  }
  // Claimed before the first co_await; otherwise a second call arriving during the storage read
  // would find no claim and tell the wallet twice.
  deferredSpendClaims_[key] = now;
  // Undoes the claim after a failed or needless attempt. Putting back the earlier time, instead of
  // keeping the new one, lets the next call try again at once rather than wait out another window.
  auto restore = [this, key, earlier] {
    if (earlier) {
      deferredSpendClaims_[key] = *earlier;
    } else {
      deferredSpendClaims_.erase(key);
    }
  };
  std::optional<std::string> failure;
  try {
    std::optional<std::string> raw = rawHex && !rawHex->empty() ? rawHex : std::nullopt;
    if (!raw && storage_) {
      Future<std::optional<BitcoinTransaction>> read = storage_->getTransaction(txid, walletId);
      std::optional<BitcoinTransaction> row = co_await read;
      if (row && !row->rawHex.empty()) raw = row->rawHex;
    }
    if (earlier) {
      Future<bool> outstanding = showsSpendOutstanding(walletId, txid, raw);
      if (!(co_await outstanding)) {
        restore();
        co_return;
      }
    }
    // Sent even when no raw transaction was found; the command then carries an empty string.
    tellWalletCommand(walletId,
                      std::make_shared<ApplyDeferredSpendCommand>(walletId, ApplyDeferredSpendFields{txid, raw.value_or("")}));
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    restore();
    heldLog().warning("Failed to apply the deferred spend of transaction " + txid + ": " + *failure);
  }
}

// Looks for two signs that the wallet has not applied the spend: a coin created by the payment
// that is pending or voided, or an input coin of this wallet not marked spent. Without storage the
// answer is false, so nothing is told again.
Future<bool> ARCActor::showsSpendOutstanding(std::string walletId, std::string txid, std::optional<std::string> rawHex) {
  auto storage = storage_;
  if (!storage) co_return false;
  Future<std::vector<BitcoinUtxo>> readCoins = storage->getUTXOsByTxid(walletId, txid);
  const std::vector<BitcoinUtxo> coins = co_await readCoins;
  for (const auto& coin : coins) {
    if (coin.status == UTXOStatus::pending || coin.status == UTXOStatus::voided) co_return true;
    // A reservation replaces the visible status, so a coin that was pending before it still counts
    // as pending.
    if (coin.status == UTXOStatus::reserved && coin.statusBeforeReservation == UTXOStatus::pending) co_return true;
  }
  // Without the raw transaction the inputs are unknown, and the payment's own coins have decided.
  if (!rawHex || rawHex->empty()) co_return false;
  const bsv::Transaction tx = bsv::Transaction::fromHex(*rawHex);
  for (const auto& input : tx.inputs) {
    Future<std::optional<BitcoinUtxo>> readCoin =
        storage->getUTXO(walletId, input.prevout.txidHex(), static_cast<std::int64_t>(input.prevout.index));
    std::optional<BitcoinUtxo> coin = co_await readCoin;
    // Inputs that are not this wallet's have no stored coin and prove nothing either way.
    if (coin && coin->status != UTXOStatus::spent) co_return true;
  }
  co_return false;
}

// Returns true when the wallet was told to fail the row. Rows past broadcast, such as one seen on
// the network, are left alone whatever the held payment says.
Future<bool> ARCActor::failResolvedDeferredRow(std::string walletId, BitcoinTransaction row) {
  if (row.status != TransactionStatus::broadcast && row.status != TransactionStatus::pending) co_return false;
  auto storage = storage_;
  if (!storage) co_return false;
  Future<std::optional<DeferredPayment>> read = storage->getDeferredPayment(walletId, row.txid);
  std::optional<DeferredPayment> payment = co_await read;
  if (!payment) co_return false;
  // Outstanding and cancelled payments stop here; their rows keep their status.
  if (payment->state != DeferredPaymentState::failed && payment->state != DeferredPaymentState::reclaimed) {
    co_return false;
  }
  // Used for the log line alone: the recorded reason, else the last network status, else the word
  // null.
  const std::string reason = payment->resolutionReason ? *payment->resolutionReason
                                                       : payment->lastNetworkStatus.value_or("null");
  heldLog().info(row.txid + " in wallet " + walletId + " is " + std::string(enumName(row.status)) + " but its deferred payment is " +
                 std::string(enumName(payment->state)) + " (" + reason + "); its row is failed");
  // The row changes when the wallet handles this command, so a true result doesn't mean that
  // storage has been updated yet.
  tellWalletCommand(walletId, std::make_shared<UpdateTransactionStatusCommand>(
                                  walletId, UpdateTransactionStatusFields{row.txid, TransactionStatus::failed}));
  co_return true;
}

}  // namespace qm::wallet
