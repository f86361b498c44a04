// The wallet projection's held payments: payments the wallet signed but did
// not broadcast itself, the holds on the coins they spend, and how each is
// resolved when the network shows what became of it (seen, mined, failed,
// cancelled, completed by the counterparty, or reclaimed by a transaction of
// the wallet's own that spends the inputs back).

#include <charconv>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/log/logger.h"
#include "runtime/actor_message.h"
#include "wallet/core/deferred_network_status.h"
#include "wallet/core/deferred_payment_purpose.h"
#include "wallet/storage/projections/wallet_projection.h"

namespace qm::wallet {

namespace {

// Fetched on use through a function, so no logger has to exist while static objects are being
// initialised.
Logger& deferredLog() { return Logger::get("WalletProjection"); }

// A hold outranks every ordinary reservation of its coin.
constexpr std::int64_t kHoldPriority = std::int64_t{1} << 30;
// Written as the reservation reason on each coin held for a deferred payment.
constexpr std::string_view kDeferredSpendDetail = "deferred-spend";

// An output's address in parsed form, as needed to look up its row.
struct CoinKey {
  std::string txid;
  std::int64_t vout = 0;
};

// "<txid>:<vout>", split at the last ":"; none when the txid is empty or the
// vout is no integer.
std::optional<CoinKey> parseCoinKey(std::string_view key) {
  // For example, "ab:4" gives txid "ab" and vout 4, while "ab", ":4" and "ab:" give nothing.
  // Callers skip a key that does not parse and go on with the next.
  const std::size_t colon = key.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view digits = key.substr(colon + 1);
  std::int64_t vout = 0;
  // Parsing has to consume all the digits: "ab:4x" stops at the x and is refused, and a number too
  // large for 64 bits reports an error. A minus sign is accepted, so "ab:-1" parses as vout -1.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), vout);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return CoinKey{std::string(key.substr(0, colon)), vout};
}

// The states a payment on the network moves out of into seen.
bool unresolvedOrGivenUp(DeferredPaymentState state) {
  // Failed and cancelled are included because the network can still show a payment the wallet had
  // given up on. Seen, mined, completed and reclaimed are left as they are.
  return state == DeferredPaymentState::outstanding || state == DeferredPaymentState::failed ||
         state == DeferredPaymentState::cancelled;
}

}  // namespace

// Records the payment first and then places a hold on each coin it spends. The event is taken as a
// shared pointer by value, which keeps it alive while the coroutine is suspended, so the reference
// to its txid stays valid.
Future<void> WalletProjection::handleTransactionSpendDeferred(
    std::shared_ptr<const TransactionSpendDeferredEvent> event) {
  const std::string walletId = event->walletId();
  const std::string& txid = event->txid;
  const DateTime time = event->timestamp();

  std::vector<DeferredPaymentInput> heldInputs;
  heldInputs.reserve(event->heldInputs.size());
  for (const Value& input : event->heldInputs) heldInputs.push_back(DeferredPaymentInput::fromMap(input));

  Future<std::optional<DeferredPayment>> reading = storage_->getDeferredPayment(walletId, txid);
  const std::optional<DeferredPayment> row = co_await std::move(reading);
  // A new payment starts as outstanding. If its amount does not parse, the row gets a default
  // BigInt and is stored all the same, and its creation time is the recorded time when the event
  // has one.
  if (!row) {
    DeferredPayment payment;
    payment.walletId = walletId;
    payment.txid = txid;
    payment.invoiceId = event->invoiceId;
    payment.purpose = event->purpose;
    payment.recipientAddresses = event->recipientAddresses;
    payment.amount = BigInt::tryParse(event->paymentAmount).value_or(BigInt());
    payment.fee = event->fee;
    payment.heldInputs = std::move(heldInputs);
    payment.state = DeferredPaymentState::outstanding;
    payment.createdAt = event->recordedAt.value_or(time);
    payment.updatedAt = time;
    payment.inferred = event->inferred;
    payment.deadline = event->deadline;
    Future<bool> storing = writePayment(std::move(payment));
    co_await storing;
  } else if (row->state == DeferredPaymentState::cancelled && event->reactivated) {
    // Only a cancelled payment whose event says it is reactivated goes back to outstanding. Both
    // conditions are needed, so a plain repeat of the original event cannot revive a cancelled
    // payment.
    DeferredPayment::Changes changes;
    changes.heldInputs = std::move(heldInputs);
    changes.resolvedAt = std::nullopt;
    changes.resolutionReason = std::nullopt;
    changes.deadline = event->deadline;
    Future<bool> storing =
        writePayment(row->copyWith(DeferredPaymentState::outstanding, time, changes));
    co_await storing;
  }
  // Any other row is the same hold recorded again.

  UtxoRows rows = utxoRows(walletId);
  // One set of rows serves the whole handler and is passed to each helper by reference. It has to
  // live until those helpers have been awaited, which is why each is awaited before the next step.
  bool changed = false;
  if (event->reactivated) {
    Future<bool> unvoiding = unvoidOwnOutputs(walletId, txid, time, rows);
    changed = co_await std::move(unvoiding);
  }
  for (const std::string& key : event->heldUtxoKeys()) {
    const std::optional<CoinKey> parsed = parseCoinKey(key);
    if (!parsed) continue;
    Future<std::optional<BitcoinUtxo>> finding = rows.find(parsed->txid, parsed->vout);
    const std::optional<BitcoinUtxo> coin = co_await std::move(finding);
    if (!coin) {
      // A coin that is not in the read model does not stop the others from being held.
      warnMissingUtxo(*event, parsed->txid, parsed->vout);
      continue;
    }
    // A hold would replace the spent status, so a spent coin is passed over.
    if (coin->status == UTXOStatus::spent) continue;
    const bool reserved = coin->status == UTXOStatus::reserved;
    // A reservation by this txid with no expiry is already this hold, so a repeated event writes
    // nothing. If the same txid still has an expiry on the coin, it is an ordinary reservation and
    // gets turned into a hold.
    if (reserved && coin->reservedByTxId == txid && !coin->reservationExpiresAt) continue;
    // The hold takes over an ordinary reservation, keeping the status that
    // reservation would have returned the coin to.
    const UTXOStatus before =
        reserved ? coin->statusBeforeReservation.value_or(UTXOStatus::available) : coin->status;
    // With no expiry and a priority of 1073741824, the hold does not lapse with time. A pending
    // coin under an ordinary reservation is stored with pending as its earlier status; storing
    // reserved there would leave it reserved after release.
    BitcoinUtxo held = coin->copyWith({.status = UTXOStatus::reserved,
                                       .updatedAt = time,
                                       .reservedByTxId = txid,
                                       .reservationExpiresAt = std::nullopt,
                                       .reservationPriority = kHoldPriority,
                                       .reservationReason = std::string(kDeferredSpendDetail),
                                       .statusBeforeReservation = before});
    Future<void> writing = putUtxo(walletId, std::move(held), rows);
    co_await writing;
    changed = true;
  }
  // The balances are worked out once after the loop, however many coins changed, and not at all
  // when a repeat changed none.
  if (changed) {
    Future<void> recalculating = recalculateFromRows(walletId, time, rows);
    co_await recalculating;
  }
}

// Stores the newest answer about a payment and, if it shows the payment on the network, moves it
// to seen and settles any payment it reclaims.
Future<void> WalletProjection::handleNetworkStatusChecked(
    std::shared_ptr<const TransactionNetworkStatusCheckedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  Future<std::optional<DeferredPayment>> reading = storage_->getDeferredPayment(walletId, event->txid);
  const std::optional<DeferredPayment> row = co_await std::move(reading);
  if (!row) {
    deferredLog().warning("Network status for " + event->txid + " in " + walletId +
                          ": no deferred payment row; skipped");
    co_return;
  }
  // An answer no newer than the last one says nothing new.
  if (row->lastCheckedAt && !(event->checkedAt > *row->lastCheckedAt)) co_return;

  // Decided from the row as it was read, before the write below changes its state.
  const bool becomesSeen =
      DeferredNetworkStatus::isOnNetwork(event->networkStatus) && unresolvedOrGivenUp(row->state);
  DeferredPayment::Changes changes;
  changes.lastNetworkStatus = event->networkStatus;
  changes.lastNetworkStatusSource = event->source;
  changes.lastCheckedAt = event->checkedAt;
  // Competing transactions are collected over successive checks, so an answer that names none does
  // not erase those found before.
  changes.competingTxids = DeferredPayment::mergeCompetingTxids(
      std::optional<std::vector<std::string>>(row->competingTxids), event->competingTxids);
  if (becomesSeen) changes.resolvedAt = time;
  Future<bool> storing = writePayment(
      row->copyWith(becomesSeen ? std::optional(DeferredPaymentState::seen) : std::nullopt, time, changes));
  co_await storing;
  // The row passed on is the one read before the write. That is enough, since the helper uses only
  // its txid and purpose, neither of which was changed.
  if (becomesSeen) {
    Future<void> resolving = resolveReclaimedBy(walletId, *row, time);
    co_await resolving;
  }
}

// When the event has no reason of its own, the network status is stored as the reason. Awaiting
// here also keeps the event alive for the helper, which receives it by reference.
Future<void> WalletProjection::handleDeferredFailed(std::shared_ptr<const DeferredTransactionFailedEvent> event) {
  Future<void> resolving = handleDeferredResolution(*event, event->txid, DeferredPaymentState::failed,
                                                    event->releasedInputs,
                                                    event->reason ? event->reason : event->networkStatus);
  co_await resolving;
}

// Shares its steps with a failure, differing in the final state and in having no network status to
// fall back on.
Future<void> WalletProjection::handleDeferredCancelled(
    std::shared_ptr<const DeferredTransactionCancelledEvent> event) {
  Future<void> resolving = handleDeferredResolution(*event, event->txid, DeferredPaymentState::cancelled,
                                                    event->releasedInputs, event->reason);
  co_await resolving;
}

// Closes the payment, then deals with its coins in a fixed order: holds of a reclaim go back
// first, the remaining inputs are released, and the payment's own outputs are voided last.
Future<void> WalletProjection::handleDeferredResolution(const WalletEvent& event, std::string txid,
                                                        DeferredPaymentState state,
                                                        std::vector<ReleasedDeferredInput> releasedInputs,
                                                        std::optional<std::string> reason) {
  const std::string walletId = event.walletId();
  const DateTime time = event.timestamp();
  // The typeid of a reference to a polymorphic object gives its actual type, so the warning names
  // the failed or cancelled event and not the base class.
  const std::string className = runtime::typeNameOf(typeid(event));
  Future<std::optional<DeferredPayment>> reading = storage_->getDeferredPayment(walletId, txid);
  const std::optional<DeferredPayment> row = co_await std::move(reading);
  if (!row) {
    deferredLog().warning(className + " for " + txid + " in " + walletId +
                          ": no deferred payment row; inputs still released");
  } else if (row->state == DeferredPaymentState::outstanding) {
    // A row in any other state keeps that state and its reason, so a repeated event does not
    // overwrite the first resolution. The coins below are handled either way.
    DeferredPayment::Changes changes;
    changes.resolvedAt = time;
    changes.resolutionReason = reason;
    Future<bool> storing = writePayment(row->copyWith(state, time, changes));
    co_await storing;
  }

  UtxoRows rows = utxoRows(walletId);
  bool changed = false;
  // A reclaim that ends hands its holds back to the payment it reclaimed.
  if (row) {
    if (const std::optional<std::string> reclaimed = DeferredPaymentPurpose::reclaimedTxid(row->purpose)) {
      // This has to run before the release loop. The coins it hands back carry the reclaimed
      // payment's txid from then on, so the loop's holder check passes over them; released first,
      // they would be free to spend while that payment is still outstanding.
      Future<bool> returning = returnReclaimedHolds(walletId, *reclaimed, txid, time, rows);
      changed = co_await std::move(returning);
    }
  }
  for (const ReleasedDeferredInput& input : releasedInputs) {
    const std::optional<CoinKey> parsed = parseCoinKey(input.utxoKey);
    if (!parsed) continue;
    Future<std::optional<BitcoinUtxo>> finding = rows.find(parsed->txid, parsed->vout);
    const std::optional<BitcoinUtxo> coin = co_await std::move(finding);
    // Only what is still held for this payment is released.
    if (!coin || coin->status != UTXOStatus::reserved || coin->reservedByTxId != txid) continue;
    // The status comes from the event's entry for this input, not from the one stored with the
    // hold.
    Future<void> writing = putUtxo(walletId, coin->releaseReservation(input.restoredStatus, time), rows);
    co_await writing;
    changed = true;
  }
  // The result is added to the flag and does not replace it, so coins changed earlier still lead
  // to a recalculation when no output had to be voided.
  Future<bool> voiding = voidOwnOutputs(walletId, txid, time, rows);
  if (co_await voiding) changed = true;
  if (changed) {
    Future<void> recalculating = recalculateFromRows(walletId, time, rows);
    co_await recalculating;
  }
}

// Closes an outstanding payment that the counterparty finished with a transaction of its own,
// whose id is kept in the resolution reason.
Future<void> WalletProjection::handleDeferredSpendCompleted(std::shared_ptr<const DeferredSpendCompletedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  Future<std::optional<DeferredPayment>> reading = storage_->getDeferredPayment(walletId, event->txid);
  const std::optional<DeferredPayment> row = co_await std::move(reading);
  // Unlike a failure or cancellation, a completion without a row ends here, because it has no
  // inputs to release.
  if (!row) {
    deferredLog().warning("Completion of " + event->txid + " in " + walletId +
                          ": no deferred payment row; nothing resolved");
    co_return;
  }
  // A payment that is already resolved keeps its state, which also makes a repeat of this event
  // harmless.
  if (row->state != DeferredPaymentState::outstanding) co_return;
  DeferredPayment::Changes changes;
  changes.resolvedAt = time;
  changes.resolutionReason = DeferredPayment::completedBy(event->completedTxid);
  Future<bool> storing =
      writePayment(row->copyWith(DeferredPaymentState::completed, time, changes));
  co_await storing;
  // The held coins stay as they are: the counterparty's transaction spends
  // them.
  UtxoRows rows = utxoRows(walletId);
  Future<bool> voiding = voidOwnOutputs(walletId, event->txid, time, rows);
  // Voided outputs are the only coin change here, so the balances are left alone when there were
  // none.
  if (co_await voiding) {
    Future<void> recalculating = recalculateFromRows(walletId, time, rows);
    co_await recalculating;
  }
}

// The row looked up is that of the reclaiming transaction, not of the payment being reclaimed.
// This event and the reclaim's appearance on the network can arrive in either order: if the
// reclaim is already seen or mined, it is settled here, otherwise when its network status comes
// in.
Future<void> WalletProjection::handleDeferredSpendReclaimed(std::shared_ptr<const DeferredSpendReclaimedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  Future<std::optional<DeferredPayment>> reading = storage_->getDeferredPayment(walletId, event->reclaimTxid);
  const std::optional<DeferredPayment> row = co_await std::move(reading);
  if (!row) {
    deferredLog().warning("Reclaim of " + event->txid + " in " + walletId +
                          ": no deferred payment row for its self-spend " + event->reclaimTxid);
    co_return;
  }
  // The reclaimed payment is resolved once the reclaim is on the network.
  if (row->state == DeferredPaymentState::seen || row->state == DeferredPaymentState::mined) {
    Future<void> resolving = resolveReclaimedBy(walletId, *row, time);
    co_await resolving;
  }
}

// Suppose R was made to take back the inputs of P. Once R is on the network, this marks P as
// reclaimed, naming R in the reason, fails P's transaction row and voids P's outputs. The coins
// held by R are not touched.
Future<void> WalletProjection::resolveReclaimedBy(std::string walletId, DeferredPayment row, DateTime time) {
  const std::optional<std::string> reclaimedTxid = DeferredPaymentPurpose::reclaimedTxid(row.purpose);
  // An ordinary payment names no reclaimed txid in its purpose, so callers can pass any row
  // without checking first.
  if (!reclaimedTxid) co_return;
  Future<std::optional<DeferredPayment>> reading = storage_->getDeferredPayment(walletId, *reclaimedTxid);
  const std::optional<DeferredPayment> reclaimed = co_await std::move(reading);
  if (!reclaimed) {
    deferredLog().warning("Reclaim " + row.txid + " in " + walletId + " names " + *reclaimedTxid +
                          ", which has no deferred payment row; nothing resolved");
    co_return;
  }
  // Several handlers can lead here for the same reclaim; after the first one the payment is no
  // longer outstanding and the rest do nothing.
  if (reclaimed->state != DeferredPaymentState::outstanding) co_return;
  DeferredPayment::Changes changes;
  changes.resolvedAt = time;
  changes.resolutionReason = DeferredPayment::reclaimedBy(row.txid);
  Future<bool> storing =
      writePayment(reclaimed->copyWith(DeferredPaymentState::reclaimed, time, changes));
  co_await storing;
  // The payment row and the transaction row are separate records, so both have to be told that
  // this transaction will not go through.
  Future<void> failing = failTransactionRow(walletId, *reclaimedTxid, time);
  co_await failing;
  UtxoRows rows = utxoRows(walletId);
  Future<bool> voiding = voidOwnOutputs(walletId, *reclaimedTxid, time, rows);
  if (co_await voiding) {
    Future<void> recalculating = recalculateFromRows(walletId, time, rows);
    co_await recalculating;
  }
}

// For a transaction found on the network by other means than a status check. Most of the work is
// skipped quietly when the txid has no deferred payment row, so it suits ordinary transactions
// too.
Future<void> WalletProjection::markDeferredSeen(std::string walletId, std::string txid, DateTime time) {
  Future<std::optional<DeferredPayment>> reading = storage_->getDeferredPayment(walletId, txid);
  const std::optional<DeferredPayment> row = co_await std::move(reading);
  if (!row) co_return;
  if (unresolvedOrGivenUp(row->state)) {
    DeferredPayment::Changes changes;
    changes.resolvedAt = time;
    Future<bool> storing = writePayment(row->copyWith(DeferredPaymentState::seen, time, changes));
    co_await storing;
  }
  // Runs even if the row was already seen or mined, so a reclaimed payment that is still
  // outstanding gets settled now. The row read before the write will do, since its purpose and
  // txid are unchanged.
  Future<void> resolving = resolveReclaimedBy(walletId, *row, time);
  co_await resolving;
}

// Handles a reclaim that lost one of its inputs to another transaction: the reclaim fails and the
// coins it still holds go back to the payment it was meant to replace.
Future<void> WalletProjection::failLostReclaim(std::string walletId, std::string reclaimTxid, std::string inputKey,
                                               std::string spenderTxid, DateTime time) {
  Future<std::optional<DeferredPayment>> reading = storage_->getDeferredPayment(walletId, reclaimTxid);
  const std::optional<DeferredPayment> row = co_await std::move(reading);
  if (!row) co_return;
  // A plain held payment that loses an input is left to its own events.
  const std::optional<std::string> reclaimedTxid = DeferredPaymentPurpose::reclaimedTxid(row->purpose);
  // A reclaim that is already resolved stops here as well, so losing a second input does not fail
  // it twice or log again.
  if (!reclaimedTxid || row->state != DeferredPaymentState::outstanding) co_return;

  DeferredPayment::Changes changes;
  changes.resolvedAt = time;
  changes.resolutionReason = DeferredPayment::reclaimLostRace(inputKey, spenderTxid);
  Future<bool> storing = writePayment(row->copyWith(DeferredPaymentState::failed, time, changes));
  co_await storing;
  Future<void> failing = failTransactionRow(walletId, reclaimTxid, time);
  co_await failing;

  UtxoRows rows = utxoRows(walletId);
  Future<bool> voiding = voidOwnOutputs(walletId, reclaimTxid, time, rows);
  // Both results are awaited into variables before they are combined. Awaiting them inside the
  // condition would skip the return of the holds whenever an output had been voided.
  const bool voided = co_await std::move(voiding);
  Future<bool> returning = returnReclaimedHolds(walletId, *reclaimedTxid, reclaimTxid, time, rows);
  const bool returned = co_await std::move(returning);
  if (voided || returned) {
    Future<void> recalculating = recalculateFromRows(walletId, time, rows);
    co_await recalculating;
  }
  deferredLog().warning(
      "The reclaim " + reclaimTxid + " of deferred payment " + *reclaimedTxid + " failed in " + walletId +
      ": its input " + inputKey + " was spent by " + spenderTxid +
      ". First seen wins on this network, so the self-spend can no longer be mined; no fee would have "
      "changed that");
}

// Passes the coins reserved by the reclaim to the payment it reclaimed and tells the caller
// whether any moved, leaving the recalculation to the caller. The rows are the caller's and must
// outlive this call.
Future<bool> WalletProjection::returnReclaimedHolds(std::string walletId, std::string reclaimedTxid,
                                                    std::string reclaimTxid, DateTime time, UtxoRows& rows) {
  Future<std::optional<DeferredPayment>> reading = storage_->getDeferredPayment(walletId, reclaimedTxid);
  const std::optional<DeferredPayment> reclaimed = co_await std::move(reading);
  // If the reclaimed payment is no longer outstanding, it has no use for the holds, so they stay
  // with the reclaim and the caller decides about them.
  if (!reclaimed || reclaimed->state != DeferredPaymentState::outstanding) co_return false;
  // The local shared pointer keeps this list alive for the whole loop, although the loop suspends
  // at each write and passes the same rows to be updated.
  Future<std::shared_ptr<const std::vector<BitcoinUtxo>>> listing = rows.unspent();
  const std::shared_ptr<const std::vector<BitcoinUtxo>> coins = co_await std::move(listing);
  bool changed = false;
  for (const BitcoinUtxo& coin : *coins) {
    // Both tests matter: coins held for other payments stay where they are, and an input that has
    // been spent is no longer reserved and so is not handed back.
    if (coin.status != UTXOStatus::reserved || coin.reservedByTxId != reclaimTxid) continue;
    // The rest of the hold (no expiry, its priority and reason) stays.
    Future<void> writing = putUtxo(walletId, coin.copyWith({.updatedAt = time, .reservedByTxId = reclaimedTxid}), rows);
    co_await writing;
    changed = true;
  }
  co_return changed;
}

// A confirmed transaction is not turned into a failed one, and one that has already failed is not
// written again, which keeps its update time. Without a row there is nothing to mark.
Future<void> WalletProjection::failTransactionRow(std::string walletId, std::string txid, DateTime time) {
  Future<std::optional<BitcoinTransaction>> reading = storage_->getTransaction(txid, walletId);
  const std::optional<BitcoinTransaction> row = co_await std::move(reading);
  if (!row || row->status == TransactionStatus::confirmed || row->status == TransactionStatus::failed) co_return;
  Future<void> storing =
      writeTransaction(walletId, row->copyWith({.status = TransactionStatus::failed, .updatedAt = time}));
  co_await storing;
}

}  // namespace qm::wallet
