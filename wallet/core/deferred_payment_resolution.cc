// The ways a held payment ends: cancel, reclaim and void, and the
// application of every event that resolves one.

#include <algorithm>
#include <set>

#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_message.h"
#include "wallet/core/deferred_network_status.h"
#include "wallet/core/deferred_payment_purpose.h"
#include "wallet/core/deferred_payments.h"
#include "wallet/core/deferred_payments_detail.h"
#include "wallet/core/olvane_error.h"
#include "wallet/core/outgoing_transactions.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_records.h"
#include "wallet/model/deferred_payment.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet {

// The shared record helpers by name: a directive here would reach every later
// file of a unity batch.
using deferred_detail::at;
using deferred_detail::joined;
using deferred_detail::log;
using deferred_detail::putRecord;
using deferred_detail::recordIn;
using deferred_detail::stateOf;
using deferred_detail::storeHolds;

namespace {

// True when at least one coin created by `txid` is still pending. Once the visitor has noted a
// hit, `!pending` makes the filter turn down the coins still to come, sparing them the txid
// comparison.
bool hasPendingCoin(const WalletState& state, std::string_view txid) {
  bool pending = false;
  const utxo_map_detail::OfTxid ofTxid(txid);
  state.utxos().forEachWhere(
      [&](const utxo_map_detail::StoredCoin& coin) {
        return !pending && coin.status() == UTXOStatus::pending && ofTxid(coin);
      },
      [&](const std::string&, const BitcoinUtxo&) { pending = true; });
  return pending;
}

}  // namespace

// ---- commands ----

DeferredPayments::Events DeferredPayments::cancel(const WalletState& state, const CancelDeferredSpendCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot cancel a deferred payment of non-existent wallet");
  const std::string& txid = command.txid;
  // A payment can hold inputs without having a record yet. In that case the hold is inferred from
  // the state and journaled ahead of the cancellation, so that replay sees the hold before its
  // end.
  std::optional<Value> record = DeferredPayments::record(state, txid);
  Events events;
  std::optional<std::vector<std::string>> heldKeys;
  if (!record) {
    // Hold events inferred for other payments are kept too and go out with this cancellation; if
    // the txid is not among them, the throw below discards the whole list.
    for (auto& hold : inferredHoldEvents(state, command.walletId(), state.version() + 1)) {
      // Read before the next line moves the event away.
      if (hold->txid == txid) heldKeys = hold->heldUtxoKeys();
      events.push_back(std::move(hold));
    }
    // An optional rather than an empty list: a hold found without keys is still a deferred
    // payment, while no hold at all is an error.
    if (!heldKeys) {
      throw OlvaneStateError("Transaction " + txid + " is not a deferred payment of wallet " + command.walletId(),
                             OlvaneErrorCode::noSuchPayment);
    }
  }
  // Lets the checks below run the same way for an inferred payment, on an empty map instead of a
  // record.
  const Value known = record.value_or(Value::emptyMap());
  const std::string paymentState = stateOf(known);
  if (paymentState != "outstanding") {
    throw StateError("Deferred payment " + txid + " is " + paymentState + ", not outstanding; nothing to cancel");
  }
  // The two records point at each other: the payment carries "reclaimTxid" and the reclaim
  // "reclaimOf". returnReclaimedHolds takes "reclaimTxid" off again when a reclaim fails, after
  // which the payment can be cancelled.
  if (auto reclaim = records::text(known, "reclaimTxid")) {
    throw StateError("Deferred payment " + txid + " is being reclaimed by " + *reclaim +
                     "; it cannot be cancelled (the reclaim resolves it once the network has the self-spend)");
  }
  if (auto payment = records::text(known, "reclaimOf")) {
    throw StateError("Transaction " + txid + " is the reclaim of deferred payment " + *payment +
                     "; a reclaim cannot be cancelled");
  }
  const std::optional<std::string> lastStatus = records::text(known, "lastNetworkStatus");
  // The refusal names the status that is on the network, whichever told it.
  std::optional<std::string> onNetwork;
  // Either source is enough to refuse. If the command brings "NOT_FOUND" but the record last saw
  // "MINED", the cancellation is refused and names "MINED"; when both are on the network, the
  // command's status is named.
  if (DeferredNetworkStatus::isOnNetwork(command.networkStatus)) {
    onNetwork = command.networkStatus;
  } else if (DeferredNetworkStatus::isOnNetwork(lastStatus)) {
    onNetwork = lastStatus;
  }
  if (onNetwork) {
    throw StateError("Deferred payment " + txid + " is known to the network (" + *onNetwork +
                     "); it cannot be cancelled");
  }
  const DateTime now = runtime::actorNow();
  // The version counts the hold events already in the list: with the state at version 10 and two
  // inferred holds, this event gets 10 + 1 + 2 = 13. `heldKeys` is empty-handed (no value) when
  // the payment has a record.
  events.push_back(std::make_shared<DeferredTransactionCancelledEvent>(
      command.walletId(),
      DeferredTransactionCancelledFields{.txid = txid,
                                         .reason = command.reason,
                                         .networkStatus = command.networkStatus,
                                         .releasedInputs = releasableInputs(state, txid, heldKeys)},
      at(now, state.version() + 1 + static_cast<std::int64_t>(events.size()))));
  return events;
}

