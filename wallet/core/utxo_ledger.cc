/*
 * Decides what happens to the wallet's coins and carries out those decisions. The command side
 * (receive, spend, markAvailable) checks a command against the current state and returns events
 * without changing anything: an empty list means there is nothing to do, and an exception means
 * refusal. The apply side takes those events and updates the coin rows in a state builder, without
 * repeating the checks. Both sides identify a coin by the key made from its txid and output index.
 */
#include "wallet/core/utxo_ledger.h"

#include "platform/bitcoin/chain_rules.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_message.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/book_support.h"
#include "wallet/core/deferred_payments.h"
#include "wallet/core/outgoing_transactions.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/model/output_ownership.h"
#include "wallet/model/wallet_balances.h"

namespace qm::wallet {

namespace {

// An event carries the version the state will have after it, so a wallet at version 7 emits
// version 8. Handlers here return at most one event, so no further numbering is needed.
runtime::EventOptions firstEventOf(const WalletState& state) {
  return runtime::EventOptions{.timestamp = runtime::actorNow(), .version = static_cast<int>(state.version() + 1)};
}

bool heldOrWatched(const WalletState& state, const std::string& address) {
  return state.addresses().containsKey(address) || state.watchAddresses().containsKey(address);
}

}  // namespace

// Scripts that are not bare multisig pass straight through. Just the wallet's own addresses count
// as owned; a watched address does not, unlike in the P2PK and HODLocker checks, because watching
// a key does not let the wallet sign with it.
void UtxoLedger::rejectMultisigNotSpendableAlone(const WalletState& state, const std::string& scriptHex,
                                                 const std::string& key) {
  const std::optional<BareMultisigScript> multisig = BareMultisigScript::parseHex(scriptHex);
  if (!multisig) return;
  const auto owns = [&state](const std::string& address) { return state.addresses().containsKey(address); };
  if (multisig->spendableAloneBy(owns, networkOf(state))) return;
  throw StateError("UTXO " + key + " is a " + std::to_string(multisig->threshold()) + "-of-" +
                   std::to_string(multisig->publicKeys().size()) +
                   " multisig output the wallet cannot spend alone; it is not a wallet UTXO");
}

void UtxoLedger::rejectP2pkNotOurs(const WalletState& state, const std::string& scriptHex, const std::string& key) {
  if (!p2pkPublicKeyHex(scriptHex)) return;
  // One key can yield more than one address; a match on any of them is enough to accept the coin.
  for (const std::string& address : p2pkAddresses(scriptHex, networkOf(state))) {
    if (heldOrWatched(state, address)) return;
  }
  throw StateError("UTXO " + key +
                   " is a P2PK output locked to a key the wallet neither holds nor watches; it is not a wallet UTXO");
}

std::optional<HodlockerLock> UtxoLedger::requireHodlockerOurs(const WalletState& state, const std::string& scriptHex,
                                                              const std::string& key) {
  if (!HodlockerLock::looksLike(scriptHex)) return std::nullopt;
  std::optional<HodlockerLock> lock = HodlockerLock::parseHex(scriptHex);
  // A script that looks like a lock but does not parse is treated as an ordinary script: no lock
  // metadata and no refusal.
  if (!lock) return std::nullopt;
  if (!heldOrWatched(state, lock->ownerAddress(networkOf(state)))) {
    throw StateError(
        "UTXO " + key +
        " is a HODLocker output locked to a key the wallet neither holds nor watches; it is not a wallet UTXO");
  }
  return lock;
}

UtxoLedger::Events UtxoLedger::receive(const WalletState& state, const ReceiveUTXOCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot receive UTXO for non-existent wallet");
  const std::string key = keyOf(command.txid, command.vout);
  // The duplicate check comes before the amount and ownership checks, so delivering a known coin
  // again is harmless and does not throw, whatever else the command holds.
  if (state.utxos().containsKey(key)) {
    aggregateLog().info("UTXO " + key + " is already in wallet " + command.walletId() +
               "; the stored row is kept as it is and nothing is journaled");
    return {};
  }
  if (command.satoshis.sign() <= 0) throw ArgumentError("UTXO amount must be positive");
  rejectMultisigNotSpendableAlone(state, command.scriptPubKey, key);
  rejectP2pkNotOurs(state, command.scriptPubKey, key);
  const std::optional<HodlockerLock> lock = requireHodlockerOurs(state, command.scriptPubKey, key);

  std::optional<Value> pluginMetadata = command.pluginMetadata;
  // The command's metadata goes in first and the lock's second, so the values read from the script
  // win where both use the same key. Command metadata that is not a map is dropped in favour of
  // the lock's.
  if (lock) {
    ValueMapBuilder merged;
    if (pluginMetadata && pluginMetadata->isMap()) {
      for (const auto& [k, v] : pluginMetadata->asMap()) merged.set(k, v);
    }
    // Named: a range-for over a member of a temporary outlives the temporary.
    const Value lockMetadata = lock->metadata(networkOf(state));
    for (const auto& [k, v] : lockMetadata.asMap()) merged.set(k, v);
    pluginMetadata = std::move(merged).buildValue();
  }
  return {std::make_shared<UTXOReceivedEvent>(
      command.walletId(),
      UTXOReceivedFields{.txid = command.txid,
                         .vout = command.vout,
                         .satoshis = command.satoshis.toInt64(),
                         .scriptPubKey = command.scriptPubKey,
                         .address = command.address,
                         .blockHeight = command.blockHeight,
                         .confirmations = std::nullopt,
                         .initialStatus = command.initialStatus,
                         .derivationIndex = command.derivationIndex,
                         .pluginMetadata = std::move(pluginMetadata),
                         .counterpartyMarker = command.counterpartyMarker,
                         .memo = command.memo},
      firstEventOf(state))};
}

// Reporting the same spend twice is harmless: a coin already spent by this transaction gives no
// event. If another transaction is recorded as the spender, the command is refused even when it
// names a block height.
UtxoLedger::Events UtxoLedger::spend(const WalletState& state, const SpendUTXOCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot spend UTXO for non-existent wallet");
  const std::string& key = command.utxoKey;
  const BitcoinUtxo* coin = state.utxos().find(key);
  if (coin == nullptr) throw StateError("UTXO " + key + " not found in wallet");
  if (coin->status == UTXOStatus::spent) {
    if (coin->spentInTxId == command.spentInTxId) return {};
    throw StateError("UTXO " + key + " is recorded as spent by " + coin->spentInTxId.value_or("an unknown transaction") +
                     ", not by " + command.spentInTxId + ": a double spend");
  }
  // A pending coin that no deferred payment explicitly holds may be spent by any transaction, so
  // it skips the check below.
  const bool unheldPending =
      coin->status == UTXOStatus::pending && !DeferredPayments::explicitHolder(state, key).has_value();
  // A block height means the spend is already on chain, so reservations and status no longer
  // matter. Without one, a coin reserved by A can be spent by B only if B is a recorded
  // transaction that spends this coin.
  if (!command.blockHeight && !unheldPending && !spendableBy(state, *coin, command.spentInTxId)) {
    throw StateError("UTXO " + key + " is not available for spending by " + command.spentInTxId + " (status: " +
                     enumText(coin->status) + ", reservedBy: " + coin->reservedByTxId.value_or("null") +
                     "), and the spend is not proven in a block");
  }
  return {std::make_shared<UTXOSpentEvent>(
      command.walletId(), UTXOSpentFields{.txid = coin->txid, .vout = coin->vout, .spentInTxId = command.spentInTxId},
      firstEventOf(state))};
}

UtxoLedger::Events UtxoLedger::markAvailable(const WalletState& state, const MarkUTXOAvailableCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot mark UTXO available for non-existent wallet");
  const std::string key = keyOf(command.txid, command.vout);
  const BitcoinUtxo* coin = state.utxos().find(key);
  if (coin == nullptr) throw StateError("UTXO " + key + " not found");
  // A reserved coin qualifies when it was pending before the reservation, since that earlier
  // status is what has to change. Available and spent coins, and coins that were available when
  // reserved, give no event.
  const bool releasable = coin->status == UTXOStatus::pending || coin->status == UTXOStatus::voided ||
                          (coin->status == UTXOStatus::reserved &&
                           coin->statusBeforeReservation == UTXOStatus::pending);
  if (!releasable) return {};
  return {std::make_shared<UTXOMarkedAvailableEvent>(
      command.walletId(), UTXOMarkedAvailableFields{.txid = command.txid, .vout = command.vout}, firstEventOf(state))};
}

bool UtxoLedger::spendableBy(const WalletState& state, const BitcoinUtxo& coin, const std::string& txid) {
  switch (coin.status) {
    case UTXOStatus::available:
      return true;
    case UTXOStatus::reserved:
      // A reservation that names no transaction does not bar anyone.
      if (!coin.reservedByTxId || *coin.reservedByTxId == txid) return true;
      // The reservation may stand under a different id than the transaction's own, so the recorded
      // transactions are asked whether this one spends the coin.
      return OutgoingTransactions::recordedTransactionSpends(state, txid, coin.key());
    case UTXOStatus::pending:
      return OutgoingTransactions::recordedTransactionSpends(state, txid, coin.key());
    case UTXOStatus::spent:
    case UTXOStatus::voided:
      return false;
  }
  // The cases above cover the named statuses; this answers for a value outside the enumeration.
  return false;
}

// Returns copies, so the result stays usable after the state is gone. Whether a coin counts is
// decided from the whole state and not just from the coin's status.
std::vector<BitcoinUtxo> UtxoLedger::available(const WalletState& state) {
  std::vector<BitcoinUtxo> coins;
  state.utxos().forEach([&](const std::string&, const BitcoinUtxo& coin) {
    if (WalletBalances::isSpendable(state, coin)) coins.push_back(coin);
  });
  return coins;
}

void UtxoLedger::applyReceived(WalletStateBuilder& b, const UTXOReceivedEvent& e) {
  const std::string key = keyOf(e.txid, e.vout);
  // The stored row may since have been reserved or spent, and creating it anew would reset it to
  // its initial status. The builder is still stamped, so its version keeps up with the event.
  if (b.utxos.containsKey(key)) {
    aggregateLog().finest("Ignoring UTXOReceivedEvent for known outpoint " + key);
    stamp(b, e);
    return;
  }
  b.putUtxo(key, BitcoinUtxo::create(BitcoinUtxo::Create{
                     .txid = e.txid,
                     .vout = e.vout,
                     .satoshis = e.satoshis,
                     .scriptPubKey = e.scriptPubKey,
                     .address = e.address,
                     .derivationIndex = e.derivationIndex,
                     .blockHeight = e.blockHeight,
                     .confirmations = e.confirmations.value_or(0),
                     .status = e.initialStatus,
                     .createdAt = e.timestamp(),
                     .pluginMetadata =
                         BitcoinWalletAggregate::pluginMetadataNamingPlugin(e.scriptPubKey, e.pluginMetadata)}));
  stamp(b, e);
}

// Deferred payments are told of the spend even when the coin has no row here, because a held
// payment may name an input the wallet does not know.
void UtxoLedger::applySpent(WalletStateBuilder& b, const UTXOSpentEvent& e) {
  const std::string key = keyOf(e.txid, e.vout);
  if (const BitcoinUtxo* coin = b.utxos.find(key)) b.putUtxo(key, coin->markSpent(e.spentInTxId, e.timestamp()));
  DeferredPayments::applyInputSpent(b, key, e.spentInTxId, e.timestamp());
  stamp(b, e);
}

void UtxoLedger::applyMarkedAvailable(WalletStateBuilder& b, const UTXOMarkedAvailableEvent& e) {
  const std::string key = keyOf(e.txid, e.vout);
  const BitcoinUtxo* coin = b.utxos.find(key);
  if (coin == nullptr) return;
  if (coin->status == UTXOStatus::reserved) {
    // Releasing the reservation later makes the coin available.
    b.putUtxo(key, coin->copyWith(BitcoinUtxo::Changes{.statusBeforeReservation = UTXOStatus::available}));
  } else {
    // Takes the pending and voided coins that markAvailable lets through. A reserved coin must not
    // come this way, or it would lose its reservation while a transaction still counts on it.
    b.putUtxo(key, coin->markAvailable(e.timestamp()));
  }
  stamp(b, e);
}

// Changes the confirmation count and the update time and leaves the status alone. For an unknown
// coin no row is created, but the version still advances.
void UtxoLedger::applyConfirmationUpdated(WalletStateBuilder& b, const UTXOConfirmationUpdatedEvent& e) {
  const std::string key = keyOf(e.txid, e.vout);
  if (const BitcoinUtxo* coin = b.utxos.find(key)) {
    b.putUtxo(key, coin->copyWith(BitcoinUtxo::Changes{.confirmations = e.confirmations, .updatedAt = e.timestamp()}));
  }
  stamp(b, e);
}

}  // namespace qm::wallet
