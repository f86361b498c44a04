/*
 * Turns commands about a wallet's outgoing and imported transactions into events, and applies such
 * events to the wallet state. The command side only reads the state: it throws when it refuses,
 * and returns an empty list when there is nothing to journal. The apply side changes a builder,
 * which keeps transaction records by transaction id and coins by "txid:vout". A recorded payment
 * first has its inputs held; they are spent, and its own outputs made available, once it is on the
 * network or confirmed. A reverted confirmation takes records and unspent coins back.
 */
#include "wallet/core/outgoing_transactions.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/crypto/hash.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "runtime/actor_message.h"
#include "wallet/core/book_support.h"
#include "wallet/core/deferred_payments.h"
#include "wallet/core/utxo_ledger.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_records.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/output_ownership.h"
#include "wallet/model/plugin_registry.h"
#include "wallet/model/script_type_registry.h"
#include "wallet/model/text_helpers.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet {

using runtime::EventOptions;
using Events = OutgoingTransactions::Events;

namespace {

// Names of the collections in the wallet's metadata. The first two map a transaction id to its
// record, the third to the number of its ancestors.
constexpr const char* kOutgoing = "outgoingTransactions";
constexpr const char* kImported = "importedTransactions";
constexpr const char* kAncestors = "settledAncestors";

// The versions of one call's events: state version + 1 + position.
struct Stamper {
  // Held by reference, so a stamper must not outlive the state it was made from.
  const WalletState& state;
  // Read once, so the events stamped in one call share the same time.
  DateTime now = runtime::actorNow();
  // Has to be called with the list as it is before the new event is added. With the state at
  // version 7 and two events in the list, the next one gets 7 + 1 + 2 = 10.
  EventOptions next(const Events& events) const {
    return EventOptions{.timestamp = now,
                        .version = static_cast<int>(state.version() + 1 + static_cast<std::int64_t>(events.size()))};
  }
};

// Looks at the outgoing record only, so a transaction that was merely imported gives an empty list
// and the callers' loops do nothing.
std::vector<std::string> spentKeysOf(const WalletState& state, std::string_view txid) {
  std::optional<Value> record = OutgoingTransactions::outgoingRecord(state, txid);
  return record ? records::texts(*record, "spentUtxoKeys") : std::vector<std::string>();
}

// The set only detects duplicates; the vector keeps the order of first appearance, which becomes
// the order of the events made from it.
void addOnce(std::vector<std::string>& keys, std::set<std::string>& seen, std::string key) {
  if (seen.insert(key).second) keys.push_back(std::move(key));
}

// One UTXOMarkedAvailableEvent per coin of the transaction that is pending,
// voided, or reserved after being pending.
void promoteOwnOutputs(const WalletState& state, const std::string& walletId, std::string_view txid, Events& events,
                       const Stamper& stamper) {
  state.utxos().forEachWhere(utxo_map_detail::OfTxid(txid), [&](const std::string&, const BitcoinUtxo& coin) {
    // A coin that is available, spent, or reserved after being available is passed over, so a
    // transaction whose outputs were released before adds nothing here.
    const bool releasable = coin.status == UTXOStatus::pending || coin.status == UTXOStatus::voided ||
                            (coin.status == UTXOStatus::reserved &&
                             coin.statusBeforeReservation == UTXOStatus::pending);
    if (!releasable) return;
    // Numbered by the length of the list, so these events follow on from spends the caller has
    // already put there.
    events.push_back(std::make_shared<UTXOMarkedAvailableEvent>(
        walletId, UTXOMarkedAvailableFields{.txid = coin.txid, .vout = coin.vout}, stamper.next(events)));
  });
}

// The owning address of one output (and its coin metadata), or none.
struct Owner {
  std::string address;
  // Set for hodlocker and plugin outputs only; the other script types leave it empty.
  std::optional<Value> metadata;
};

// Chooses by the lower-case type name how to read an address from the script, and returns it only
// when the wallet holds that address. An unknown type gives none. Failures in the P2PKH and P2PK
// branches are logged and count as not owned, so the scan goes on with the next output; an
// exception from another branch reaches the caller and ends its scan.
std::optional<Owner> ownerOf(const WalletState& state, const bsv::Script& script, const std::string& scriptHex,
                             const std::string& type, bsv::Network network, const ScriptTypeRegistry& registry) {
  const auto own = [&state](const std::string& address) { return state.addresses().containsKey(address); };
  if (type == "p2pkh") {
    try {
      const std::optional<bsv::Address> address = bsv::addressOfScript(script, network);
      // Thrown only to reach the catch below, so that a script without an address is logged like
      // one that cannot be read.
      if (!address) throw FormatError("not a P2PKH script");
      const std::string text = address->toString();
      if (own(text)) return Owner{text, std::nullopt};
    } catch (const std::exception& e) {
      aggregateLog().warning("Failed to extract P2PKH address from output: " + errorText(e));
    }
    return std::nullopt;
  }
  if (type == "p2pk") {
    try {
      const std::optional<Value> metadata = registry.extractScriptMetadata(script);
      const Value* key = metadata ? metadata->get("pubKey") : nullptr;
      // The key may stand under either of two names; the second is tried when the first is absent
      // or null.
      if (key == nullptr || key->isNull()) key = metadata ? metadata->get("publicKey") : nullptr;
      if (key == nullptr || !key->isText()) throw FormatError("the script names no public key");
      const bsv::PublicKey publicKey = bsv::PublicKey::fromHex(key->asText());
      // An address is a hash of the key's serialized bytes, so the two forms of one key have
      // different addresses. 66 hex digits are the 33 bytes of a compressed key; an uncompressed
      // one has 65 bytes, or 130 digits.
      const std::string text =
          bsv::Address::fromPublicKey(publicKey, network, key->asText().size() == 66).toString();
      if (own(text)) return Owner{text, std::nullopt};
    } catch (const std::exception& e) {
      aggregateLog().warning("Failed to extract P2PK address from output: " + errorText(e));
    }
    return std::nullopt;
  }
  if (type == "p2ms") {
    const std::optional<BareMultisigScript> multisig = BareMultisigScript::parse(script);
    if (!multisig) return std::nullopt;
    // The ownership test itself is handed over, because a bare multisig script lists several keys
    // and has no single address to look up.
    if (std::optional<std::string> address = multisig->spendableAloneBy(own, network)) {
      return Owner{*address, std::nullopt};
    }
    return std::nullopt;
  }
  if (type == "hodlocker") {
    const std::optional<HodlockerLock> lock = HodlockerLock::parseHex(scriptHex);
    if (!lock) return std::nullopt;
    const std::string address = lock->ownerAddress(network);
    if (own(address)) return Owner{address, lock->metadata(network)};
    return std::nullopt;
  }
  // The text before the first colon names the plugin: "abc:def" asks plugin "abc". The caller has
  // lower-cased the type, so the name passed on is in lower case too.
  const std::size_t colon = type.find(':');
  if (colon != std::string::npos) {
    const std::optional<Value> metadata = PluginRegistry::instance().extractMetadata(type.substr(0, colon), script);
    const Value* address = metadata ? metadata->get("ownerAddress") : nullptr;
    if (address == nullptr || address->isNull()) return std::nullopt;
    const std::string text = textOf(*address);
    // The plugin's whole metadata goes along with the address, and so ends up on the coin.
    if (own(text)) return Owner{text, metadata};
  }
  return std::nullopt;
}

// One pending coin per own output not yet known; a transaction that cannot
// be scanned is logged and keeps what was found before the failure.
void addWalletOutputs(const WalletState& state, const RecordOutgoingTransactionCommand& command, Events& events,
                      const Stamper& stamper) {
  // A transaction that cannot be parsed gives no coins but does not fail the command. The caller
  // runs this scan last, so the events that record the payment and hold its inputs are already in
  // the list.
  try {
    const bsv::Transaction transaction = bsv::Transaction::fromHex(command.rawHex);
    const bsv::Network network = networkOf(state);
    const ScriptTypeRegistry& registry = ScriptTypeRegistry::of(network);
    const std::string& hodlockerPrefix = HodlockerTemplate::prefixHex();
    for (std::size_t i = 0; i < transaction.outputs.size(); ++i) {
      const bsv::TxOutput& output = transaction.outputs[i];
      // An output without value is no coin to spend, so it is skipped before its script is looked
      // at.
      if (output.satoshis < 1) continue;
      const std::string scriptHex = lowerCase(output.lockingScript.toHex());
      std::string type;
      // The prefix test is case-sensitive, hence the lower-case hex above. It comes before the
      // registry, so a hodlocker script gets this type whatever the registry would call it.
      if (scriptHex.starts_with(hodlockerPrefix)) {
        type = "hodlocker";
      } else {
        // A script the registry does not know becomes "unknown", for which ownerOf finds no owner.
        type = lowerCase(registry.identifyScriptType(output.lockingScript).value_or("unknown"));
      }
      // Both spellings are accepted. A data output is skipped here even when it carries satoshis.
      if (type == "opreturn" || type == "op_return") continue;
      std::optional<Owner> owner = ownerOf(state, output.lockingScript, scriptHex, type, network, registry);
      if (!owner) continue;
      const std::int64_t vout = static_cast<std::int64_t>(i);
      // The key has the form in which the state holds its coins: output 0 of transaction "ab" is
      // "ab:0". A coin the wallet already knows keeps its present status and gets no second event.
      if (state.utxos().containsKey(command.txid + ":" + std::to_string(vout))) continue;
      // The coin starts as pending with no confirmations. promoteOwnOutputs makes it available
      // later, when the transaction is applied as being on the network or is confirmed.
      events.push_back(std::make_shared<UTXOReceivedEvent>(
          command.walletId(),
          UTXOReceivedFields{.txid = command.txid,
                             .vout = vout,
                             .satoshis = static_cast<std::int64_t>(output.satoshis),
                             .scriptPubKey = scriptHex,
                             .address = owner->address,
                             .confirmations = 0,
                             .initialStatus = UTXOStatus::pending,
                             .pluginMetadata = std::move(owner->metadata)},
          stamper.next(events)));
    }
  } catch (const std::exception& e) {
    aggregateLog().warning("Could not scan the outputs of " + command.txid + ": " + errorText(e), errorText(e));
  }
}

// Answers a repeated record command by the state of the deferred payment. Without a deferred
// record the missing hold is made; a cancelled payment is held again if its inputs allow it; a
// failed one is refused. Any other state gives no event, so sending the command twice changes
// nothing. A record without a state text counts as outstanding.
Events spendsStillOwed(const WalletState& state, const RecordOutgoingTransactionCommand& command,
                       const Stamper& stamper) {
  Events events;
  const std::string& txid = command.txid;
  const std::optional<Value> record = DeferredPayments::record(state, txid);
  if (!record) {
    // The list is still empty here, so the hold takes the version right after the state's.
    events.push_back(DeferredPayments::holdEvent(state, command, state.version() + 1, stamper.now));
  } else {
    const std::string paymentState = records::text(*record, "state").value_or("outstanding");
    if (paymentState == "cancelled") {
      // All inputs are checked before the event is made, so one input that is taken refuses the
      // whole re-activation and leaves nothing half held.
      for (const std::string& key : command.spentUtxoKeys) {
        const std::optional<std::string> holder = DeferredPayments::holderOf(state, key);
        const std::string prefix =
            "Deferred payment " + txid + " was cancelled and cannot be re-activated: its input " + key + " is ";
        // A hold by this same transaction is no obstacle.
        if (holder && *holder != txid) throw StateError(prefix + "held by deferred payment " + *holder);
        const BitcoinUtxo* coin = state.utxos().find(key);
        // Only a coin known to be spent stops the payment; an input the wallet has no coin for
        // passes.
        if (coin != nullptr && coin->status == UTXOStatus::spent) throw StateError(prefix + "spent");
      }
      events.push_back(DeferredPayments::holdEvent(state, command, state.version() + 1, stamper.now, true));
    } else if (paymentState == "failed") {
      // The text names the last network status when the record has one, and otherwise says
      // "rejected by the network".
      throw StateError("Deferred payment " + txid + " failed (" +
                       records::text(*record, "lastNetworkStatus").value_or("rejected by the network") +
                       "); the same transaction is not recorded as a payment again");
    }
  }
  // Also reached with an empty list, in which case the log reads 0 spends.
  aggregateLog().info("Outgoing transaction " + txid + " is already recorded; " + std::to_string(events.size()) +
             " spend(s) still applied, nothing else journaled");
  return events;
}

Value textList(const std::vector<std::string>& items) {
  ValueList list;
  list.reserve(items.size());
  for (const auto& item : items) list.push_back(Value(item));
  return Value(std::move(list));
}

// put returns a new map, so its result has to be assigned back for the change to take effect.
void storeCollection(WalletStateBuilder& b, const char* key, ValueMap collection) {
  b.metadata = b.metadata.put(key, Value(std::move(collection)));
}

// The builder's imported collection, held apart from the metadata from its
// first change on (the metadata's entry keeps its place, holding null): a
// record is then added or changed by copying a path of the collection, not
// every record of it, whichever state still holds the collection before.
ImportedRecords& importedApart(WalletStateBuilder& b) {
  if (importedTransactionsApart(b) == nullptr) {
    // The collection must be read before its metadata entry is set to null on the next line; the
    // other way round its records would be lost.
    b.importedTransactions = ImportedRecords::of(records::collection(b.metadata, kImported));
    b.metadata = b.metadata.put(kImported, Value());
  }
  return *b.importedTransactions;
}

// Replaces the record of txid in the collection under `key` with
// change(record) when the collection holds a map record for it.
template <class Change>
void changeRecord(WalletStateBuilder& b, const char* key, const std::string& txid, Change&& change) {
  // Compares the text of the key, not the pointer. Once the imported records are held apart, their
  // metadata entry is null, so the generic path below would find nothing to change.
  if (key == std::string_view(kImported) && importedTransactionsApart(b) != nullptr) {
    const std::optional<Value> record = b.importedTransactions->find(txid);
    if (!record || !record->isMap()) return;
    // A change that returns none leaves the record as it is; this holds for both paths.
    if (std::optional<Value> changed = change(*record)) b.importedTransactions->putInPlace(txid, *changed);
    return;
  }
  const Value* stored = b.metadata.find(key);
  // A null entry is treated like an absent one, so no empty collection is written in its place.
  if (stored == nullptr || stored->isNull()) return;
  const ValueMap collection = records::collection(b.metadata, key);
  const Value* record = collection.find(txid);
  if (record == nullptr || !record->isMap()) return;
  if (std::optional<Value> changed = change(*record)) {
    storeCollection(b, key, records::with(collection, txid, std::move(*changed)));
  }
}

}  // namespace