// Builds two things in one batch: the self-spend as an ordinary outgoing transaction, and the
// event that links it to the payment. Unlike cancel, it requires a journaled record and does not
// infer one. The raw transaction is checked against the wallet's own holds and coins before any
// event is made.
DeferredPayments::Events DeferredPayments::reclaim(const WalletState& state,
                                                   const ReclaimDeferredSpendCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot reclaim a deferred payment of non-existent wallet");
  const std::string& txid = command.txid;
  const std::optional<Value> record = DeferredPayments::record(state, txid);
  if (!record) {
    throw StateError("Transaction " + txid + " is not a journaled deferred payment of wallet " + command.walletId() +
                     "; reconcile the wallet (ReconcileDeferredSpendsCommand) before reclaiming it");
  }
  const std::string paymentState = stateOf(*record);
  if (paymentState != "outstanding") {
    throw StateError("Deferred payment " + txid + " is " + paymentState + ", not outstanding; nothing to reclaim");
  }
  if (auto reclaimTxid = records::text(*record, "reclaimTxid")) {
    throw StateError("Deferred payment " + txid + " is already being reclaimed by " + *reclaimTxid);
  }
  if (command.reclaimTxid == txid) throw ArgumentError("The reclaim of " + txid + " cannot be the payment itself");

  std::vector<std::string> heldKeys;
  for (const auto& [key, holder] : records::holds(state.bookMetadata())) {
    if (holder.asText() == txid) heldKeys.push_back(key);
  }
  // Sorting gives the events and the refusal texts a fixed order that does not depend on the
  // map's.
  std::sort(heldKeys.begin(), heldKeys.end());
  // Stops here because with no inputs the later checks would complain about the inputs or the fee
  // instead of the real cause.
  if (heldKeys.empty()) {
    throw StateError("Deferred payment " + txid + " holds no inputs; there is nothing to reclaim");
  }
  // Summed from the wallet's coins, because the inputs of a raw transaction name the outputs they
  // spend but carry no amounts. A coin that is spent or unknown ends the attempt, so the sum
  // covers the complete hold.
  BigInt heldValue;
  for (const std::string& key : heldKeys) {
    const BitcoinUtxo* coin = state.utxos().find(key);
    if (coin == nullptr || coin->status == UTXOStatus::spent) {
      throw StateError("Input " + key + " of deferred payment " + txid + " is spent or unknown; it cannot be reclaimed");
    }
    heldValue = heldValue + coin->satoshis;
  }

  bsv::Transaction transaction;
  // A parse error is reported as a bad argument that names the payment, with the parser's own text
  // appended.
  try {
    transaction = bsv::Transaction::fromHex(command.rawHex);
  } catch (const std::exception& e) {
    throw ArgumentError("The reclaim transaction of " + txid + " does not parse: " + errorText(e));
  }
  // The id is computed from the parsed transaction and compared with the one claimed. The events
  // and records below use the claimed id, so a mismatch would tie the payment to a transaction
  // other than the one in `rawHex`.
  const std::string parsedId = transaction.txid();
  if (parsedId != command.reclaimTxid) {
    throw ArgumentError("The reclaim transaction is " + parsedId + ", not " + command.reclaimTxid);
  }
  std::vector<std::string> inputKeys;  // distinct, in input order
  std::set<std::string> inputSet;
  for (const bsv::TxInput& input : transaction.inputs) {
    std::string key = input.prevout.txidHex() + ":" + std::to_string(input.prevout.index);
    // The set takes a copy and reports whether the key is new; only then is the key moved into the
    // list. The list serves the refusal text, the set the lookups.
    if (inputSet.insert(key).second) inputKeys.push_back(std::move(key));
  }
  // Both lists are free of duplicates, so equal size plus every held key being present means the
  // same set. With a and b held, spending a, b and c fails on size, and spending a and c fails
  // because b is missing.
  bool exact = inputKeys.size() == heldKeys.size();
  for (const std::string& key : heldKeys) exact = exact && inputSet.contains(key);
  if (!exact) {
    throw StateError("The reclaim " + command.reclaimTxid + " spends {" + joined(inputKeys) +
                     "}, not exactly the inputs deferred payment " + txid + " holds ([" + joined(heldKeys) + "])");
  }
  BigInt outputSum;
  for (const bsv::TxOutput& output : transaction.outputs) outputSum = outputSum + BigInt(output.satoshis);
  // Strictly less, so a fee of zero is refused too: with 1000 satoshis held, paying out 1000 is
  // turned down and paying out 990 leaves a fee of 10.
  if (!(outputSum < heldValue)) {
    throw StateError("The reclaim " + command.reclaimTxid + " pays out " + outputSum.toString() + " of " +
                     heldValue.toString() + " satoshis; it leaves no fee");
  }
  const BigInt fee = heldValue - outputSum;

  // Totals and fee come from the coins and the parsed outputs, not from the command. The payment
  // amount is the full output sum, and the purpose text is what later leads from the reclaim back
  // to the payment.
  const RecordOutgoingTransactionCommand recording(
      command.walletId(),
      RecordOutgoingTransactionFields{.txid = command.reclaimTxid,
                                      .rawHex = command.rawHex,
                                      .totalInputSats = heldValue.toInt64(),
                                      .totalOutputSats = outputSum.toInt64(),
                                      .fee = fee.toInt64(),
                                      .numInputs = static_cast<std::int64_t>(transaction.inputs.size()),
                                      .numOutputs = static_cast<std::int64_t>(transaction.outputs.size()),
                                      .txVersion = static_cast<std::int64_t>(transaction.version),
                                      .txLockTime = static_cast<std::int64_t>(transaction.lockTime),
                                      .spentUtxoKeys = heldKeys,
                                      .recipientAddresses = command.recipientAddresses,
                                      .paymentAmount = outputSum,
                                      .purpose = DeferredPaymentPurpose::reclaimOf(txid)});
  Events events = OutgoingTransactions::recordOutgoing(state, recording, txid);
  // Placed after the recording events because applyReclaimed looks up the reclaim's own record and
  // can set its link only if that record is there. The version again counts the events before it.
  events.push_back(std::make_shared<DeferredSpendReclaimedEvent>(
      command.walletId(),
      DeferredSpendReclaimedFields{.txid = txid,
                                   .reclaimTxid = command.reclaimTxid,
                                   .reclaimedUtxoKeys = heldKeys,
                                   .reason = command.reason},
      at(runtime::actorNow(), state.version() + 1 + static_cast<std::int64_t>(events.size()))));
  log().info("Deferred payment " + txid + " is being reclaimed by " + command.reclaimTxid + ": " +
             std::to_string(heldKeys.size()) + " input(s), " + fee.toString() + " satoshis fee");
  return events;
}

