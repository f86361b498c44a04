/*
 * Keeps the coins of a deferred payment reserved until the payment is seen, mined or failed. The
 * command half reads a WalletState and returns events without changing anything; the application
 * half writes events into a WalletStateBuilder. Both rest on two metadata maps: "deferredSpends"
 * keeps a record with a state per txid, and the hold map names the txid holding each coin.
 * Payments known only as legacy spends have no such entries, so events that infer their holds must
 * come before other events about them. Event versions run on from the state's version in list
 * order, so events have to be applied in the order returned.
 */
#include "wallet/core/deferred_payments.h"

#include <set>
#include <utility>

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_message.h"
#include "wallet/core/deferred_network_status.h"
#include "wallet/core/deferred_payments_detail.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_records.h"
#include "wallet/model/deferred_payment.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet {

using runtime::EventOptions;

namespace deferred_detail {

Logger& log() { return Logger::get("BitcoinWalletAggregate"); }

// A record without a state counts as outstanding. recordNetworkStatus relies on this: it passes an
// empty map for a payment known only by inference, and that payment must still be able to fail.
std::string stateOf(const Value& record) {
  return records::text(record, "state").value_or("outstanding");
}

// An absent or non-map value reads as an empty map, so the next putRecord replaces a malformed
// value with a proper map instead of failing on it.
ValueMap spends(const FrozenMap& metadata) {
  const Value* stored = metadata.find("deferredSpends");
  if (stored == nullptr || !stored->isMap()) return {};
  return stored->asMap();
}

// An entry that is not itself a map is reported as no record, so applySpendDeferred then writes a
// fresh one over it.
std::optional<Value> recordIn(const FrozenMap& metadata, std::string_view txid) {
  const Value* stored = metadata.find("deferredSpends");
  if (stored == nullptr || !stored->isMap()) return std::nullopt;
  const Value* record = stored->asMap().find(txid);
  if (record == nullptr || !record->isMap()) return std::nullopt;
  return *record;
}

// Rebuilds the whole map with one entry replaced and puts it back into the metadata. A record read
// before this call is a copy and does not show the change, so read again before the next write or
// the earlier one is lost.
void putRecord(WalletStateBuilder& b, const std::string& txid, Value record) {
  b.metadata = b.metadata.put("deferredSpends", Value(records::with(spends(b.metadata), txid, std::move(record))));
}

void storeHolds(WalletStateBuilder& b, ValueMap holds) {
  b.metadata = b.metadata.put("deferredHolds", Value(std::move(holds)));
}

EventOptions at(const DateTime& now, std::int64_t version) {
  return EventOptions{.timestamp = now, .version = static_cast<int>(version)};
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace deferred_detail

// By name: a directive here would reach every later file of a unity batch.
using deferred_detail::at;
using deferred_detail::joined;
using deferred_detail::log;
using deferred_detail::putRecord;
using deferred_detail::recordIn;
using deferred_detail::spends;
using deferred_detail::stateOf;
using deferred_detail::storeHolds;

// ---- reading ----

std::optional<Value> DeferredPayments::record(const WalletState& state, std::string_view txid) {
  return recordIn(state.bookMetadata(), txid);
}

// Looks only at the stored holds. Use holderOf where coins claimed by legacy spends must count as
// held too.
std::optional<std::string> DeferredPayments::explicitHolder(const WalletState& state, std::string_view utxoKey) {
  return records::holderIn(state.bookMetadata(), utxoKey);
}

// A stored hold wins over a legacy claim. The key set is tested first so that the scan over the
// spends runs only for keys known to be claimed. If two legacy spends claim the same coin, the
// earlier one in the list is the holder.
std::optional<std::string> DeferredPayments::holderOf(const WalletState& state, std::string_view utxoKey) {
  if (auto holder = explicitHolder(state, utxoKey)) return holder;
  const std::string key(utxoKey);
  if (!state.legacyDeferredHeldKeys().contains(key)) return std::nullopt;
  for (const LegacyDeferredSpend& spend : state.legacyDeferredSpends()) {
    for (const std::string& claimed : spend.utxoKeys) {
      if (claimed == key) return spend.txid;
    }
  }
  return std::nullopt;
}

const std::vector<LegacyDeferredSpend>& DeferredPayments::legacySpends(const WalletState& state) {
  return state.legacyDeferredSpends();
}

// ---- commands ----

namespace {

// A coin no longer in the wallet is still listed, with amount "0", so the inferred hold names each
// key the legacy spend claimed. holdEvent, by contrast, leaves such keys out.
Value heldInputOf(const WalletState& state, const std::string& key) {
  const BitcoinUtxo* coin = state.utxos().find(key);
  return heldInputMap(key, coin != nullptr ? coin->satoshis.toString() : "0");
}

// Reads a number stored as an integer, double or text. A double loses its fraction, so 12.9 gives
// 12. Null, text that does not parse, text too large for 64 bits and other types give 0, so an odd
// legacy fee cannot stop the hold from being built.
std::int64_t integerOf(const Value* value) {
  if (value == nullptr) return 0;
  if (value->isInt()) return value->asInt();
  if (value->isDouble()) return static_cast<std::int64_t>(value->asDouble());
  if (value->isText()) {
    if (auto parsed = BigInt::tryParse(value->asText())) return parsed->tryToInt64().value_or(0);
  }
  return 0;
}

}  // namespace

// Builds the event even when no input qualifies; heldInputs is then empty and the payment still
// gets its record. Unknown and spent coins are left out silently, coins held by another payment
// with a warning.
std::shared_ptr<const TransactionSpendDeferredEvent> DeferredPayments::holdEvent(
    const WalletState& state, const RecordOutgoingTransactionCommand& command, std::int64_t version, DateTime now,
    bool reactivated, std::optional<std::string> supersedes) {
  ValueList held;
  std::set<std::string> seen;
  for (const std::string& key : command.spentUtxoKeys) {
    // A key repeated in the command is held once; insert reports false for the second occurrence.
    if (!seen.insert(key).second) continue;
    const BitcoinUtxo* coin = state.utxos().find(key);
    if (coin == nullptr || coin->status == UTXOStatus::spent) continue;
    const std::optional<std::string> holder = holderOf(state, key);
    // A coin may already be held by this payment or by the one it supersedes. With no superseded
    // payment the comparison with the empty optional is true for each holder, so only this txid
    // passes.
    if (holder && *holder != command.txid && *holder != supersedes) {
      log().warning("Input " + key + " of " + command.txid + " is already held by deferred payment " + *holder +
                    "; not held again");
      continue;
    }
    held.push_back(heldInputMap(key, coin->satoshis.toString()));
  }
  return std::make_shared<TransactionSpendDeferredEvent>(
      command.walletId(),
      TransactionSpendDeferredFields{.txid = command.txid,
                                     .heldInputs = std::move(held),
                                     .recipientAddresses = command.recipientAddresses,
                                     .paymentAmount = command.paymentAmount.toString(),
                                     .fee = command.fee,
                                     .invoiceId = command.invoiceId,
                                     .purpose = command.purpose,
                                     .inferred = false,
                                     .reactivated = reactivated,
                                     .supersedes = std::move(supersedes),
                                     .deadline = std::nullopt,
                                     .recordedAt = now},
      at(now, version));
}

// Gives one event per legacy spend, marked inferred and with purpose "legacy". With firstVersion 8
// and three spends the versions are 8, 9 and 10, because the size is read before the new event is
// added.
DeferredPayments::HoldEvents DeferredPayments::inferredHoldEvents(const WalletState& state,
                                                                  const std::string& walletId,
                                                                  std::int64_t firstVersion) {
  HoldEvents events;
  const std::vector<LegacyDeferredSpend>& legacy = state.legacyDeferredSpends();
  if (legacy.empty()) return events;
  // Read once, so all events of the batch carry the same timestamp, while recordedAt keeps the
  // payment's own date when the legacy record has one.
  const DateTime now = runtime::actorNow();
  for (const LegacyDeferredSpend& spend : legacy) {
    ValueList held;
    for (const std::string& key : spend.utxoKeys) held.push_back(heldInputOf(state, key));
    const Value& record = spend.record;
    const Value* amount = record.isMap() ? record.get("paymentAmount") : nullptr;
    std::optional<DateTime> recordedAt;
    try {
      recordedAt = optionalTime(record, "recordedAt");
    } catch (...) {
      recordedAt = std::nullopt;  // an unreadable time: the hold is dated now
    }
    events.push_back(std::make_shared<TransactionSpendDeferredEvent>(
        walletId,
        TransactionSpendDeferredFields{
            .txid = spend.txid,
            .heldInputs = std::move(held),
            .recipientAddresses = records::texts(record, "recipientAddresses"),
            .paymentAmount = amount != nullptr && !amount->isNull() ? textOf(*amount) : "0",
            .fee = integerOf(record.isMap() ? record.get("fee") : nullptr),
            .invoiceId = std::nullopt,
            .purpose = "legacy",
            .inferred = true,
            .reactivated = false,
            .supersedes = std::nullopt,
            .deadline = std::nullopt,
            .recordedAt = recordedAt.value_or(now)},
        at(now, firstVersion + static_cast<std::int64_t>(events.size()))));
  }
  return events;
}

// Works out which coins to give back and in which status, without changing them. Pass heldKeys
// when the hold is not in the state yet, as for an inferred payment; otherwise the stored hold map
// is searched for coins held by txid.
std::vector<ReleasedDeferredInput> DeferredPayments::releasableInputs(
    const WalletState& state, std::string_view txid, const std::optional<std::vector<std::string>>& heldKeys) {
  std::vector<std::string> keys;
  if (heldKeys) {
    keys = *heldKeys;
  } else {
    for (const auto& [key, holder] : records::holds(state.bookMetadata())) {
      if (holder.asText() == txid) keys.push_back(key);
    }
  }
  std::vector<ReleasedDeferredInput> released;
  for (const std::string& key : keys) {
    const BitcoinUtxo* coin = state.utxos().find(key);
    // A spent coin must stay spent, so it is never listed for release.
    if (coin == nullptr || coin->status == UTXOStatus::spent) continue;
    // Undoes what heldCoin did: a reserved coin returns to the status saved before its
    // reservation, or to available when none was saved. A coin that is not reserved keeps its
    // present status.
    const UTXOStatus restored = coin->status == UTXOStatus::reserved
                                    ? coin->statusBeforeReservation.value_or(UTXOStatus::available)
                                    : coin->status;
    released.push_back(ReleasedDeferredInput{.utxoKey = key, .restoredStatus = restored});
  }
  return released;
}

namespace {

// The record of a payment, or the inferred holds that make one: the events to
// put first and the keys the inferred hold of `txid` holds. None when the
// payment is neither recorded nor inferred.
struct PaymentLookup {
  std::optional<Value> record;
  // Filled only when the payment itself is inferred. It then carries the holds of all legacy
  // spends, not just this one.
  DeferredPayments::Events inferred;
  // An empty list differs from none: a legacy payment that claims no coins is still found.
  std::optional<std::vector<std::string>> inferredKeys;
  bool found() const { return record.has_value() || inferredKeys.has_value(); }
};

// A stored record ends the lookup at once, so record and inferredKeys are never both set.
PaymentLookup lookUpPayment(const WalletState& state, const std::string& walletId, const std::string& txid) {
  PaymentLookup lookup;
  lookup.record = DeferredPayments::record(state, txid);
  if (lookup.record) return lookup;
  for (auto& hold : DeferredPayments::inferredHoldEvents(state, walletId, state.version() + 1)) {
    // The keys have to be read before the next line moves the event away.
    if (hold->txid == txid) lookup.inferredKeys = hold->heldUtxoKeys();
    lookup.inferred.push_back(std::move(hold));
  }
  // An unknown txid must not cause holds for other payments, so the events collected on the way
  // are dropped.
  if (!lookup.inferredKeys) lookup.inferred.clear();
  return lookup;
}

}  // namespace

// Returns nothing for a payment that is neither recorded nor inferred. Otherwise the order is
// inferred holds, status check, failure. With state version 7 and two inferred holds, the holds
// take 8 and 9, the check 10 and the failure 11.
DeferredPayments::Events DeferredPayments::recordNetworkStatus(const WalletState& state,
                                                               const RecordTransactionNetworkStatusCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot record a network status for non-existent wallet");
  PaymentLookup payment = lookUpPayment(state, command.walletId(), command.txid);
  if (!payment.found()) return {};
  Events events = std::move(payment.inferred);
  const Value record = payment.record.value_or(Value::emptyMap());
  const std::string paymentState = stateOf(record);
  // Only an outstanding payment can fail. A repeated failure report finds the state "failed" and
  // so releases nothing a second time, and a seen or mined payment is not failed by a late report.
  const bool fails = DeferredNetworkStatus::isDefinitiveFailure(command.networkStatus) && paymentState == "outstanding";
  const Value* known = record.get("competingTxids");
  const std::optional<std::vector<std::string>> merged = DeferredPayment::mergeCompetingTxids(
      known != nullptr && known->isList() ? *known : Value(), command.competingTxids);
  const std::optional<std::string> lastStatus = records::text(record, "lastNetworkStatus");
  const DateTime now = runtime::actorNow();
  // A repeated status with nothing new is not journaled, which keeps routine polling from growing
  // the journal. An inferred payment has no last status, so its first check always gets an event.
  if (command.explicit_ || fails || merged || lastStatus != command.networkStatus) {
    events.push_back(std::make_shared<TransactionNetworkStatusCheckedEvent>(
        command.walletId(),
        TransactionNetworkStatusCheckedFields{.txid = command.txid,
                                              .networkStatus = command.networkStatus,
                                              .source = command.source,
                                              .checkedAt = command.checkedAt.value_or(now),
                                              .blockHeight = command.blockHeight,
                                              .explicit_ = command.explicit_,
                                              .competingTxids = command.competingTxids},
        at(now, state.version() + 1 + static_cast<std::int64_t>(events.size()))));
  }
  if (fails) {
    // The state does not contain the inferred holds yet, as their events are only being returned
    // here, so their keys are handed over. For a recorded payment inferredKeys is empty and the
    // hold map is used.
    std::vector<ReleasedDeferredInput> released = releasableInputs(state, command.txid, payment.inferredKeys);
    // Taken now because the list is moved into the event before the log line needs its size.
    const std::size_t count = released.size();
    events.push_back(std::make_shared<DeferredTransactionFailedEvent>(
        command.walletId(),
        DeferredTransactionFailedFields{
            .txid = command.txid,
            .networkStatus = command.networkStatus,
            .reason = command.detail.value_or(command.source + " reported " + command.networkStatus),
            .releasedInputs = std::move(released)},
        at(now, state.version() + 1 + static_cast<std::int64_t>(events.size()))));
    log().warning("Deferred payment " + command.txid + " failed (" + command.networkStatus + "); released " +
                  std::to_string(count) + " input(s)");
  }
  return events;
}

// Turns all legacy spends into journaled holds in one go. A wallet that does not exist gives an
// empty result here, whereas recordNetworkStatus throws.
DeferredPayments::Events DeferredPayments::reconcile(const WalletState& state,
                                                     const ReconcileDeferredSpendsCommand& command) {
  if (!state.isCreated()) return {};
  HoldEvents holds = inferredHoldEvents(state, command.walletId(), state.version() + 1);
  if (holds.empty()) return {};
  std::vector<std::string> txids;
  for (const auto& hold : holds) txids.push_back(hold->txid);
  log().info("Wallet " + command.walletId() + ": " + std::to_string(holds.size()) +
             " deferred payment(s) recorded before holds were journaled are held now: [" + joined(txids) + "]");
  return Events(holds.begin(), holds.end());
}

// ---- application ----

namespace {

// Saves the status to restore on release. For a coin that is already reserved, the status from
// before that reservation is carried over: available, then reserved, then held still saves
// available. Saving "reserved" would leave the coin locked after its release.
BitcoinUtxo heldCoin(const BitcoinUtxo& coin, const std::string& holder, const DateTime& time) {
  const UTXOStatus before = coin.status == UTXOStatus::reserved
                                ? coin.statusBeforeReservation.value_or(UTXOStatus::available)
                                : coin.status;
  return coin.copyWith(BitcoinUtxo::Changes{.status = UTXOStatus::reserved,
                                            .updatedAt = time,
                                            .reservedByTxId = holder,
                                            .reservationExpiresAt = std::nullopt,
                                            .reservationPriority = DeferredPayments::kHoldPriority,
                                            .reservationReason = std::string(DeferredPayments::kHoldReason),
                                            .statusBeforeReservation = before});
}

}  // namespace

// A cancelled record is reopened only by a reactivating event, and a missing one is created; any
// other existing record keeps its content. The holds are taken in all of these cases.
void DeferredPayments::applySpendDeferred(WalletStateBuilder& b, const TransactionSpendDeferredEvent& e) {
  const std::vector<std::string> heldKeys = e.heldUtxoKeys();
  ValueList keyList;
  for (const auto& key : heldKeys) keyList.push_back(Value(key));
  const std::optional<Value> existing = recordIn(b.metadata, e.txid);
  if (e.reactivated && existing && stateOf(*existing) == "cancelled") {
    putRecord(b, e.txid,
              records::changed(*existing, {{"state", Value("outstanding")},
                                           {"heldUtxoKeys", Value(keyList)},
                                           {"reactivatedAt", records::isoText(e.timestamp())},
                                           {"resolvedAt", std::nullopt},
                                           {"resolutionReason", std::nullopt}}));
    // Cancelled payments can have their own outputs voided; reopening the payment makes those
    // pending again.
    unvoidOwnOutputs(b, e.txid, e.timestamp());
  } else if (!existing) {
    putRecord(b, e.txid,
              Value::map({{"txid", Value(e.txid)},
                          {"heldUtxoKeys", Value(keyList)},
                          {"state", Value("outstanding")},
                          {"invoiceId", textValue(e.invoiceId)},
                          {"purpose", textValue(e.purpose)},
                          {"inferred", Value(e.inferred)},
                          {"recordedAt", records::isoText(e.recordedAt.value_or(e.timestamp()))}}));
  } else if (const Value* stored = b.metadata.find("deferredSpends"); stored && !stored->isMap()) {
    b.metadata = b.metadata.put("deferredSpends", Value(spends(b.metadata)));
  }
  ValueMapBuilder holds(records::holds(b.metadata));
  for (const std::string& key : heldKeys) {
    const BitcoinUtxo* coin = b.utxos.find(key);
    if (coin == nullptr || coin->status == UTXOStatus::spent) continue;
    const Value* holder = holds.find(key);
    // Another payment's hold is kept unless this event supersedes it: a coin held by A moves to B
    // when B's event names A. If two inferred events claim one coin, the first applied keeps it,
    // matching the choice in holderOf.
    if (holder != nullptr && holder->asText() != e.txid && holder->asText() != e.supersedes) continue;
    holds.set(key, Value(e.txid));
    b.putUtxo(key, heldCoin(*coin, e.txid, e.timestamp()));
  }
  storeHolds(b, std::move(holds).build());
  stamp(b, e);
}

// A status for a txid without a record changes no record. The competing list is rewritten only
// when the merge returns one; otherwise the stored list stays.
void DeferredPayments::applyNetworkStatusChecked(WalletStateBuilder& b, const TransactionNetworkStatusCheckedEvent& e) {
  if (std::optional<Value> record = recordIn(b.metadata, e.txid)) {
    const Value* known = record->get("competingTxids");
    const std::optional<std::vector<std::string>> merged = DeferredPayment::mergeCompetingTxids(
        known != nullptr && known->isList() ? *known : Value(), e.competingTxids);
    std::optional<Value> competing;
    if (merged) {
      ValueList list;
      for (const auto& txid : *merged) list.push_back(Value(txid));
      competing = Value(std::move(list));
    }
    Value changed = records::changed(*record, {{"lastNetworkStatus", Value(e.networkStatus)},
                                               {"lastNetworkStatusSource", Value(e.source)},
                                               {"lastCheckedAt", records::isoText(e.checkedAt)}});
    if (competing) changed = changed.with("competingTxids", *competing);
    putRecord(b, e.txid, std::move(changed));
  }
  // Has to follow the putRecord above. markSeen reads the record afresh, and writing the earlier
  // copy after it would put the old state back.
  if (DeferredNetworkStatus::isOnNetwork(e.networkStatus)) markSeen(b, e.txid, e.timestamp());
  stamp(b, e);
}

// Failed and cancelled payments also become seen, since the network may still show a payment that
// was given up. A mined payment is not set back. The reclaim link is followed whatever the state
// was.
void DeferredPayments::markSeen(WalletStateBuilder& b, const std::string& txid, const DateTime& time) {
  std::optional<Value> record = recordIn(b.metadata, txid);
  if (!record) return;
  const std::string current = stateOf(*record);
  if (current == "outstanding" || current == "failed" || current == "cancelled") {
    putRecord(b, txid, records::changed(*record, {{"state", Value("seen")}, {"resolvedAt", records::isoText(time)}}));
  }
  if (auto payment = records::text(*record, "reclaimOf")) resolveReclaimed(b, *payment, txid, time);
}

void DeferredPayments::applyConfirmed(WalletStateBuilder& b, const std::string& txid, const DateTime& time) {
  std::optional<Value> record = recordIn(b.metadata, txid);
  if (!record) return;
  Value changed = record->with("state", Value("mined"));
  // Keeps the time of the first resolution: a payment seen at 10:00 and confirmed at 10:20 stays
  // resolved at 10:00.
  if (!records::text(*record, "resolvedAt")) changed = changed.with("resolvedAt", records::isoText(time));
  putRecord(b, txid, std::move(changed));
  if (auto payment = records::text(*record, "reclaimOf")) resolveReclaimed(b, *payment, txid, time);
}

// Only a mined payment steps back, and only to seen. resolvedAt is left alone, so a later
// confirmation keeps the original time.
void DeferredPayments::applyConfirmationReverted(WalletStateBuilder& b, const std::string& txid) {
  std::optional<Value> record = recordIn(b.metadata, txid);
  if (!record || stateOf(*record) != "mined") return;
  putRecord(b, txid, record->with("state", Value("seen")));
}

void DeferredPayments::applyInputSpent(WalletStateBuilder& b, const std::string& utxoKey,
                                       const std::string& spendingTxid, const DateTime& time) {
  // Read before the hold is removed, because the holder is needed below to tell whether a
  // different transaction took the coin.
  std::optional<std::string> holder = records::holderIn(b.metadata, utxoKey);
  if (holder) storeHolds(b, records::without(records::holds(b.metadata), utxoKey));
  markSeen(b, spendingTxid, time);
  if (holder && *holder != spendingTxid) failLostReclaim(b, *holder, utxoKey, spendingTxid, time);
}

// The listed event types return before the call, so after them nothing is carried from the
// previous state. A new event type takes the call by default; add it to the list if that is wrong
// for it.
void DeferredPayments::stateApplied(const WalletState& previous, const WalletState& next,
                                    const runtime::Event& event) {
  if (dynamic_cast<const TransactionConfirmationRevertedEvent*>(&event) != nullptr ||
      dynamic_cast<const TransactionRecordedEvent*>(&event) != nullptr ||
      dynamic_cast<const UTXOReceivedEvent*>(&event) != nullptr) {
    return;
  }
  next.carryNoLegacyDeferredSpendsFrom(previous);
}

// ---- own outputs ----

void DeferredPayments::voidOwnOutputs(WalletStateBuilder& b, const std::string& txid, const DateTime& time) {
  for (const std::string& key : coinKeysOf(b.utxos, txid)) {
    const BitcoinUtxo* coin = b.utxos.find(key);
    if (coin->status != UTXOStatus::pending) continue;
    b.putUtxo(key, coin->copyWith(BitcoinUtxo::Changes{.status = UTXOStatus::voided, .updatedAt = time}));
  }
}

// Counterpart of voidOwnOutputs. Pending is the only status voided there, so pending is the right
// one to return to.
void DeferredPayments::unvoidOwnOutputs(WalletStateBuilder& b, const std::string& txid, const DateTime& time) {
  for (const std::string& key : coinKeysOf(b.utxos, txid)) {
    const BitcoinUtxo* coin = b.utxos.find(key);
    if (coin->status != UTXOStatus::voided) continue;
    b.putUtxo(key, coin->copyWith(BitcoinUtxo::Changes{.status = UTXOStatus::pending, .updatedAt = time}));
  }
}

}  // namespace qm::wallet