// ---- reading ----

std::optional<Value> OutgoingTransactions::outgoingRecord(const WalletState& state, std::string_view txid) {
  return records::find(state.bookMetadata(), kOutgoing, txid);
}

std::optional<Value> OutgoingTransactions::importedRecord(const WalletState& state, std::string_view txid) {
  // Has to be asked first: when the records are held apart, the metadata entry holds only null.
  if (const ImportedRecords* apart = state.importedTransactions()) {
    std::optional<Value> record = apart->find(txid);
    if (record && !record->isMap()) return Value::emptyMap();  // as records::find reads a map collection
    return record;
  }
  return records::find(state.bookMetadata(), kImported, txid);
}

// Only outgoing records count; a transaction the wallet merely imported is not recorded in this
// sense.
bool OutgoingTransactions::isRecorded(const WalletState& state, std::string_view txid) {
  return outgoingRecord(state, txid).has_value();
}

// Answers false when the transaction is not recorded or its record holds no list of spent keys, so
// false does not prove that the transaction leaves the coin alone.
bool OutgoingTransactions::recordedTransactionSpends(const WalletState& state, std::string_view txid,
                                                     std::string_view utxoKey) {
  const std::optional<Value> record = outgoingRecord(state, txid);
  if (!record) return false;
  const Value* spent = record->get("spentUtxoKeys");
  if (spent == nullptr || !spent->isList()) return false;
  for (const Value& key : spent->asList()) {
    // An entry that is not text is compared by its text form.
    if (key.isText() ? key.asText() == utxoKey : textOf(key) == utxoKey) return true;
  }
  return false;
}