// Returns no events, rather than an error, when there is nothing to void: the txid is a deferred
// payment, is a recorded outgoing transaction, or has no pending coin here. voidUnsettled refuses
// the first two cases with an error.
DeferredPayments::Events DeferredPayments::voidRejected(const WalletState& state,
                                                        const VoidRejectedTransactionCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot void a transaction of non-existent wallet");
  if (record(state, command.txid) || OutgoingTransactions::isRecorded(state, command.txid) ||
      !hasPendingCoin(state, command.txid)) {
    return {};
  }
  return {std::make_shared<RejectedTransactionVoidedEvent>(
      command.walletId(),
      RejectedTransactionVoidedFields{.txid = command.txid, .networkStatus = command.networkStatus},
      at(runtime::actorNow(), state.version() + 1))};
}

DeferredPayments::Events DeferredPayments::voidUnsettled(const WalletState& state,
                                                         const VoidUnsettledTransactionCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot void a transaction of non-existent wallet");
  if (record(state, command.txid)) {
    throw StateError("Transaction " + command.txid +
                     " is a deferred payment of this wallet; it fails through its network status (INPUT_SPENT), "
                     "not by voiding");
  }
  if (OutgoingTransactions::isRecorded(state, command.txid)) {
    throw StateError("Transaction " + command.txid +
                     " was built by this wallet; only a transaction handed to it can be voided");
  }
  // The map noteVoided keeps, from txid to reason; a missing or differently typed entry counts as
  // not known.
  const Value* voided = state.bookMetadata().find("voidedTransactions");
  const bool known = voided != nullptr && voided->isMap() && voided->asMap().contains(command.txid);
  // Both conditions are needed to stay silent. A first void is journaled even when no coin is
  // pending, and a transaction voided before is voided again if one of its coins is pending once
  // more.
  if (known && !hasPendingCoin(state, command.txid)) return {};
  return {std::make_shared<TransactionVoidedEvent>(
      command.walletId(),
      TransactionVoidedFields{.txid = command.txid, .spentInput = command.spentInput, .spentBy = command.spentBy},
      at(runtime::actorNow(), state.version() + 1))};
}

