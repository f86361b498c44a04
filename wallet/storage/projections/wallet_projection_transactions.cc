// The wallet projection's transaction handlers: a transaction the wallet
// built and recorded, one imported from outside, a confirmation with its
// proof, a status change, a confirmation taken back by a reorganisation and
// the voiding of a transaction that will never be mined. They write whole
// records and leave the merge with the stored row to the store.

#include <utility>

#include "platform/db/db_errors.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/storage_exception.h"
#include "wallet/storage/transaction_row_rules.h"

namespace qm::wallet {

namespace {

// Shares its logger name with the filter in the test fixture's `warnings()`, so changing the name
// would empty that list.
Logger& transactionsLog() { return Logger::get("WalletProjection"); }

// A failure of the store itself: a locked in-memory operation or the
// database. The handlers that transactionsLog their other failures and go on let these
// through, so the event fails and the projection actor offers it again,
// rather than being counted as applied with its row never written.
bool isStorageFailure(const std::exception& e) {
  // The casts look at the dynamic type, so classes derived from these two count as well. A
  // DatabaseError gives true and the event fails; a StateError gives false and is logged by the
  // handlers that use this test.
  return dynamic_cast<const StorageException*>(&e) != nullptr || dynamic_cast<const db::DatabaseError*>(&e) != nullptr;
}

}  // namespace

// The one way the handlers here write a transaction row, except for a reverted confirmation. With
// a position set, the position goes to the store along with the row; without one, the plain write
// is used. The bool of the positioned write is dropped, so callers cannot learn from this call
// what the store answered.
Future<void> WalletProjection::writeTransaction(std::string walletId, BitcoinTransaction transaction) {
  // Copied before the first suspension, so a change of the member while the write is pending
  // cannot touch this call.
  const std::optional<std::int64_t> position = position_;
  if (!position) {
    Future<void> writing = storage_->storeTransaction(std::move(walletId), std::move(transaction));
    co_await writing;
  } else {
    Future<bool> writing = storage_->storeTransactionAt(std::move(walletId), std::move(transaction), *position);
    co_await writing;
  }
}

// Builds a whole row from the event, fills in from the stored row what the event does not know,
// writes it, and then links the addresses. Applying the event again finds its own row and keeps
// that row's stage and creation time.
Future<void> WalletProjection::handleTransactionRecorded(std::shared_ptr<const TransactionRecordedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  std::optional<std::string> failure;
  try {
    Future<std::optional<BitcoinTransaction>> reading = storage_->getTransaction(event->txid, walletId);
    const std::optional<BitcoinTransaction> stored = co_await std::move(reading);
    // The amount arrives as text. Text that is no number throws here, before anything is written,
    // so such an event leaves no row and no links, only the warning at the end.
    const BigInt payment = BigInt::parse(event->paymentAmount);

    BitcoinTransaction record;
    record.walletId = walletId;
    record.txid = event->txid;
    record.rawHex = event->rawHex;
    // The stored row's stage stays: the network may have seen it already.
    record.status = stored ? stored->status : TransactionStatus::pending;
    record.blockHeight = stored ? stored->blockHeight : std::nullopt;
    // A stored row without a count is written as 0, the same as a new row.
    record.confirmations = stored ? stored->confirmations.value_or(0) : 0;
    record.totalInput = event->totalInputSats;
    record.totalOutput = event->totalOutputSats;
    record.fee = event->fee;
    record.receivingAddresses = event->recipientAddresses;
    // Money leaving the wallet is negative and includes the fee: a payment of 100000 with a fee of
    // 226 gives -100226.
    record.netAmount = -(payment + BigInt(event->fee));
    record.createdAt = stored ? stored->createdAt : time;
    record.updatedAt = time;
    // The stored memo takes part in the choice: with "Keep" stored and "New" in the event the row
    // ends up with "Keep", and with nothing stored it takes "New".
    record.memo = TransactionRowRules::counterpartyMarkerAfter(stored ? stored->memo : std::nullopt, event->memo);
    record.lockTime = event->txLockTime;
    record.version = event->txVersion;
    // Here the event goes first and the stored marker is only the fallback, so an event without a
    // marker does not clear a stored one.
    record.counterpartyMarker = event->counterpartyMarker ? event->counterpartyMarker
                                                          : (stored ? stored->counterpartyMarker : std::nullopt);
    // `record` is copied into the write because the linking below still needs it and moves it
    // away.
    Future<void> storing = writeTransaction(walletId, record);
    co_await storing;

    std::vector<std::string> addresses = event->recipientAddresses;
    // Change comes back to the wallet, so its address is offered for linking along with the
    // recipients. Without a change address only the recipients are offered.
    if (event->changeAddress) addresses.push_back(*event->changeAddress);
    std::optional<std::string> linkFailure;
    // The row is already written at this point. A failure to link is therefore caught on its own
    // and logged, and the event still counts as handled.
    try {
      Future<void> linking =
          createTransactionAddressJunctions(walletId, event->txid, std::move(addresses), std::move(record), {}, true);
      co_await linking;
    } catch (const std::exception& e) {
      linkFailure = errorText(e);
    }
    if (linkFailure) transactionsLog().warning("Address links for " + event->txid + " not stored: " + *linkFailure);
  } catch (const std::exception& e) {
    // A bare `throw` passes on the original exception with its type intact, so the actor sees the
    // storage error itself.
    if (isStorageFailure(e)) throw;
    failure = errorText(e);
  }
  if (failure) transactionsLog().warning("Failed to handle transaction recorded event: " + *failure);
}

// Writes ancestors, row, proof and links in that order. Only the linking is guarded: a failure in
// one of the three earlier steps leaves the handler and fails the event.
Future<void> WalletProjection::handleTransactionImported(std::shared_ptr<const TransactionImportedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  // Both parts are needed. A height without a proof, or a proof without a height, leaves the row
  // pending and without a height.
  const bool proven = !event->bumpProof.empty() && event->blockHeight.has_value();

  BitcoinTransaction record;
  record.walletId = walletId;
  record.txid = event->txid;
  record.rawHex = event->rawHex;
  record.status = proven ? TransactionStatus::confirmed : TransactionStatus::pending;
  record.blockHeight = proven ? event->blockHeight : std::nullopt;
  // Zero even for a proven import, whose settled state shows in its status and height instead.
  record.confirmations = 0;
  record.totalInput = event->totalInputSats;
  record.totalOutput = event->totalOutputSats;
  // Without the inputs' total the fee is not known.
  record.fee = event->totalInputSats > 0 ? BigInt(event->totalInputSats) - BigInt(event->totalOutputSats) : BigInt();
  record.receivingAddresses = event->walletReceivingAddresses;
  record.sendingAddresses = event->sendingAddresses;
  // For an import this is what the wallet received, as a positive amount; the recorded handler
  // writes a negative one.
  record.netAmount = event->walletReceivedSats;
  record.createdAt = time;
  record.updatedAt = time;
  record.memo = event->memo;
  record.lockTime = event->txLockTime;
  record.version = event->txVersion;
  record.counterpartyMarker = event->counterpartyMarker;

  // The ancestors go first: a package built from the row needs them.
  Future<void> keeping = storeAncestors(event->txid, event->ancestors);
  co_await keeping;
  Future<void> storing = writeTransaction(walletId, record);
  co_await storing;
  if (!event->bumpProof.empty()) {
    // The last argument is true when the event has no height. The proof is then kept waiting for
    // the confirmation, even if the header of its block is already stored.
    Future<void> proving = storeMerkleProofFromBump(event->txid, event->bumpProof, !event->blockHeight.has_value());
    co_await proving;
  }
  std::optional<std::string> linkFailure;
  try {
    Future<void> linking = createTransactionAddressJunctions(walletId, event->txid, event->walletReceivingAddresses,
                                                             std::move(record), event->ancestors, false);
    co_await linking;
  } catch (const std::exception& e) {
    linkFailure = errorText(e);
  }
  if (linkFailure) transactionsLog().warning("Address links for " + event->txid + " not stored: " + *linkFailure);
}

// Settles the held payment first, then the proof and the outputs, and the transaction row last.
// The first three work without a transaction row, so a confirmation that finds none still leaves
// its proof and heights behind.
Future<void> WalletProjection::handleTransactionConfirmed(std::shared_ptr<const TransactionConfirmedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();

  Future<std::optional<DeferredPayment>> reading = storage_->getDeferredPayment(walletId, event->txid);
  const std::optional<DeferredPayment> deferred = co_await std::move(reading);
  // A payment that is already mined is not written again, so a repeated event leaves its times as
  // they were.
  if (deferred && deferred->state != DeferredPaymentState::mined) {
    DeferredPayment::Changes changes;
    // A resolution time set earlier is kept; the event's time is used only if there was none.
    changes.resolvedAt = deferred->resolvedAt.value_or(time);
    Future<bool> storing =
        writePayment(deferred->copyWith(DeferredPaymentState::mined, time, changes));
    co_await storing;
  }
  // Not tied to the state change above: a payment found already mined still goes through this
  // step.
  if (deferred) {
    // A confirmed reclaim resolves the payment it reclaims.
    Future<void> resolving = resolveReclaimedBy(walletId, *deferred, time);
    co_await resolving;
  }
  if (event->bumpHex && !event->bumpHex->empty()) {
    Future<void> proving = storeMerkleProofFromBump(event->txid, *event->bumpHex);
    co_await proving;
  }
  Future<void> stamping = stampProvenHeightOnOutputs(event);
  co_await stamping;

  std::optional<std::string> failure;
  try {
    Future<std::optional<BitcoinTransaction>> rowReading = storage_->getTransaction(event->txid, walletId);
    const std::optional<BitcoinTransaction> row = co_await std::move(rowReading);
    // No row is created here. A confirmation without a stored row ends at this point without a
    // warning.
    if (row) {
      Future<void> storing = writeTransaction(
          walletId,
          row->copyWith({.status = TransactionStatus::confirmed, .blockHeight = event->blockHeight, .updatedAt = time}));
      co_await storing;
    }
  } catch (const std::exception& e) {
    if (isStorageFailure(e)) throw;
    failure = errorText(e);
  }
  if (failure) transactionsLog().warning("Failed to handle transaction confirmed event: " + *failure);
}

Future<void> WalletProjection::stampProvenHeightOnOutputs(std::shared_ptr<const TransactionConfirmedEvent> event) {
  // Without a height there is nothing to stamp, and the balances are left alone.
  if (!event->blockHeight) co_return;
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  const std::int64_t height = *event->blockHeight;
  std::optional<std::string> failure;
  try {
    Future<std::vector<BitcoinUtxo>> reading = storage_->getUTXOsByTxid(walletId, event->txid);
    const std::vector<BitcoinUtxo> outputs = co_await std::move(reading);
    bool changed = false;
    for (const BitcoinUtxo& coin : outputs) {
      // A coin without a height compares unequal and is stamped; one that already has this height
      // is skipped. Applying the event twice therefore writes no coin and recalculates nothing the
      // second time.
      if (coin.blockHeight == height) continue;
      Future<bool> writing = writeCoin(walletId, coin.copyWith({.blockHeight = height, .updatedAt = time}));
      co_await writing;
      changed = true;
    }
    // The outputs move from the unconfirmed to the confirmed balance.
    if (changed) {
      Future<void> recalculating = recalculateAndPersistForWallet(walletId, time);
      co_await recalculating;
    }
  } catch (const std::exception& e) {
    // Caught here so that the confirmation goes on to the transaction row; the warning names the
    // height and the txid.
    failure = errorText(e);
  }
  if (failure) {
    transactionsLog().warning("Failed to write the proven height " + std::to_string(height) + " onto the outputs of " +
                                  event->txid + ": " + *failure,
                              *failure);
  }
}

Future<void> WalletProjection::handleTransactionStatusUpdated(
    std::shared_ptr<const TransactionStatusUpdatedEvent> event) {
  const std::string walletId = event->walletId();
  std::optional<std::string> failure;
  try {
    Future<std::optional<BitcoinTransaction>> reading = storage_->getTransaction(event->txid, walletId);
    const std::optional<BitcoinTransaction> row = co_await std::move(reading);
    // A status that arrives before its row changes nothing and is not kept for later, so a row
    // written afterwards starts from its own event.
    if (row) {
      // The store refuses a move back to an earlier stage.
      Future<void> storing =
          writeTransaction(walletId, row->copyWith({.status = event->newStatus, .updatedAt = event->timestamp()}));
      co_await storing;
    }
  } catch (const std::exception& e) {
    if (isStorageFailure(e)) throw;
    failure = errorText(e);
  }
  if (failure) transactionsLog().warning("Failed to handle transaction status updated event: " + *failure);
}

// Undoes a confirmation step by step: the held payment, the row, the wallet's outputs, the
// balances and at last the proof. Each part checks for itself whether it has anything to do.
Future<void> WalletProjection::handleTransactionConfirmationReverted(
    std::shared_ptr<const TransactionConfirmationRevertedEvent> event) {
  const std::string walletId = event->walletId();
  const std::string& txid = event->txid;
  const DateTime time = event->timestamp();

  Future<std::optional<DeferredPayment>> deferredReading = storage_->getDeferredPayment(walletId, txid);
  const std::optional<DeferredPayment> deferred = co_await std::move(deferredReading);
  // Only a mined payment steps back. One in another state has nothing to undo.
  if (deferred && deferred->state == DeferredPaymentState::mined) {
    Future<bool> storing = writePayment(deferred->copyWith(DeferredPaymentState::seen, time));
    co_await storing;
  }

  Future<std::optional<BitcoinTransaction>> reading = storage_->getTransaction(txid, walletId);
  const std::optional<BitcoinTransaction> row = co_await std::move(reading);
  if (!row) {
    // A missing row does not end the handler: the outputs and the proof exist apart from it and
    // are still put back.
    transactionsLog().warning("TransactionConfirmationReverted for " + txid + ": no transaction row in " + walletId +
                              "; UTXOs and proof still updated");
  } else if (row->status == TransactionStatus::confirmed || row->blockHeight || row->confirmations.value_or(0) >= 1) {
    BitcoinTransaction reverted = *row;
    // Only a confirmed row becomes pending. A failed row with height 6 stays failed and loses just
    // the height and the confirmations.
    if (reverted.status == TransactionStatus::confirmed) reverted.status = TransactionStatus::pending;
    reverted.blockHeight = std::nullopt;
    reverted.confirmations = 0;
    reverted.updatedAt = time;
    // Goes through its own store operation because the ordinary write refuses a move back to an
    // earlier stage, so a confirmed row would stay confirmed.
    Future<void> storing = storage_->storeRevertedTransaction(walletId, std::move(reverted));
    co_await storing;
  }

  Future<std::vector<BitcoinUtxo>> listing = storage_->getUTXOsByTxid(walletId, txid);
  const std::vector<BitcoinUtxo> outputs = co_await std::move(listing);
  for (const BitcoinUtxo& coin : outputs) {
    // Written without a height and with no confirmations, the store drops
    // the stored height too.
    BitcoinUtxo reverted = coin;
    if (reverted.status == UTXOStatus::available) reverted.status = UTXOStatus::pending;
    // A reserved coin keeps its reservation, but the status it returns to on release must no
    // longer be available, or the release would undo the revert.
    if (reverted.statusBeforeReservation == UTXOStatus::available) reverted.statusBeforeReservation = UTXOStatus::pending;
    reverted.confirmations = 0;
    reverted.blockHeight = std::nullopt;
    reverted.updatedAt = time;
    Future<bool> writing = writeCoin(walletId, std::move(reverted));
    co_await writing;
  }
  // Once after the loop rather than per coin, and for any listed output, whether or not its status
  // changed.
  if (!outputs.empty()) {
    Future<void> recalculating = recalculateAndPersistForWallet(walletId, time);
    co_await recalculating;
  }

  if (event->merkleProof) {
    Future<bool> orphaning = storage_->markMerkleProofOrphaned(txid, event->blockHash, *event->merkleProof, time);
    const bool orphaned = co_await std::move(orphaning);
    // Reached when the store had no proof to mark as orphaned. If the event names the block, the
    // orphaned state is recorded against that hash; without a hash nothing is written.
    if (!orphaned && event->blockHash) {
      Future<void> recording = orphanRejectedRevertedProof(txid, *event->blockHash, *event->merkleProof, time);
      co_await recording;
    }
  }
}

Future<void> WalletProjection::handleTransactionVoided(std::shared_ptr<const TransactionVoidedEvent> event) {
  Future<void> voiding = voidTransaction(event->walletId(), event->txid, event->timestamp());
  co_await voiding;
}

// Ends in the same steps as the other void event; the two differ only in the event type.
Future<void> WalletProjection::handleRejectedTransactionVoided(
    std::shared_ptr<const RejectedTransactionVoidedEvent> event) {
  Future<void> voiding = voidTransaction(event->walletId(), event->txid, event->timestamp());
  co_await voiding;
}

// Shared by both void events: first the row, then the outputs, then the balances if an output was
// voided.
Future<void> WalletProjection::voidTransaction(std::string walletId, std::string txid, DateTime time) {
  // A confirmed row stays confirmed: its outputs are what is voided.
  Future<void> failing = failTransactionRow(walletId, txid, time);
  co_await failing;
  // One `rows` object serves both the voiding and the recalculation. It lives in this coroutine's
  // frame, so the references stay valid across the awaits.
  UtxoRows rows = utxoRows(walletId);
  Future<bool> voiding = voidOwnOutputs(walletId, txid, time, rows);
  // False means that no output was voided, as when the event is applied a second time, and the
  // wallet row is then not written again.
  if (co_await voiding) {
    Future<void> recalculating = recalculateFromRows(walletId, time, rows);
    co_await recalculating;
  }
}

}  // namespace qm::wallet
