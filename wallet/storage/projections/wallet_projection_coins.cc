// The wallet projection's coin handlers: a coin received, made available,
// reserved, released, renewed, re-counted for confirmations or spent. Each
// reads the coin afresh, writes whole rows, and recalculates the wallet's
// balances from the event's view of its coins (read at most once).

#include <string_view>
#include <utility>

#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/script.h"
#include "platform/log/logger.h"
#include "runtime/actor_message.h"
#include "wallet/model/script_type_registry.h"
#include "wallet/storage/projections/wallet_projection.h"

namespace qm::wallet {

namespace {

// The benchmark sets the logger of this same name to WARNING, so the warnings written here still
// appear in its runs.
Logger& coinsLog() { return Logger::get("WalletProjection"); }

// The reservation reason of a deferred payment's hold.
constexpr std::string_view kDeferredSpend = "deferred-spend";

}  // namespace

// Takes the event by base reference and names its type through typeid, so one helper serves every
// coin handler. It only logs: the handler then returns normally, which is what lets the event
// count as applied.
void WalletProjection::warnMissingUtxo(const WalletEvent& event, const std::string& txid, std::int64_t vout) {
  coinsLog().warning(runtime::typeNameOf(typeid(event)) + " for " + event.walletId() + " " + txid + ":" +
                     std::to_string(vout) + ": UTXO not in the read model; event acknowledged without changes");
}

// Gives the handlers one way to treat an unknown coin: an empty result means the warning is
// already logged and the caller should return without writing. The rows reference must outlive the
// await; the handlers keep it as a local of their own coroutine.
Future<std::optional<BitcoinUtxo>> WalletProjection::findOrWarn(const WalletEvent& event, UtxoRows& rows,
                                                                std::string txid, std::int64_t vout) {
  Future<std::optional<BitcoinUtxo>> finding = rows.find(txid, vout);
  std::optional<BitcoinUtxo> coin = co_await std::move(finding);
  if (!coin) warnMissingUtxo(event, txid, vout);
  co_return coin;
}

// For handlers whose change can move a balance. The write is awaited first because the
// recalculation lists coins from the same rows object, and that list has to include the new state
// of this coin.
Future<void> WalletProjection::putAndRecalculate(std::string walletId, BitcoinUtxo coin, DateTime time,
                                                 UtxoRows& rows) {
  Future<void> writing = putUtxo(walletId, std::move(coin), rows);
  co_await writing;
  Future<void> recalculating = recalculateFromRows(walletId, time, rows);
  co_await recalculating;
}

// The list is held through a shared pointer and handed on, so the recalculation works on the coins
// this event has already looked up and changed, not on a second reading.
Future<void> WalletProjection::recalculateFromRows(std::string walletId, DateTime time, UtxoRows& rows) {
  Future<std::shared_ptr<const std::vector<BitcoinUtxo>>> listing = rows.unspent();
  std::shared_ptr<const std::vector<BitcoinUtxo>> coins = co_await std::move(listing);
  Future<void> recalculating = recalculateAndPersistForWallet(std::move(walletId), time, std::move(coins));
  co_await recalculating;
}

// Takes the wallet id by reference, so the caller's string must live until the returned future has
// been awaited. The coin is copied into writeCoin because it is needed again afterwards for the
// view.
Future<void> WalletProjection::putUtxo(const std::string& walletId, BitcoinUtxo coin, UtxoRows& rows) {
  Future<bool> writing = writeCoin(walletId, coin);
  // The view follows storage: when the write is declined the old coin stays in rows, and balances
  // computed later in the event do not count a change that was never stored.
  if (co_await writing) rows.put(coin);
}

// Chooses between a plain and a positioned write. With no position, or for a row already in
// writtenRows_, the coin is upserted unconditionally. Otherwise storage gets the position and may
// decline by returning false; then the row is not remembered, noteCoinWritten is not called, and
// the caller learns that nothing changed.
Future<bool> WalletProjection::writeCoin(std::string walletId, BitcoinUtxo coin) {
  // Copied before the first suspension, so the check and the write below use one and the same
  // position even if the member changes while this coroutine waits.
  const std::optional<std::int64_t> position = position_;
  std::string row = "coin " + walletId + " " + coin.key();
  // The txid and vout are copied out here because the coin is moved into storage before
  // noteCoinWritten needs them.
  const std::string txid = coin.txid;
  const std::int64_t vout = coin.vout;
  bool written = true;
  if (!position || writtenRows_.contains(row)) {
    Future<void> writing = storage_->upsertUTXO(walletId, std::move(coin));
    co_await writing;
  } else {
    Future<bool> writing = storage_->upsertUTXOAt(walletId, std::move(coin), *position);
    written = co_await std::move(writing);
    // Remembered only after a positioned write succeeded. A second write of the same coin then
    // takes the plain branch, so its own earlier write cannot cause it to be declined.
    if (written) writtenRows_.insert(std::move(row));
  }
  if (written) {
    Future<void> noting = noteCoinWritten(std::move(walletId), txid, vout);
    co_await noting;
  }
  co_return written;
}

// Follows the same rule as writeCoin for a deferred payment row: plain when there is no position
// or the row was written before, positioned otherwise, with false meaning that storage declined.
// The key starts with "payment", which keeps it apart from the coin keys in the same set.
Future<bool> WalletProjection::writePayment(DeferredPayment payment) {
  const std::optional<std::int64_t> position = position_;
  std::string row = "payment " + payment.walletId + " " + payment.txid;
  if (!position || writtenRows_.contains(row)) {
    Future<void> storing = storage_->storeDeferredPayment(std::move(payment));
    co_await storing;
    co_return true;
  }
  Future<bool> storing = storage_->storeDeferredPaymentAt(std::move(payment), *position);
  const bool written = co_await std::move(storing);
  if (written) writtenRows_.insert(std::move(row));
  co_return written;
}

// Describes a locking script by the script types of the wallet's network. An empty script gives no
// description. The network is read outside the try block, so a storage failure there still reaches
// the caller, while an exception from choosing the registry or parsing the script only costs the
// description.
Future<std::optional<Value>> WalletProjection::scriptMetadataOf(std::string walletId, std::string scriptHex) {
  if (scriptHex.empty()) co_return std::nullopt;
  Future<std::optional<std::string>> reading = walletNetwork(walletId);
  const std::optional<std::string> named = co_await std::move(reading);
  std::optional<std::string_view> network;
  // The view points into the string held by named, which stays in the coroutine frame until the
  // return; it must not be made from a temporary.
  if (named) network = *named;
  try {
    const ScriptTypeRegistry& registry = ScriptTypeRegistry::of(bsv::NetworkName::toAddressNetwork(network));
    co_return registry.extractScriptMetadata(bsv::Script::fromHex(scriptHex));
  } catch (const std::exception&) {
    // A script the wallet cannot read is stored without its description.
    co_return std::nullopt;
  }
}

// Fills a blank and never replaces: with "a" stored, an event carrying "b" leaves "a". Nothing is
// written when the marker is missing or empty, or when the wallet has no row for the transaction,
// so replaying the event is harmless to the row.
Future<void> WalletProjection::stampCounterpartyMarker(std::string walletId, std::string txid,
                                                       std::optional<std::string> marker) {
  if (!marker || marker->empty()) co_return;
  Future<std::optional<BitcoinTransaction>> reading = storage_->getTransaction(txid, walletId);
  const std::optional<BitcoinTransaction> row = co_await std::move(reading);
  if (!row || (row->counterpartyMarker && !row->counterpartyMarker->empty())) co_return;
  Future<void> storing = storage_->storeTransaction(walletId, row->copyWith({.counterpartyMarker = marker}));
  co_await storing;
}

// Works like the marker stamp, but for the memo: the first non-empty memo stays, and a transaction
// without a row is left alone.
Future<void> WalletProjection::stampMemo(std::string walletId, std::string txid, std::optional<std::string> memo) {
  if (!memo || memo->empty()) co_return;
  Future<std::optional<BitcoinTransaction>> reading = storage_->getTransaction(txid, walletId);
  const std::optional<BitcoinTransaction> row = co_await std::move(reading);
  if (!row || (row->memo && !row->memo->empty())) co_return;
  Future<void> storing = storage_->storeTransaction(walletId, row->copyWith({.memo = memo}));
  co_await storing;
}

Future<void> WalletProjection::handleUTXOReceived(std::shared_ptr<const UTXOReceivedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();

  Future<std::optional<Value>> describing = scriptMetadataOf(walletId, event->scriptPubKey);
  const std::optional<Value> scriptMetadata = co_await std::move(describing);

  // The coin takes its derivation index from the wallet's own address row;
  // the event's index is not trusted for that.
  std::optional<std::int64_t> derivationIndex;
  // The address row as read here, while nothing below writes it.
  std::optional<AddressMetadata> addressRow;
  // A coin without an address skips the address row altogether and keeps an empty derivation
  // index.
  if (!event->address.empty()) {
    Future<std::optional<AddressMetadata>> reading = storage_->getAddressMetadata(walletId, event->address);
    addressRow = co_await std::move(reading);
    if (addressRow) {
      derivationIndex = addressRow->derivationIndex;
    } else {
      // The type falls back to "unknown" when the script had no readable description or its
      // scriptType entry is not text; the label below then reads "Received UTXO (unknown)".
      std::string scriptType = "unknown";
      if (scriptMetadata && scriptMetadata->isMap()) {
        if (const Value* t = scriptMetadata->get("scriptType"); t != nullptr && t->isText()) scriptType = t->asText();
      }
      AddressMetadata fresh;
      fresh.address = event->address;
      fresh.scriptType = scriptType;
      fresh.chain = AddressChain::receive;
      fresh.label = "Received UTXO (" + scriptType + ")";
      fresh.purpose = "receive";
      fresh.createdAt = time;
      fresh.isWatched = true;
      Future<void> writing = storage_->upsertAddress(walletId, std::move(fresh));
      co_await writing;
      // The count is refreshed only when a row was added, and after that row is stored. addressRow
      // itself stays empty on this path, so syncAddress below is handed a row only if one was read
      // from storage.
      Future<std::optional<ValueMap>> counting = updateWalletAddressCount(walletId, time);
      co_await counting;
    }
  }

  UtxoRows rows = utxoRows(walletId);
  Future<std::optional<BitcoinUtxo>> finding = rows.find(event->txid, event->vout);
  const bool known = (co_await finding).has_value();
  // A known coin is not written again. Rebuilding it from the receipt would put back the initial
  // status and undo what later events did, for example turning a spent coin available.
  if (!known) {
    // The script's description is the base and the event's map is laid over it: {a: 1, b: 2} with
    // {b: 3} gives {a: 1, b: 3}. Event metadata that is not a map is ignored.
    std::optional<Value> pluginMetadata = scriptMetadata;
    if (event->pluginMetadata && event->pluginMetadata->isMap()) {
      // The event's own entries win over what the script says.
      ValueMapBuilder merged(scriptMetadata && scriptMetadata->isMap() ? scriptMetadata->asMap() : ValueMap());
      for (const auto& [key, value] : event->pluginMetadata->asMap()) merged.set(key, value);
      pluginMetadata = std::move(merged).buildValue();
    }
    BitcoinUtxo coin = BitcoinUtxo::create({.txid = event->txid,
                                            .vout = event->vout,
                                            .satoshis = BigInt(event->satoshis),
                                            .scriptPubKey = event->scriptPubKey,
                                            .address = event->address,
                                            .derivationIndex = derivationIndex,
                                            .blockHeight = event->blockHeight,
                                            .confirmations = event->confirmations.value_or(0),
                                            .status = event->initialStatus,
                                            .createdAt = time,
                                            .pluginMetadata = std::move(pluginMetadata)});
    Future<void> writing = putUtxo(walletId, std::move(coin), rows);
    co_await writing;
  }

  // Both stamps run for a known coin too, so a repeated receipt can still fill a marker or memo
  // that the transaction row lacks.
  Future<void> marking = stampCounterpartyMarker(walletId, event->txid, event->counterpartyMarker);
  co_await marking;
  Future<void> noting = stampMemo(walletId, event->txid, event->memo);
  co_await noting;

  // A replayed receipt finds its coin and adds no use.
  Future<std::shared_ptr<const std::vector<BitcoinUtxo>>> listing = rows.unspent();
  std::shared_ptr<const std::vector<BitcoinUtxo>> coins = co_await std::move(listing);
  Future<void> syncing = syncAddress(walletId, event->address, *coins,
                                     known ? std::nullopt : std::optional<DateTime>(time), std::move(addressRow));
  co_await syncing;
  // The list is moved only here, after syncAddress has been awaited, because that call works on a
  // reference into it.
  Future<void> recalculating = recalculateAndPersistForWallet(walletId, time, std::move(coins));
  co_await recalculating;
}

Future<void> WalletProjection::handleUTXOMarkedAvailable(std::shared_ptr<const UTXOMarkedAvailableEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  UtxoRows rows = utxoRows(walletId);
  Future<std::optional<BitcoinUtxo>> finding = findOrWarn(*event, rows, event->txid, event->vout);
  const std::optional<BitcoinUtxo> coin = co_await std::move(finding);
  if (!coin) co_return;
  // A reserved coin stays reserved: its reservation decides what comes next.
  if (coin->status != UTXOStatus::pending && coin->status != UTXOStatus::voided) co_return;
  // Only pending and voided coins get this far. A spent coin stays spent, and one already
  // available costs neither a write nor a recalculation.
  Future<void> writing = putAndRecalculate(walletId, coin->markAvailable(time), time, rows);
  co_await writing;
}

// Keeps the coin as it was read before the spend, since the reservation checks at the end need its
// holder and reason. The spent coin is written first, so the address and the balances are worked
// out from a list that reflects it.
Future<void> WalletProjection::handleUTXOSpent(std::shared_ptr<const UTXOSpentEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  UtxoRows rows = utxoRows(walletId);
  Future<std::optional<BitcoinUtxo>> finding = findOrWarn(*event, rows, event->txid, event->vout);
  const std::optional<BitcoinUtxo> coin = co_await std::move(finding);
  if (!coin) co_return;
  // A coin already spent keeps its recorded spender and time, but the steps below still run, so a
  // repeated event brings the address, the balances and the held payments up to date again.
  if (coin->status != UTXOStatus::spent) {
    Future<void> writing = putUtxo(walletId, coin->markSpent(event->spentInTxId, time), rows);
    co_await writing;
  }
  Future<std::shared_ptr<const std::vector<BitcoinUtxo>>> listing = rows.unspent();
  std::shared_ptr<const std::vector<BitcoinUtxo>> coins = co_await std::move(listing);
  Future<void> syncing = syncAddress(walletId, coin->address, *coins);
  co_await syncing;
  Future<void> recalculating = recalculateAndPersistForWallet(walletId, time, std::move(coins));
  co_await recalculating;

  // The spender may be one of the wallet's held payments.
  Future<void> seeing = markDeferredSeen(walletId, event->spentInTxId, time);
  co_await seeing;
  // A held coin spent by another transaction than the one holding it: when
  // the holder is a reclaim, it lost the race.
  if (coin->reservationReason == kDeferredSpend && coin->reservedByTxId &&
      *coin->reservedByTxId != event->spentInTxId) {
    // Example: a coin held for transaction A and spent by B passes A as the loser, with the coin's
    // key and B as the winner. If A itself spends the coin, the ids match and nothing fails.
    Future<void> failing = failLostReclaim(walletId, *coin->reservedByTxId, coin->key(), event->spentInTxId, time);
    co_await failing;
  }
}

Future<void> WalletProjection::handleUTXOConfirmationUpdated(
    std::shared_ptr<const UTXOConfirmationUpdatedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  UtxoRows rows = utxoRows(walletId);
  Future<std::optional<BitcoinUtxo>> finding = findOrWarn(*event, rows, event->txid, event->vout);
  const std::optional<BitcoinUtxo> coin = co_await std::move(finding);
  if (!coin) co_return;
  // The height comes with the transaction's proof, not with this count.
  Future<void> writing = putAndRecalculate(
      walletId, coin->copyWith({.confirmations = event->confirmations, .updatedAt = time}), time, rows);
  // The event's count replaces the stored one rather than adding to it, and no status is excluded,
  // so a spent or reserved coin is updated as well.
  co_await writing;
}

Future<void> WalletProjection::handleUTXOReserved(std::shared_ptr<const UTXOReservedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  UtxoRows rows = utxoRows(walletId);
  Future<std::optional<BitcoinUtxo>> finding = findOrWarn(*event, rows, event->txid, event->vout);
  const std::optional<BitcoinUtxo> coin = co_await std::move(finding);
  if (!coin) co_return;
  // Spent is final here: a late reservation would otherwise overwrite that status with reserved.
  if (coin->status == UTXOStatus::spent) {
    coinsLog().warning("UTXOReservedEvent for spent UTXO " + event->txid + ":" + std::to_string(event->vout) +
                       "; ignored");
    co_return;
  }
  // A repeated reservation keeps the status the coin had before the first,
  // never "reserved".
  const UTXOStatus before = coin->status == UTXOStatus::reserved
                                ? coin->statusBeforeReservation.value_or(UTXOStatus::available)
                                : coin->status;
  // Example: a pending coin reserved twice still records pending as its earlier status, while
  // holder, expiry, priority and reason are taken from the second event. If a reserved coin has no
  // earlier status stored, available is recorded.
  BitcoinUtxo reserved = coin->copyWith({.status = UTXOStatus::reserved,
                                         .updatedAt = time,
                                         .reservedByTxId = event->reservedByTxId,
                                         .reservationExpiresAt = event->expiresAt,
                                         .reservationPriority = event->priority,
                                         .reservationReason = event->reservationReason,
                                         .statusBeforeReservation = before});
  Future<void> writing = putAndRecalculate(walletId, std::move(reserved), time, rows);
  co_await writing;
}

Future<void> WalletProjection::handleUTXOReleased(std::shared_ptr<const UTXOReleasedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  UtxoRows rows = utxoRows(walletId);
  Future<std::optional<BitcoinUtxo>> finding = findOrWarn(*event, rows, event->txid, event->vout);
  const std::optional<BitcoinUtxo> coin = co_await std::move(finding);
  if (!coin) co_return;
  // A release of a coin that is not reserved changes nothing, so a repeated release, or one that
  // arrives after the spend, cannot alter its status.
  if (coin->status != UTXOStatus::reserved) co_return;
  // The status to return to is taken from the event, with available as the fallback; the handler
  // does not consult the statusBeforeReservation kept on the coin.
  Future<void> writing = putAndRecalculate(
      walletId, coin->releaseReservation(event->restoredStatus.value_or(UTXOStatus::available), time), time, rows);
  co_await writing;
}

Future<void> WalletProjection::handleUTXOReservationRenewed(std::shared_ptr<const UTXOReservationRenewedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  UtxoRows rows = utxoRows(walletId);
  Future<std::optional<BitcoinUtxo>> finding = findOrWarn(*event, rows, event->txid, event->vout);
  const std::optional<BitcoinUtxo> coin = co_await std::move(finding);
  if (!coin) co_return;
  // A renewal cannot create a reservation: a coin released or spent in the meantime is left as it
  // is.
  if (coin->status != UTXOStatus::reserved) co_return;
  // Only the expiry and the reason move: no balance changes.
  Future<void> writing = putUtxo(
      walletId,
      coin->copyWith({.updatedAt = time,
                      .reservationExpiresAt = event->newExpiresAt,
                      .reservationReason = event->renewalReason ? event->renewalReason : coin->reservationReason}),
      rows);
  // This uses putUtxo alone, without the recalculation the other reservation handlers do. A
  // renewal that names no reason keeps the old one, which matters for a deferred payment's hold
  // because the spend handler recognises it by that reason.
  co_await writing;
}

}  // namespace qm::wallet