// ---- application ----

void DeferredPayments::applyResolution(WalletStateBuilder& b, const std::string& txid, const char* newState,
                                       const std::optional<std::string>& reason,
                                       const std::vector<ReleasedDeferredInput>& released, const DateTime& time) {
  // The record is read once, before it is rewritten, and that copy is used further down for
  // "reclaimOf". Only an outstanding record changes, so a second resolution does not overwrite the
  // first one's state, time or reason; outputs and inputs are still processed below.
  const std::optional<Value> record = recordIn(b.metadata, txid);
  if (record && stateOf(*record) == "outstanding") {
    putRecord(b, txid, records::changed(*record, {{"state", Value(newState)},
                                                  {"resolvedAt", records::isoText(time)},
                                                  {"resolutionReason", textValue(reason)}}));
  }
  voidOwnOutputs(b, txid, time);
  // Must run before the holds are read below: it stores a new hold map, and writing back an older
  // copy would undo it. If reclaim R of payment P fails, input k passes from R to P here; the loop
  // then finds P as holder and leaves k reserved. If P is no longer outstanding nothing is passed
  // on, and the loop can release k.
  if (record) {
    if (auto payment = records::text(*record, "reclaimOf")) returnReclaimedHolds(b, *payment, txid, time);
  }
  ValueMap holds = records::holds(b.metadata);
  bool holdsChanged = false;
  // The hold entry and the coin's reservation are checked separately, each against this txid. An
  // input that meanwhile belongs to another transaction is therefore left alone, even though the
  // event lists it. A released coin gets the status recorded in the event.
  for (const ReleasedDeferredInput& input : released) {
    const Value* holder = holds.find(input.utxoKey);
    if (holder != nullptr && holder->asText() == txid) {
      holds = records::without(holds, input.utxoKey);
      holdsChanged = true;
    }
    const BitcoinUtxo* coin = b.utxos.find(input.utxoKey);
    if (coin != nullptr && coin->status == UTXOStatus::reserved && coin->reservedByTxId == txid) {
      b.putUtxo(input.utxoKey, coin->releaseReservation(input.restoredStatus, time));
    }
  }
  if (holdsChanged) storeHolds(b, std::move(holds));
}