// Hashes the event's data as JSON. recordImported compares this digest with the one applyImported
// stored, so the data must hold nothing that differs between two equal deliveries, such as a time
// or version. Changing the data's fields or their order changes the digest, and a delivery stored
// under the old form is then journaled once more.
std::string OutgoingTransactions::deliveryDigest(const TransactionImportedEvent& event) {
  const std::string json = jsonEncode(Value(event.getWalletEventData()));
  const auto digest = crypto::sha256(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  return hexEncode(digest);
}

// ---- commands ----

Events OutgoingTransactions::recordOutgoing(const WalletState& state, const RecordOutgoingTransactionCommand& command,
                                            std::optional<std::string> supersedesDeferred) {
  if (!state.isCreated()) throw StateError("Cannot record outgoing transaction for non-existent wallet");
  const Stamper stamper{state};
  // A repeated command must not record the payment again; it can only restore a hold that is
  // missing or was cancelled. supersedesDeferred plays no part on this path.
  if (isRecorded(state, command.txid)) return spendsStillOwed(state, command, stamper);
  // The order is signature (if pre-signed), record, hold, then received outputs. For a pre-signed
  // payment at state version 4 these get 5, 6, 7, and from 8 on one version for each own output.
  Events events;
  if (command.preSigned) {
    EventOptions options = stamper.next(events);
    // Signer metadata that is not a map is left out and does not fail the command.
    if (command.signerMetadata && command.signerMetadata->isMap()) {
      options.metadata = runtime::EventMetadata(command.signerMetadata->asMap());
    }
    events.push_back(std::make_shared<TransactionSignedEvent>(
        command.walletId(), TransactionSignedFields{.txid = command.txid, .signedRawHex = command.rawHex},
        std::move(options)));
  }
  // Amounts enter the event as decimal text, and a payment without change keeps the change amount
  // absent instead of writing a zero.
  events.push_back(std::make_shared<TransactionRecordedEvent>(
      command.walletId(),
      TransactionRecordedFields{
          .txid = command.txid,
          .rawHex = command.rawHex,
          .totalInputSats = command.totalInputSats,
          .totalOutputSats = command.totalOutputSats,
          .fee = command.fee,
          .numInputs = command.numInputs,
          .numOutputs = command.numOutputs,
          .txVersion = command.txVersion,
          .txLockTime = command.txLockTime,
          .spentUtxoKeys = command.spentUtxoKeys,
          .recipientAddresses = command.recipientAddresses,
          .paymentAmount = command.paymentAmount.toString(),
          .changeAddress = command.changeAddress,
          .changeAmount = command.changeAmount ? std::optional<std::string>(command.changeAmount->toString())
                                               : std::nullopt,
          .counterpartyMarker = command.counterpartyMarker,
          .memo = command.memo},
      stamper.next(events)));
  // holdEvent takes a bare version, so the stamper's sum is repeated here. The two must stay in
  // step, or versions would repeat or leave a gap.
  auto hold = DeferredPayments::holdEvent(state, command, state.version() + 1 + static_cast<std::int64_t>(events.size()),
                                          stamper.now, false, std::move(supersedesDeferred));
  // Logged before the next line moves the event away.
  aggregateLog().fine("Deferred spend for " + command.txid + ": " + std::to_string(hold->heldInputs.size()) +
             " input(s) held");
  events.push_back(std::move(hold));
  addWalletOutputs(state, command, events, stamper);
  return events;
}

Events OutgoingTransactions::recordImported(const WalletState& state, const RecordImportedTransactionCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot record transaction for non-existent wallet");
  const Stamper stamper{state};
  // The event is built before it is known whether it will be used, because the digest is taken
  // from its data. It is dropped when the delivery turns out to be a repeat.
  auto event = std::make_shared<TransactionImportedEvent>(
      command.walletId(),
      TransactionImportedFields{.txid = command.txid,
                                .rawHex = command.rawHex,
                                .blockHeight = command.blockHeight,
                                .bumpProof = command.bumpProof,
                                .totalOutputSats = command.totalOutputSats,
                                .numInputs = command.numInputs,
                                .numOutputs = command.numOutputs,
                                .txVersion = command.txVersion,
                                .txLockTime = command.txLockTime,
                                .walletReceivingAddresses = command.walletReceivingAddresses,
                                .walletReceivedSats = command.walletReceivedSats,
                                .totalInputSats = command.totalInputSats,
                                .sendingAddresses = command.sendingAddresses,
                                .ancestors = command.ancestors,
                                .counterpartyMarker = command.counterpartyMarker,
                                .memo = command.memo},
      stamper.next({}));
  if (const std::optional<Value> record = importedRecord(state, command.txid)) {
    // Only the digest of the latest delivery is kept. The same content twice in a row is journaled
    // once, but deliveries A, B, A are journaled three times. Anything new in the data, such as a
    // block height or a proof, makes a different digest.
    if (records::text(*record, "delivery") == deliveryDigest(*event)) {
      aggregateLog().info("Transaction " + command.txid + " was delivered to wallet " + command.walletId() +
                 " before, with nothing this wallet does not hold; nothing journaled");
      return {};
    }
  }
  return {std::move(event)};
}

Events OutgoingTransactions::applyDeferredSpend(const WalletState& state, const ApplyDeferredSpendCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot apply a deferred spend for non-existent wallet");
  const std::string& txid = command.txid;
  std::vector<std::string> keys;
  std::set<std::string> seen;
  // The inputs named in the record come first; those read from the raw transaction only add what
  // is missing.
  for (std::string& key : spentKeysOf(state, txid)) addOnce(keys, seen, std::move(key));
  // Without raw bytes the record is the only source of inputs, so an unrecorded transaction then
  // spends nothing.
  if (!command.rawHex.empty()) {
    const bsv::Transaction transaction = bsv::Transaction::fromHex(command.rawHex);
    const std::string parsed = transaction.txid();
    // The inputs below are spent under this id, so bytes that hash to another id must be refused
    // before any event is made.
    if (parsed != txid) throw StateError("The transaction handed over as " + txid + " is " + parsed);
    for (const bsv::TxInput& input : transaction.inputs) {
      // Built in the same "txid:index" form as the recorded keys, so an input found in both places
      // is handled once.
      addOnce(keys, seen, input.prevout.txidHex() + ":" + std::to_string(input.prevout.index));
    }
  }
  const Stamper stamper{state};
  Events events;
  for (const std::string& key : keys) {
    const BitcoinUtxo* coin = state.utxos().find(key);
    // An input that belongs to somebody else has no coin in this wallet.
    if (coin == nullptr) continue;
    if (coin->status == UTXOStatus::spent) {
      // Already settled by this transaction, or by a spender that was not noted. Applying the same
      // spend again therefore gives no event.
      if (!coin->spentInTxId || *coin->spentInTxId == txid) continue;
      aggregateLog().warning("Transaction " + txid + " is on the network and spends input " + key + " of wallet " +
                    command.walletId() + ", which is recorded as spent by " + *coin->spentInTxId +
                    "; left as recorded");
      continue;
    }
    // Being on the network does not override another payment's claim: an input that is not this
    // transaction's to spend is logged and left. confirm is stricter about the chain and spends
    // such an input all the same.
    if (UtxoLedger::spendableBy(state, *coin, txid)) {
      events.push_back(std::make_shared<UTXOSpentEvent>(
          command.walletId(), UTXOSpentFields{.txid = coin->txid, .vout = coin->vout, .spentInTxId = txid},
          stamper.next(events)));
    } else {
      aggregateLog().warning("Transaction " + txid + " is on the network and spends input " + key + " of wallet " +
                    command.walletId() + ", which is not its to spend (status: " + enumText(coin->status) +
                    ", reservedBy: " + coin->reservedByTxId.value_or("null") + "); not spent");
    }
  }
  // Taken before outputs are added to the same list, so the log can tell the two apart: 2 spends
  // and 3 events in all mean 1 output.
  const std::size_t spent = events.size();
  promoteOwnOutputs(state, command.walletId(), txid, events, stamper);
  if (!events.empty()) {
    aggregateLog().info("Transaction " + txid + " on the network: " + std::to_string(spent) + " input(s) spent, " +
               std::to_string(events.size() - spent) + " output(s) available in wallet " + command.walletId());
  }
  return events;
}

Events OutgoingTransactions::confirm(const WalletState& state, const ConfirmTransactionCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot confirm transaction for non-existent wallet");
  const std::string& txid = command.txid;
  const std::string& walletId = command.walletId();
  // With this flag a proof for an unknown or already confirmed transaction is passed over quietly.
  // Without it the confirmation is journaled in both cases.
  if (command.onlyIfRecorded) {
    std::optional<Value> record = outgoingRecord(state, txid);
    if (!record) record = importedRecord(state, txid);
    // Stays null while there is a reason to go on; otherwise it holds the words for the log.
    const char* outcome = nullptr;
    if (!record) {
      outcome = "not a transaction this wallet recorded";
    } else if (records::text(*record, "status") == "confirmed") {
      outcome = "already confirmed";
    }
    if (outcome != nullptr) {
      aggregateLog().fine("Proof for " + txid + " offered to wallet " + walletId + ": " + outcome + "; nothing journaled");
      return {};
    }
  }
  const Stamper stamper{state};
  Events events;
  std::vector<std::string> keys;
  std::set<std::string> seen;
  // The inputs come from the outgoing record alone. An imported transaction has none here, so its
  // confirmation only promotes outputs and marks the record.
  for (std::string& key : spentKeysOf(state, txid)) addOnce(keys, seen, std::move(key));
  for (const std::string& key : keys) {
    const BitcoinUtxo* coin = state.utxos().find(key);
    if (coin == nullptr) continue;
    if (coin->status == UTXOStatus::spent) {
      // The usual case after applyDeferredSpend has run: the input is already spent by this
      // transaction.
      if (!coin->spentInTxId || *coin->spentInTxId == txid) continue;
      const std::string& spender = *coin->spentInTxId;
      // Two transactions claim one coin. No spend event is made for this input, and the
      // confirmation is still journaled at the end.
      aggregateLog().severe("Double spend in wallet " + walletId + ": transaction " + txid +
                   " is confirmed by a merkle proof on the active header chain, but its input " + key +
                   " is recorded as spent by " + spender + ". The confirmation stands; the spend by " + spender +
                   " is left as recorded");
      continue;
    }
    const std::optional<std::string> holder = DeferredPayments::explicitHolder(state, key);
    // A hold by another payment is reported but does not stop the spend, because the chain has
    // settled who got the coin. A reservation by another transaction is treated the same way, with
    // a milder log entry.
    if (holder && *holder != txid) {
      aggregateLog().severe("Double spend in wallet " + walletId + ": transaction " + txid +
                   " is confirmed by a merkle proof on the active header chain and spends input " + key +
                   ", which deferred payment " + *holder + " holds; " + *holder + " can no longer settle");
    } else if (coin->status == UTXOStatus::reserved && coin->reservedByTxId && *coin->reservedByTxId != txid) {
      aggregateLog().warning("Transaction " + txid + " is confirmed in wallet " + walletId + " and spends input " + key +
                    ", reserved by " + *coin->reservedByTxId);
    }
    // Splits at the last colon: "ab12:3" gives transaction "ab12" and output 3. A key with no
    // colon, with nothing before it, or with an index that is no 64-bit number is skipped.
    const std::size_t colon = key.rfind(':');
    if (colon == std::string::npos || colon < 1) continue;
    const std::optional<BigInt> index = BigInt::tryParse(std::string_view(key).substr(colon + 1));
    const std::optional<std::int64_t> vout = index ? index->tryToInt64() : std::nullopt;
    if (!vout) continue;
    events.push_back(std::make_shared<UTXOSpentEvent>(
        walletId, UTXOSpentFields{.txid = key.substr(0, colon), .vout = *vout, .spentInTxId = txid},
        stamper.next(events)));
  }
  // Counted before the outputs join the list, so the number covers spends only.
  if (!events.empty()) {
    aggregateLog().info("Transaction " + txid + " confirmed in wallet " + walletId + ": " + std::to_string(events.size()) +
               " input(s) it spends were still unspent and are spent now");
  }
  promoteOwnOutputs(state, walletId, txid, events, stamper);
  // Added last and even when no coin changed, so the confirmation has the highest version of the
  // call, after the coin events that belong to it.
  events.push_back(std::make_shared<TransactionConfirmedEvent>(
      walletId,
      TransactionConfirmedFields{
          .txid = txid, .blockHeight = command.blockHeight, .blockHash = command.blockHash, .bumpHex = command.bumpHex},
      stamper.next(events)));
  return events;
}

Events OutgoingTransactions::revertConfirmation(const WalletState& state,
                                                const RevertTransactionConfirmationCommand& command) {
  // Whether the transaction is recorded or confirmed is not checked here;
  // applyConfirmationReverted leaves a record that is not confirmed as it is.
  if (!state.isCreated()) throw StateError("Cannot revert a confirmation for non-existent wallet");
  return {std::make_shared<TransactionConfirmationRevertedEvent>(
      command.walletId(),
      TransactionConfirmationRevertedFields{.txid = command.txid,
                                            .blockHeight = command.blockHeight,
                                            .blockHash = command.blockHash,
                                            .merkleProof = command.merkleProof,
                                            .reason = command.reason},
      Stamper{state}.next({}))};
}

Events OutgoingTransactions::updateStatus(const WalletState& state, const UpdateTransactionStatusCommand& command) {
  // The state is asked only whether the wallet exists; the new status goes into the event as
  // given.
  if (!state.isCreated()) throw StateError("Cannot update transaction status for non-existent wallet");
  return {std::make_shared<TransactionStatusUpdatedEvent>(
      command.walletId(), TransactionStatusUpdatedFields{.txid = command.txid, .newStatus = command.status},
      Stamper{state}.next({}))};
}

Events OutgoingTransactions::broadcast(const WalletState& state, const BroadcastTransactionCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot broadcast transaction for non-existent wallet");
  return {std::make_shared<TransactionBroadcastEvent>(
      command.walletId(),
      TransactionBroadcastFields{.txid = command.txid, .broadcastResponse = command.broadcastResponse},
      Stamper{state}.next({}))};
}

Events OutgoingTransactions::recordAncestors(const WalletState& state,
                                             const RecordTransactionAncestorsCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot record ancestors for non-existent wallet");
  // Ancestors are kept for outgoing payments only; an empty list or an unrecorded transaction
  // gives no event and no error.
  if (command.ancestors.empty() || !isRecorded(state, command.txid)) return {};
  const Value* settled = state.bookMetadata().find(kAncestors);
  // The first ancestors recorded for a transaction settle the matter. Later ones are ignored even
  // if they differ, because only the presence of the entry is tested.
  if (settled != nullptr && settled->isMap() && settled->asMap().contains(command.txid)) return {};
  return {std::make_shared<TransactionAncestorsRecordedEvent>(
      command.walletId(), TransactionAncestorsRecordedFields{.txid = command.txid, .ancestors = command.ancestors},
      Stamper{state}.next({}))};
}

// ---- application ----

void OutgoingTransactions::applyRecorded(WalletStateBuilder& b, const TransactionRecordedEvent& e) {
  const ValueMap outgoing = records::collection(b.metadata, kOutgoing);
  const Value recordedAt = records::isoText(e.timestamp());
  const Value* existing = outgoing.find(e.txid);
  Value record;
  // An existing record is updated and keeps its status, so recording a confirmed payment again
  // does not set it back. Only a new record starts as "pending".
  if (existing != nullptr && existing->isMap()) {
    // The first recording time wins: a time already in the record is kept, and the event's time
    // fills in only when it is absent or null.
    const Value* earlier = existing->get("recordedAt");
    record = records::changed(*existing, {{"txid", Value(e.txid)},
                                          {"recipientAddresses", textList(e.recipientAddresses)},
                                          {"paymentAmount", Value(e.paymentAmount)},
                                          {"fee", Value(e.fee)},
                                          {"spentUtxoKeys", textList(e.spentUtxoKeys)},
                                          {"recordedAt", earlier != nullptr && !earlier->isNull() ? *earlier
                                                                                                   : recordedAt}});
  } else {
    record = Value::map({{"txid", Value(e.txid)},
                         {"recipientAddresses", textList(e.recipientAddresses)},
                         {"paymentAmount", Value(e.paymentAmount)},
                         {"fee", Value(e.fee)},
                         {"spentUtxoKeys", textList(e.spentUtxoKeys)},
                         {"recordedAt", recordedAt},
                         {"status", Value("pending")}});
  }
  storeCollection(b, kOutgoing, records::with(outgoing, e.txid, std::move(record)));
  stamp(b, e);
}

void OutgoingTransactions::applyImported(WalletStateBuilder& b, const TransactionImportedEvent& e) {
  const Value at = records::isoText(e.timestamp());
  // Stored on each import, so that recordImported can recognize a repeat of this delivery.
  const Value delivery(deliveryDigest(e));
  // A reference into the builder, so the record put in place below changes the builder's own
  // collection.
  ImportedRecords& imported = importedApart(b);
  const std::optional<Value> existing = imported.find(e.txid);
  Value record;
  if (existing && existing->isMap()) {
    std::optional<std::int64_t> height = e.blockHeight;
    const Value* stored = existing->get("blockHeight");
    const std::optional<std::int64_t> storedHeight =
        stored != nullptr && stored->isInt() ? std::optional<std::int64_t>(stored->asInt()) : std::nullopt;
    // A confirmed record keeps its height, and an event without a height does not erase one. With
    // 100 stored and 120 delivered, an unconfirmed record moves to 120 and a confirmed one stays
    // at 100; with nothing delivered, 100 stays in both cases.
    if (records::text(*existing, "status") == "confirmed" || !e.blockHeight) height = storedHeight;
    // Later deliveries set lastImportedAt and leave importedAt to the first one.
    record = records::changed(*existing,
                              {{"lastImportedAt", at},
                               {"delivery", delivery},
                               {"blockHeight", height ? std::optional<Value>(Value(*height)) : std::nullopt}});
  } else {
    // A new record has no status, not even when a block height came with it; it reads as confirmed
    // only after applyConfirmed has marked it. An unknown height is left out instead of being
    // stored as null.
    ValueMapBuilder fresh;
    fresh.set("txid", Value(e.txid));
    if (e.blockHeight) fresh.set("blockHeight", Value(*e.blockHeight));
    fresh.set("importedAt", at);
    fresh.set("delivery", delivery);
    record = std::move(fresh).buildValue();
  }
  imported.putInPlace(e.txid, record);
  stamp(b, e);
}

void OutgoingTransactions::applyConfirmed(WalletStateBuilder& b, const TransactionConfirmedEvent& e) {
  DeferredPayments::applyConfirmed(b, e.txid, e.timestamp());
  // Without a height there is nothing to write on the coins; the records below are marked all the
  // same.
  if (e.blockHeight) {
    for (const std::string& key : coinKeysOf(b.utxos, e.txid)) {
      // Used without a null check, because the key was just taken from the same map.
      const BitcoinUtxo* coin = b.utxos.find(key);
      // Spent coins stay as they are, and a coin that already has this height is not written
      // again. The status is not touched: releasing pending coins is left to the events confirm
      // puts before this one.
      if (coin->status == UTXOStatus::spent || coin->blockHeight == e.blockHeight) continue;
      b.putUtxo(key, coin->copyWith(BitcoinUtxo::Changes{.blockHeight = e.blockHeight, .updatedAt = e.timestamp()}));
    }
  }
  // A transaction can be in both collections, for example a payment that was later imported as
  // well. changeRecord does nothing where it has no record.
  for (const char* key : {kOutgoing, kImported}) {
    changeRecord(b, key, e.txid, [&e](const Value& record) -> std::optional<Value> {
      return records::changed(record, {{"status", Value("confirmed")},
                                       {"blockHeight", intValue(e.blockHeight)},
                                       {"blockHash", textValue(e.blockHash)},
                                       {"confirmedAt", records::isoText(e.timestamp())}});
    });
  }
  stamp(b, e);
}

void OutgoingTransactions::applyConfirmationReverted(WalletStateBuilder& b,
                                                     const TransactionConfirmationRevertedEvent& e) {
  DeferredPayments::applyConfirmationReverted(b, e.txid);
  for (const char* key : {kOutgoing, kImported}) {
    changeRecord(b, key, e.txid, [](const Value& record) -> std::optional<Value> {
      // A record that was not confirmed is left alone, so a reversal cannot overwrite another
      // status with "pending".
      if (records::text(record, "status") != "confirmed") return std::nullopt;
      return records::changed(record, {{"status", Value("pending")},
                                       {"blockHeight", std::nullopt},
                                       {"blockHash", std::nullopt},
                                       {"confirmedAt", std::nullopt}});
    });
  }
  for (const std::string& key : coinKeysOf(b.utxos, e.txid)) {
    const BitcoinUtxo* coin = b.utxos.find(key);
    // A spent coin keeps its status and height even though the transaction that made it is no
    // longer confirmed.
    if (coin->status == UTXOStatus::spent) continue;
    // Copied whole and edited, because the height has to be cleared and not replaced by another.
    BitcoinUtxo rebuilt = *coin;
    rebuilt.blockHeight.reset();
    rebuilt.confirmations = 0;
    rebuilt.updatedAt = e.timestamp();
    // An available coin goes back to pending. A reserved one keeps its reservation, but the status
    // it had before is turned from available to pending, which is just what promoteOwnOutputs
    // looks for when the transaction is confirmed again.
    if (rebuilt.status == UTXOStatus::available) rebuilt.status = UTXOStatus::pending;
    if (rebuilt.statusBeforeReservation == UTXOStatus::available) rebuilt.statusBeforeReservation = UTXOStatus::pending;
    b.putUtxo(key, std::move(rebuilt));
  }
  stamp(b, e);
}

void OutgoingTransactions::applyAncestorsRecorded(WalletStateBuilder& b, const TransactionAncestorsRecordedEvent& e) {
  const Value* stored = b.metadata.find(kAncestors);
  // An entry that is absent or no map is replaced by a new collection.
  const ValueMap settled = stored != nullptr && stored->isMap() ? stored->asMap() : ValueMap();
  // Only the count is kept in the state, for example 3 for three ancestors. recordAncestors needs
  // no more than the key to know that the transaction is done.
  storeCollection(b, kAncestors,
                  records::with(settled, e.txid, Value(static_cast<std::int64_t>(e.ancestors.size()))));
  stamp(b, e);
}

}  // namespace qm::wallet
