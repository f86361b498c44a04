/*
 * Builds a fixed set of wallet events and pairs each with what a caller needs to check it: an
 * equality test for its class and the keys its map form leaves out or holds as null.
 * everyWalletEvent fills the fields of each class through a local macro, which adds the shared
 * wallet id and a fresh version and hands the event to sample. There the concrete class is
 * captured in the equality test, because the list itself stores events of any class. The two key
 * lists are written by hand beside the fields, so a change to a sample's fields or to a class's
 * table has to be matched there.
 */
#pragma once

// One event of every wallet event class, with its optional fields set and
// left unset, for the tests and the benchmark of the wallet's events.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/event.h"
#include "wallet/core/wallet_events.h"

namespace qm::wallet::testing {

// The event is held through the runtime's general pointer, so the sample no longer shows its
// class; `same` carries that knowledge, and a caller can compare a sample with a rebuilt event
// without naming the class.
struct EventSample {
  // Tells apart the samples of one class, such as "deleted" and "deleted bare".
  std::string name;
  runtime::EventPtr event;
  // True when both are events of the sample's class with equal fields, ids,
  // times, versions and persistable metadata.
  std::function<bool(const runtime::Event&, const runtime::Event&)> same;
  std::vector<std::string> absentKeys;  // keys written only when set, left out here
  std::vector<std::string> nullKeys;    // keys written as null here
};

// Compares the fields through the Fields part of E, so a member added there counts as soon as the
// equality of Fields covers it. The values held outside Fields are listed one by one, and a new
// one has to be added by hand.
template <class E>
bool sameEvent(const runtime::Event& a, const runtime::Event& b) {
  // The pointer form of the cast gives null for an event of another class, where the reference
  // form would throw; a mismatch thus ends as false.
  const auto* x = dynamic_cast<const E*>(&a);
  const auto* y = dynamic_cast<const E*>(&b);
  // The null checks have to stay in front, since the later operands dereference both pointers and
  // && stops at the first false.
  return x != nullptr && y != nullptr &&
         static_cast<const typename E::Fields&>(*x) == static_cast<const typename E::Fields&>(*y) &&
         x->walletId() == y->walletId() && x->eventId() == y->eventId() && x->timestamp() == y->timestamp() &&
         x->version() == y->version() && Value(x->persistableMetadata()) == Value(y->persistableMetadata());
}

// The template argument picks the sameEvent instance stored with the event, so both speak of the
// same class.
template <class E>
EventSample sample(std::string name, std::shared_ptr<const E> event, std::vector<std::string> absent = {},
                   std::vector<std::string> nulls = {}) {
  // The values are matched to the members of EventSample by position. The two key lists have the
  // same type, so swapping them would still compile.
  return {std::move(name), std::move(event), &sameEvent<E>, std::move(absent), std::move(nulls)};
}

// Goes through fromMap, as a stored derivation would, instead of setting members. The result is
// dereferenced without a check, so the map has to stay one that fromMap accepts. Each key is a
// two-digit prefix and 64 hex digits, 66 characters in all, the length of a compressed public key.
inline Type42Derivation derivationForTest(bool withContext) {
  ValueMapBuilder map;
  map.set("anchorPublicKey", "02" + std::string(64, 'a'));
  // Without the context the key is missing from the map, not present with null.
  if (withContext) map.set("anchorContext", "0a0b");
  map.set("senderPublicKey", "03" + std::string(64, 'b'));
  map.set("invoiceNumber", "2-3241645161d8-pay 1");
  return *Type42Derivation::fromMap(std::move(map).buildValue());
}

// The last digit of n makes the txid differ while its length stays at 64: n = 3 gives 63 times "a"
// and then "3". Values of n that share a last digit, such as 1 and 11, give the same txid, and n
// must not be negative, since the sign would add a character. `proven` changes only bumpHex.
inline BeefAncestor ancestorForTest(int n, bool proven) {
  return {.txid = std::string(63, 'a') + std::to_string(n % 10),
          .rawHex = "0100000001" + std::string(300, 'c'),
          .bumpHex =
              proven ? "fe8a6a0c000c04fde80b0011774f01d26412f0d16ea3f0447be0b5ebec67b0782e321a7a01cbdf7f734e30" : ""};
}

// Every class, twice where it has optional fields. Built on the caller's
// event loop (timestamps come from its clock); each event has version n.
inline std::vector<EventSample> everyWalletEvent() {
  // Shared by all samples, so sameEvent never tells two of them apart by wallet id.
  const std::string w = "w1";
  int n = 0;
  // Counts up before it builds the options, so the first sample has version 1 and the version is
  // the sample's place in the list counted from one. This holds because the macro calls it exactly
  // once per sample; a sample inserted in the middle moves the versions of all that follow.
  auto opt = [&n](std::optional<std::string> id = std::nullopt) {
    ++n;
    return runtime::EventOptions{.eventId = std::move(id), .version = n};
  };
  // The three times differ in kind as well as value: local with microseconds (13:45:07.123456),
  // local with milliseconds only, and UTC. Date fields are thus tried with and without a zone
  // designator and with different precision. `at` lies before `later`, which the samples with an
  // old and a new time rely on to read sensibly.
  const DateTime at = DateTime::local(2024, 5, 1, 13, 45, 7, 123, 456);
  const DateTime later = DateTime::local(2024, 5, 1, 13, 47, 7, 123);
  const DateTime utcAt = DateTime::utc(2024, 5, 2, 8, 0, 0, 5);
  const std::string tx = std::string(64, 'e');
  // E appears only inside E::Fields and the result, where it can't be deduced, so the macro has to
  // name it with an explicit `template operator()`.
  auto mk = []<class E>(std::string walletId, typename E::Fields fields, runtime::EventOptions options) {
    return std::make_shared<const E>(std::move(walletId), std::move(fields), std::move(options));
  };
  std::vector<EventSample> out;
// The fields come in parentheses around the braces, because the preprocessor would otherwise split
// them at their commas; the expansion then reads as E::Fields({...}). Whatever follows goes to
// sample unchanged, first the absent keys, then the null keys, so a sample with null keys only has
// to pass an empty {} before them. __VA_OPT__ adds the joining comma only when something follows.
#define QM_SAMPLE(E, name, fields, ...) \
  out.push_back(sample<E>(name, mk.template operator()<E>(w, E::Fields fields, opt()) __VA_OPT__(, ) __VA_ARGS__))
  // The metadata nests a list that mixes a number and a text, so equality depends on nested values
  // keeping their kinds.
  QM_SAMPLE(WalletCreatedEvent, "created",
            ({.walletName = "savings",
              .rootAddress = "1Root",
              .walletType = WalletType::xpriv,
              .walletMetadata = Value::map({{"color", "blue"}, {"tags", Value::list({1, "x"})}})}));
  QM_SAMPLE(WalletCreatedEvent, "created bare", ({.walletName = "n", .rootAddress = "1R"}), {}, {"walletMetadata"});
  QM_SAMPLE(WalletConfigurationUpdatedEvent, "configured", ({.newName = "new", .newMetadata = Value::map({{"a", 1}})}));
  QM_SAMPLE(WalletConfigurationUpdatedEvent, "configured bare", ({}), {}, {"newName", "newMetadata"});
  QM_SAMPLE(WalletDeletedEvent, "deleted", ({.reason = "user"}));
  // The missing reason is listed as absent, not null: this class leaves the key out, unlike the
  // optional keys of the configuration event above.
  QM_SAMPLE(WalletDeletedEvent, "deleted bare", ({}), {"reason"});
  QM_SAMPLE(AddressGeneratedEvent, "generated",
            ({.address = "1Gen",
              .derivationIndex = 3,
              .label = "rent",
              .purpose = "change",
              .publicKeyHex = "02" + std::string(64, 'd'),
              .correlationId = "corr-1"}));
  // One class can use both conventions: correlationId is left out when unset, while the other
  // three are written as null.
  QM_SAMPLE(AddressGeneratedEvent, "generated bare", ({.address = "1Gen0", .chain = AddressChain::delegated}),
            {"correlationId"}, {"label", "purpose", "publicKeyHex"});
  QM_SAMPLE(AddressLabelUpdatedEvent, "label", ({.address = "1A", .newLabel = "b", .oldLabel = "a"}));
  QM_SAMPLE(AddressLabelUpdatedEvent, "label bare", ({.address = "1A"}), {}, {"newLabel", "oldLabel"});
  QM_SAMPLE(AddressDiscoveredEvent, "discovered change",
            ({.address = "1D", .derivationIndex = 4, .chain = AddressChain::change, .transactionCount = 2}));
  QM_SAMPLE(AddressDiscoveredEvent, "discovered delegated",
            ({.address = "1E", .derivationIndex = 5, .chain = AddressChain::delegated}));
  QM_SAMPLE(WatchAddressAddedEvent, "watch",
            ({.address = "1W", .scriptType = "p2pkh", .label = "shop", .registeredAt = at, .reconciled = true}));
  QM_SAMPLE(WatchAddressAddedEvent, "watch bare", ({.address = "1W", .scriptType = "p2pk", .registeredAt = utcAt}), {},
            {"label"});
  QM_SAMPLE(AnchorKeyIssuedEvent, "anchor", ({.anchorPublicKey = "02" + std::string(64, 'f'), .anchorContext = "0a"}));
  QM_SAMPLE(LockKeyAddedEvent, "lock key", ({.address = "1Lock"}));
  QM_SAMPLE(Type42AddressRecordedEvent, "type42 address", ({.address = "1T", .derivation = derivationForTest(true)}));
  // The derivation built without a context is what makes anchorContext an absent key of the event.
  QM_SAMPLE(Type42AddressRecordedEvent, "type42 address bare",
            ({.address = "1T", .derivation = derivationForTest(false)}), {"anchorContext"});
  QM_SAMPLE(Type42DestinationDerivedEvent, "type42 destination",
            ({.destination = Type42Destination("1Dest", derivationForTest(true), 7, std::string(64, '9'))}),
            {"payerAnchorContext"});
  // Mirrors the sample before it: the key index and tweak set there are none here, and the payer's
  // context missing there is given here. Between them each of the four optional keys is seen both
  // set and unset.
  QM_SAMPLE(Type42DestinationDerivedEvent, "type42 destination bare",
            ({.destination = Type42Destination("1Dest", derivationForTest(false), std::nullopt, std::nullopt, "0c0d")}),
            {"anchorContext", "payerKeyIndex", "tweak"});
  QM_SAMPLE(UTXOReceivedEvent, "received",
            ({.txid = tx,
              .vout = 1,
              .satoshis = 5000,
              .scriptPubKey = "76a914",
              .address = "1Pay",
              .blockHeight = 800000,
              .confirmations = 6,
              .initialStatus = UTXOStatus::available,
              .derivationIndex = 9,
              .pluginMetadata = Value::map({{"plugin", "lock"}}),
              .counterpartyMarker = "bob",
              .memo = "rent"}));
  // An output index of 0 is a real value, so vout appears in neither key list.
  QM_SAMPLE(UTXOReceivedEvent, "received bare",
            ({.txid = tx, .vout = 0, .satoshis = 1, .scriptPubKey = "76", .address = "1Pay"}),
            {"counterpartyMarker", "memo"}, {"blockHeight", "confirmations", "derivationIndex", "pluginMetadata"});
  QM_SAMPLE(UTXOMarkedAvailableEvent, "marked available", ({.txid = tx, .vout = 2}));
  QM_SAMPLE(UTXOSpentEvent, "spent", ({.txid = tx, .vout = 2, .spentInTxId = std::string(64, '1')}));
  QM_SAMPLE(UTXOConfirmationUpdatedEvent, "confirmations",
            ({.txid = tx, .vout = 2, .confirmations = 3, .blockHeight = 10}));
  QM_SAMPLE(UTXOConfirmationUpdatedEvent, "confirmations bare", ({.txid = tx, .vout = 2}), {}, {"blockHeight"});
  QM_SAMPLE(UTXOReservedEvent, "reserved",
            ({.txid = tx,
              .vout = 0,
              .reservedByTxId = "b",
              .reservationReason = "deferred-spend",
              .expiresAt = later,
              .priority = 1073741824}));
  QM_SAMPLE(UTXOReservedEvent, "reserved bare", ({.txid = tx, .vout = 0, .reservedByTxId = "b", .expiresAt = utcAt}),
            {}, {"reservationReason"});
  QM_SAMPLE(
      UTXOReleasedEvent, "released",
      ({.txid = tx, .vout = 0, .releaseReason = "expired", .wasExpired = true, .restoredStatus = UTXOStatus::pending}));
  QM_SAMPLE(UTXOReleasedEvent, "released bare", ({.txid = tx, .vout = 0}), {"restoredStatus"}, {"releaseReason"});
  QM_SAMPLE(UTXOReservationRenewedEvent, "renewed",
            ({.txid = tx, .vout = 0, .newExpiresAt = later, .oldExpiresAt = at, .renewalReason = "slow"}));
  QM_SAMPLE(UTXOReservationRenewedEvent, "renewed bare",
            ({.txid = tx, .vout = 0, .newExpiresAt = later, .oldExpiresAt = at}), {}, {"renewalReason"});
  // The two elements have different shapes, one with txid and vout apart and one with a joined
  // "txid:1" key, so the list can't be assumed to hold uniform maps.
  const ValueList identifiers{Value::map({{"txid", tx}, {"vout", 0}}), Value::map({{"key", tx + ":1"}})};
  QM_SAMPLE(UTXOReservationPlacedEvent, "placed",
            ({.utxoIdentifiers = identifiers, .reservationId = "r1", .expiresAt = later}));
  // The list is empty but still not named as an absent key.
  QM_SAMPLE(UTXOReservationReleasedEvent, "reservation released", ({.reservationId = "r1", .utxoIdentifiers = {}}));
  QM_SAMPLE(UTXOReservationExpiredEvent, "reservation expired",
            ({.reservationId = "r1", .utxoIdentifiers = identifiers}));
  QM_SAMPLE(TransactionSignedEvent, "signed", ({.txid = tx, .signedRawHex = "0100"}));
  QM_SAMPLE(TransactionBroadcastEvent, "broadcast", ({.txid = tx, .broadcastResponse = "SEEN_ON_NETWORK"}));
  QM_SAMPLE(TransactionBroadcastEvent, "broadcast bare", ({.txid = tx}), {"broadcastResponse"});
  QM_SAMPLE(TransactionImportedEvent, "imported",
            ({.txid = tx,
              .rawHex = "0100",
              .blockHeight = 800001,
              .bumpProof = "fe01",
              .totalOutputSats = 900,
              .numInputs = 1,
              .numOutputs = 2,
              .txVersion = 1,
              .txLockTime = 0,
              .walletReceivingAddresses = {"1A", "1B"},
              .walletReceivedSats = 400,
              .totalInputSats = 1000,
              .sendingAddresses = {"1S"},
              .ancestors = {ancestorForTest(1, true), ancestorForTest(2, false)},
              .counterpartyMarker = "alice",
              .memo = "gift"}));
  // Of the lists left empty here only ancestors is named as absent; the address lists are not.
  QM_SAMPLE(TransactionImportedEvent, "imported bare", ({.txid = tx, .rawHex = "0100"}),
            {"ancestors", "counterpartyMarker", "memo"}, {"blockHeight"});
  // The amounts agree with each other: 1000 in less 900 out leaves the fee of 100, and the 900 is
  // the payment of 800 plus 100 in change. Payment and change are decimal text, while the totals
  // and the fee are integers.
  QM_SAMPLE(TransactionRecordedEvent, "recorded",
            ({.txid = tx,
              .rawHex = "0100",
              .totalInputSats = 1000,
              .totalOutputSats = 900,
              .fee = 100,
              .numInputs = 1,
              .numOutputs = 2,
              .txVersion = 1,
              .txLockTime = 0,
              .spentUtxoKeys = {tx + ":0"},
              .recipientAddresses = {"1R"},
              .paymentAmount = "800",
              .changeAddress = "1C",
              .changeAmount = "100",
              .counterpartyMarker = "bob",
              .memo = "m"}));
  QM_SAMPLE(TransactionRecordedEvent, "recorded bare", ({.txid = tx, .rawHex = "0100", .paymentAmount = "0"}),
            {"counterpartyMarker", "memo"}, {"changeAddress", "changeAmount"});
  QM_SAMPLE(TransactionConfirmedEvent, "confirmed",
            ({.txid = tx, .blockHeight = 9, .blockHash = std::string(64, '0'), .bumpHex = "fe"}));
  QM_SAMPLE(TransactionConfirmedEvent, "confirmed bare", ({.txid = tx}), {"bumpHex"}, {"blockHeight", "blockHash"});
  QM_SAMPLE(TransactionStatusUpdatedEvent, "status", ({.txid = tx, .newStatus = TransactionStatus::seenOnNetwork}));
  // The proof's type is spelled out because the field may also be none, and bare braces would not
  // say whether they fill the optional or the list inside it.
  QM_SAMPLE(TransactionConfirmationRevertedEvent, "reverted",
            ({.txid = tx,
              .blockHeight = 9,
              .blockHash = "h",
              .merkleProof = std::vector<std::string>{"a", "b"},
              .reason = "reorg"}));
  QM_SAMPLE(TransactionConfirmationRevertedEvent, "reverted bare", ({.txid = tx}), {},
            {"blockHeight", "blockHash", "merkleProof"});
  // The fee rate has 30 digits, far beyond the 19 a 64-bit integer can hold, so it survives only
  // if it is never narrowed on the way.
  QM_SAMPLE(UTXOSplitInitiatedEvent, "split initiated",
            ({.utxoKeysToSplit = {tx + ":0"},
              .targetUtxoCount = 5,
              .feeRate = BigInt::parse("123456789012345678901234567890")}));
  QM_SAMPLE(UTXOSplitCompletedEvent, "split completed",
            ({.originalUtxoKey = tx + ":0",
              .originalAmount = "5000",
              .splitTxid = tx,
              .outputsCreated = 5,
              .feePaid = "20"}));
  // The totals are those of the single split above: one output split into 5, with 20 paid in fees.
  QM_SAMPLE(AllUTXOsSplitCompletedEvent, "all split",
            ({.totalUtxosSplit = 1, .totalOutputsCreated = 5, .totalFeesPaid = "20", .transactionIds = {tx}}));
  // The held inputs, 700 and 0, cover the payment of 650 and the fee of 50 exactly.
  QM_SAMPLE(TransactionSpendDeferredEvent, "deferred",
            ({.txid = tx,
              .heldInputs = {heldInputMap(tx + ":0", "700"), heldInputMap(tx + ":1", "0")},
              .recipientAddresses = {"1R"},
              .paymentAmount = "650",
              .fee = 50,
              .invoiceId = "inv-1",
              .purpose = "payment",
              .inferred = true,
              .reactivated = true,
              .supersedes = std::string(64, '2'),
              .deadline = later,
              .recordedAt = at}));
  // Both flags are false here, yet only reactivated is listed as absent; inferred is not a key
  // that false leaves out.
  QM_SAMPLE(TransactionSpendDeferredEvent, "deferred bare", ({.txid = tx}), {"reactivated", "supersedes", "deadline"},
            {"invoiceId", "purpose"});
  QM_SAMPLE(TransactionNetworkStatusCheckedEvent, "checked",
            ({.txid = tx,
              .networkStatus = "DOUBLE_SPEND_ATTEMPTED",
              .source = "peer",
              .checkedAt = at,
              .blockHeight = 7,
              .explicit_ = true,
              .competingTxids = {std::string(64, '3')}}));
  // An empty list of competing transactions counts as unset, so its key is listed as absent, while
  // the missing height is null.
  QM_SAMPLE(TransactionNetworkStatusCheckedEvent, "checked bare",
            ({.txid = tx, .networkStatus = "SEEN_ON_NETWORK", .checkedAt = at}), {"competingTxids"}, {"blockHeight"});
  QM_SAMPLE(DeferredTransactionFailedEvent, "failed",
            ({.txid = tx,
              .networkStatus = "REJECTED",
              .reason = "arc reported REJECTED",
              .releasedInputs = {{.utxoKey = tx + ":0", .restoredStatus = UTXOStatus::available},
                                 {.utxoKey = tx + ":1", .restoredStatus = UTXOStatus::pending}}}));
  QM_SAMPLE(DeferredTransactionFailedEvent, "failed bare", ({.txid = tx, .networkStatus = "REJECTED"}), {}, {"reason"});
  // The released input gives no restoredStatus, so it takes the default of its type, unlike the
  // inputs of the failed sample.
  QM_SAMPLE(
      DeferredTransactionCancelledEvent, "cancelled",
      ({.txid = tx, .reason = "user", .networkStatus = "SEEN_ON_NETWORK", .releasedInputs = {{.utxoKey = tx + ":0"}}}));
  QM_SAMPLE(DeferredTransactionCancelledEvent, "cancelled bare", ({.txid = tx}), {}, {"reason", "networkStatus"});
  QM_SAMPLE(DeferredSpendReclaimedEvent, "reclaimed",
            ({.txid = tx, .reclaimTxid = std::string(64, '4'), .reclaimedUtxoKeys = {tx + ":0"}, .reason = "late"}));
  QM_SAMPLE(DeferredSpendReclaimedEvent, "reclaimed bare", ({.txid = tx, .reclaimTxid = "r"}), {}, {"reason"});
  QM_SAMPLE(DeferredSpendCompletedEvent, "completed",
            ({.txid = tx, .completedTxid = std::string(64, '5'), .completedUtxoKeys = {tx + ":0"}}));
  QM_SAMPLE(TransactionVoidedEvent, "voided", ({.txid = tx, .spentInput = tx + ":0", .spentBy = "s"}));
  QM_SAMPLE(RejectedTransactionVoidedEvent, "rejected voided", ({.txid = tx, .networkStatus = "INVALID"}));
  QM_SAMPLE(TransactionAncestorsRecordedEvent, "ancestors",
            ({.txid = tx, .ancestors = {ancestorForTest(3, true), ancestorForTest(4, false)}}));
#undef QM_SAMPLE
  return out;
}

}  // namespace qm::wallet::testing