// Without a reason in the event, the network status that caused the failure is recorded as the
// reason.
void DeferredPayments::applyFailed(WalletStateBuilder& b, const DeferredTransactionFailedEvent& e) {
  applyResolution(b, e.txid, "failed", e.reason.value_or(e.networkStatus), e.releasedInputs, e.timestamp());
  stamp(b, e);
}

void DeferredPayments::applyCancelled(WalletStateBuilder& b, const DeferredTransactionCancelledEvent& e) {
  applyResolution(b, e.txid, "cancelled", e.reason, e.releasedInputs, e.timestamp());
  stamp(b, e);
}

// Links the two records in both directions where they exist. A link already present is kept, so
// applying the event again does not redirect it.
void DeferredPayments::applyReclaimed(WalletStateBuilder& b, const DeferredSpendReclaimedEvent& e) {
  if (std::optional<Value> payment = recordIn(b.metadata, e.txid)) {
    if (!records::text(*payment, "reclaimTxid")) putRecord(b, e.txid, payment->with("reclaimTxid", Value(e.reclaimTxid)));
  }
  if (std::optional<Value> reclaim = recordIn(b.metadata, e.reclaimTxid)) {
    if (!records::text(*reclaim, "reclaimOf")) putRecord(b, e.reclaimTxid, reclaim->with("reclaimOf", Value(e.txid)));
    const std::string reclaimState = stateOf(*reclaim);
    // The network may have reported the reclaim before this link was made. The payment is then
    // resolved right away, since the reclaim's state has already reached the point that settles
    // it.
    if (reclaimState == "seen" || reclaimState == "mined") resolveReclaimed(b, e.txid, e.reclaimTxid, e.timestamp());
  }
  stamp(b, e);
}

// Ends the payment in favour of another transaction, `completedTxid`. In contrast to
// applyResolution, the payment's outputs are voided only if its record was outstanding, and no
// input is released here.
void DeferredPayments::applyCompleted(WalletStateBuilder& b, const DeferredSpendCompletedEvent& e) {
  const std::optional<Value> record = recordIn(b.metadata, e.txid);
  if (record && stateOf(*record) == "outstanding") {
    putRecord(b, e.txid,
              records::changed(*record, {{"state", Value("completed")},
                                         {"resolvedAt", records::isoText(e.timestamp())},
                                         {"resolutionReason", Value(DeferredPayment::completedBy(e.completedTxid))}}));
    voidOwnOutputs(b, e.txid, e.timestamp());
  }
  stamp(b, e);
}

namespace {

// Remembers why a transaction was voided, under its txid. It starts from an empty map when the
// entry is missing or is not a map; voidUnsettled reads the result to recognise a repeated
// command.
void noteVoided(WalletStateBuilder& b, const std::string& txid, const std::string& reason) {
  const Value* stored = b.metadata.find("voidedTransactions");
  const ValueMap voided = stored != nullptr && stored->isMap() ? stored->asMap() : ValueMap();
  b.metadata = b.metadata.put("voidedTransactions", Value(records::with(voided, txid, Value(reason))));
}

}  // namespace

void DeferredPayments::applyRejectedVoided(WalletStateBuilder& b, const RejectedTransactionVoidedEvent& e) {
  voidOwnOutputs(b, e.txid, e.timestamp());
  noteVoided(b, e.txid, e.reason());
  stamp(b, e);
}

void DeferredPayments::applyVoided(WalletStateBuilder& b, const TransactionVoidedEvent& e) {
  voidOwnOutputs(b, e.txid, e.timestamp());
  noteVoided(b, e.txid, e.reason());
  stamp(b, e);
}

// Does nothing unless the payment is outstanding, so a repeated call changes nothing: the first
// one leaves the state at "reclaimed". The payment's own outputs are voided because the reclaim
// spends the inputs they depended on.
void DeferredPayments::resolveReclaimed(WalletStateBuilder& b, const std::string& payment, const std::string& reclaim,
                                        const DateTime& time) {
  const std::optional<Value> record = recordIn(b.metadata, payment);
  if (!record || stateOf(*record) != "outstanding") return;
  putRecord(b, payment,
            records::changed(*record, {{"state", Value("reclaimed")},
                                       {"resolvedAt", records::isoText(time)},
                                       {"resolutionReason", Value(DeferredPayment::reclaimedBy(reclaim))}}));
  voidOwnOutputs(b, payment, time);
}

// Handles an input of `holder` being spent by another transaction, but only when `holder` is an
// outstanding reclaim; for any other holder it returns without a change.
void DeferredPayments::failLostReclaim(WalletStateBuilder& b, const std::string& holder, const std::string& utxoKey,
                                       const std::string& spender, const DateTime& time) {
  const std::optional<Value> record = recordIn(b.metadata, holder);
  if (!record || stateOf(*record) != "outstanding") return;
  const std::optional<std::string> payment = records::text(*record, "reclaimOf");
  if (!payment) return;
  putRecord(b, holder,
            records::changed(*record, {{"state", Value("failed")},
                                       {"resolvedAt", records::isoText(time)},
                                       {"resolutionReason", Value(DeferredPayment::reclaimLostRace(utxoKey, spender))}}));
  voidOwnOutputs(b, holder, time);
  // Gives the remaining inputs back to the original payment, which is outstanding again without a
  // reclaim, instead of freeing them for other spending.
  returnReclaimedHolds(b, *payment, holder, time);
  log().warning("The reclaim " + holder + " of deferred payment " + *payment + " failed: its input " + utxoKey +
                " was spent by " + spender +
                ". First seen wins on this network, so the self-spend can no longer be mined; no fee would have "
                "changed that");
}

void DeferredPayments::returnReclaimedHolds(WalletStateBuilder& b, const std::string& payment,
                                            const std::string& reclaim, const DateTime& time) {
  const std::optional<Value> record = recordIn(b.metadata, payment);
  // If the payment has already ended, nothing is moved and the holds stay in the reclaim's name
  // for the caller to deal with.
  if (!record || stateOf(*record) != "outstanding") return;
  // Removed only if it names this reclaim, so a link to a different one survives. While it is set,
  // both cancel and reclaim refuse the payment.
  if (records::text(*record, "reclaimTxid") == reclaim) putRecord(b, payment, record->without("reclaimTxid"));
  ValueMapBuilder holds;
  // Rebuilds the whole map: foreign holds are copied, the reclaim's usable inputs go to the
  // payment, and its spent or unknown ones drop out. With a and b held by reclaim R, c held by Q,
  // and a spent, the result is b held by payment P and c still by Q.
  for (const auto& [key, holder] : records::holds(b.metadata)) {
    if (holder.asText() != reclaim) {
      holds.set(key, holder);
      continue;
    }
    const BitcoinUtxo* coin = b.utxos.find(key);
    if (coin == nullptr || coin->status == UTXOStatus::spent) continue;
    holds.set(key, Value(payment));
    // The coin has to change owner together with the hold: applyResolution releases a coin only if
    // `reservedByTxId` matches, so a later cancellation of the payment would otherwise leave it
    // reserved. The status is not among the changes.
    b.putUtxo(key, coin->copyWith(BitcoinUtxo::Changes{.updatedAt = time, .reservedByTxId = payment}));
  }
  storeHolds(b, std::move(holds).build());
}

}  // namespace qm::wallet
