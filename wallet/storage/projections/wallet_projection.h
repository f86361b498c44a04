#pragma once

// `WalletProjection`: turns the journaled events of the wallet aggregate into
// the wallet read model (the wallet row with its balances and counts, the
// address rows, the coin rows). A runtime::ProjectionActor runs it, handing
// it one event at a time in journal order. The rows are its only memory but
// for one copy kept between events: each wallet's coins that are not spent,
// with the storage's coin-rows version they belong to. An event takes the
// copy only while the version is unchanged (otherwise it reads the rows),
// and the copy takes each coin write of the projection read back as stored
// (or is dropped when the version moved by more than that write), so it
// always equals a fresh read; a failed event drops every copy.
//
// Every handler reads the rows as they stand, takes the time of every row it
// writes from the event's timestamp (never the clock) and writes whole
// records, so an event applied a second time (a replay from the start over
// the in-memory store, or from a checkpoint after a restart) leaves the rows
// as they were. A handler that finds a row it needs missing logs a warning on
// the logger "WalletProjection" and still answers the event as applied; only
// storage failures end `handle` with an error. The rows of one event are
// written as one (ReadModelStorage::writeAsOne): over the database back end
// a failed event leaves none of its writes.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/script.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "runtime/projection.h"
#include "wallet/core/released_deferred_input.h"
#include "wallet/core/wallet_events.h"
#include "wallet/model/address_record.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/deferred_payment.h"
#include "wallet/storage/coin_sums.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

class ScriptTypeRegistry;

class WalletProjection : public runtime::Projection {
 public:
  static constexpr const char* kProjectionId = "wallet-projection";

  explicit WalletProjection(std::shared_ptr<ReadModelStorage> storage);

  // "wallet-projection".
  std::string projectionId() const override;
  // Exactly the wallet event classes that `handle` answers true for.
  std::vector<std::type_index> interestedEventTypes() const override;
  // True when the event's class has a handler (after awaiting it, whatever
  // rows it found) or is an address label update (no work: the read model
  // keeps no label history); false for every other class and for events
  // that are not wallet events. A storage failure fails the future.
  Future<bool> handle(runtime::EventPtr event) override;
  // `handle` for the event at that journal position: a coin or held-payment
  // row that an event at this position or a later one wrote already is left
  // as it stands, so applying again the events after the last checkpoint
  // (after a crash, or a rebuild over kept rows) never undoes what later
  // events did. Within one event a row it wrote may be written again.
  Future<bool> handleAt(runtime::EventPtr event, std::int64_t position) override;
  // Always 0: the runtime keeps the real position in its checkpoint row, and
  // without one the read model is rebuilt from the first event.
  Future<std::int64_t> getCheckpoint() override;
  // Drops the kept coin copies: they may hold rows that were rolled back;
  // and the balance writes held back, which the rollback took.
  void writesRolledBack() override;
  // Within a run whose writes join one transaction of the database back
  // end, a wallet row's balance write is held back while only later balance
  // writes, which set the same entries again, follow it: every other read or
  // write of the row first writes what is held, and the run's end writes
  // the rest before the commit.
  void runStarts() override;
  Future<void> runEnds() override;
  // The kept copy of the wallet's coins that are not spent when it equals
  // the wallet's coin rows at `version` (ReadModelStorage::coinRowsVersion),
  // null otherwise: a reader that has just read that version may take it in
  // place of reading every coin. The list handed out is never changed.
  std::shared_ptr<const std::vector<BitcoinUtxo>> keptCoinsAt(const std::string& walletId,
                                                              std::int64_t version) const {
    return knownCoinsAt(walletId, version);
  }
  // The sums of that kept copy (CoinSums), on the same terms; a reader that
  // only adds the coins up takes these and leaves the list alone.
  std::shared_ptr<const CoinSums> keptSumsAt(const std::string& walletId, std::int64_t version) const;

 private:
  friend class WalletProjectionTestPeer;

  // The coin rows of one wallet as one event sees them: the rows that are
  // not spent, read once, with the rows this event wrote laid over them.
  // Made fresh for each event; never outlives the handler.
  class UtxoRows {
   public:
    UtxoRows(std::shared_ptr<ReadModelStorage> storage, std::string walletId, WalletProjection* owner = nullptr)
        : storage_(std::move(storage)), walletId_(std::move(walletId)), owner_(owner) {}

    // The stored coin of that output, or none; always read afresh.
    Future<std::optional<BitcoinUtxo>> find(std::string txid, std::int64_t vout);
    // The stored coins of the transaction that are not spent; always read
    // afresh.
    Future<std::vector<BitcoinUtxo>> outputsOf(std::string txid);
    // Records a row this event wrote, once the list is loaded (before that
    // the first load reads it from the storage anyway); a later row of the
    // same key replaces the earlier one.
    void put(const BitcoinUtxo& utxo);
    // The wallet's coins that were not spent when first read in this event,
    // with every recorded row in place of the row of its key and the rows of
    // new keys last, in order of recording. May hold rows that became spent
    // during the event: every consumer skips spent rows. Shared rather than
    // copied: a coin event reads the list once and hands it on whole. With
    // an owner, the first load takes the owner's kept copy when the coin-rows
    // version still matches it, and otherwise keeps the rows it read as the
    // owner's copy.
    Future<std::shared_ptr<const std::vector<BitcoinUtxo>>> unspent();

   private:
    std::shared_ptr<ReadModelStorage> storage_;
    std::string walletId_;
    WalletProjection* owner_;
    std::vector<BitcoinUtxo> overrides_;
    std::unordered_map<std::string, std::size_t> overrideIndex_;
    std::shared_ptr<const std::vector<BitcoinUtxo>> loaded_;
  };

  // The wallet row's parts this projection uses.
  struct WalletRow {
    std::string name;
    std::optional<std::string> rootAddress;
    std::optional<std::string> network;  // "network", else "networkType"
    ValueMap metadata;                   // empty when the row has none
  };

  // handle and handleAt: the event applied with its position, if known.
  Future<bool> applyEvent(runtime::EventPtr event, std::optional<std::int64_t> position);

  template <class E, Future<void> (WalletProjection::*Handler)(std::shared_ptr<const E>)>
  static Future<bool> applied(WalletProjection& self, std::shared_ptr<const E> event);
  struct Dispatch;
  static const Dispatch& dispatch();

  UtxoRows utxoRows(std::string walletId) { return UtxoRows(storage_, std::move(walletId), this); }

  // The kept copy of a wallet's coins that are not spent, and the coin-rows
  // version it equals.
  struct KnownCoins {
    std::int64_t version = 0;
    std::shared_ptr<std::vector<BitcoinUtxo>> rows;
    // Each row's place in `rows` by coin key, made on the first write after
    // the rows were kept: a write then finds its row without making the key
    // of every coin before it.
    std::unordered_map<std::string, std::size_t> places;
    // The sums of `rows`, moved with each row as it is.
    std::shared_ptr<CoinSums> sums;
  };
  // The kept copy when it belongs to that version; null otherwise.
  std::shared_ptr<const std::vector<BitcoinUtxo>> knownCoinsAt(const std::string& walletId,
                                                               std::int64_t version) const;
  // Keeps the rows, read at that version, as the wallet's copy.
  void keepCoins(const std::string& walletId, std::int64_t version, std::shared_ptr<std::vector<BitcoinUtxo>> rows);
  // After a coin write: the wallet's kept copy takes the row as stored now
  // (a spent or missing row leaves it) when the coin-rows version moved by
  // this write alone, and is dropped otherwise.
  Future<void> noteCoinWritten(std::string walletId, std::string txid, std::int64_t vout);
  // The sums of the wallet's kept copy when `coins` is that copy; null
  // otherwise.
  std::shared_ptr<const CoinSums> sumsOfKept(const std::string& walletId, const std::vector<BitcoinUtxo>& coins) const;
  Future<std::optional<WalletRow>> readWallet(std::string walletId);
  // The parts of a wallet row (as getWallet answers it) the projection uses.
  static std::optional<WalletRow> walletRowParts(const std::optional<Value>& row);
  // Writes the wallet's held balance write, if any.
  Future<void> writeHeldBalances(std::string walletId);
  // The wallet row as getWallet answers it, read once per event: the event
  // keeps what it read until it writes or deletes the row itself (no other
  // writer changes a wallet row of the read model).
  Future<std::optional<Value>> walletRow(std::string walletId);
  // The wallet's network as its row names it ("network", else
  // "networkType"); none without a row. Kept from one event to the next:
  // only writeWallet and a deletion change it, and both keep it exact.
  Future<std::optional<std::string>> walletNetwork(std::string walletId);
  // storeWallet, dropping the event's copy of the row; the kept network
  // becomes the one the store keeps for the network given.
  Future<void> writeWallet(std::string walletId, std::string name, Value metadata,
                           std::optional<std::string> network, std::optional<std::string> rootAddress);

  // ---- wallet life cycle ----
  Future<void> handleWalletCreated(std::shared_ptr<const WalletCreatedEvent> event);
  Future<void> handleWalletConfigurationUpdated(std::shared_ptr<const WalletConfigurationUpdatedEvent> event);
  Future<void> handleWalletDeleted(std::shared_ptr<const WalletDeletedEvent> event);

  // ---- addresses ----
  Future<void> handleAddressGenerated(std::shared_ptr<const AddressGeneratedEvent> event);
  Future<void> handleAddressDiscovered(std::shared_ptr<const AddressDiscoveredEvent> event);
  Future<void> handleType42AddressRecorded(std::shared_ptr<const Type42AddressRecordedEvent> event);
  Future<void> handleWatchAddressAdded(std::shared_ptr<const WatchAddressAddedEvent> event);
  Future<void> handleLockKeyAdded(std::shared_ptr<const LockKeyAddedEvent> event);

  // Merges `fresh` with the stored row of its address (preservingUsage) and
  // writes the result.
  Future<void> storeAddress(std::string walletId, AddressMetadata fresh);
  // `fresh`, or, when the address has a row, `fresh` with the stored
  // balance, use times and creation time, the larger usage count, and the
  // stored derivation path and index where fresh has none: a later address
  // event may change a known address's label or purpose, never its usage.
  Future<AddressMetadata> preservingUsage(std::string walletId, AddressMetadata fresh);
  // The row with that balance, use times and usage count; createdAt,
  // derivationIndex and derivationPath replaced when given.
  static AddressMetadata copyAddress(const AddressMetadata& row, BigInt balance, std::optional<DateTime> firstUsedAt,
                                     std::optional<DateTime> lastUsedAt, std::int64_t usageCount,
                                     std::optional<DateTime> createdAt = std::nullopt,
                                     std::optional<std::int64_t> derivationIndex = std::nullopt,
                                     std::optional<std::string> derivationPath = std::nullopt);
  // Sets the address row's balance to the sum of the given coins of that
  // address that are not spent and, with `newUseAt`, counts one more use.
  // Writes nothing when neither changes; an empty address does nothing; an
  // address without a row is logged and skipped. The caller awaits it at
  // once: it keeps `coins` alive. `stored` is the address row as it stands,
  // when the caller has just read it; otherwise the row is read.
  Future<void> syncAddress(std::string walletId, std::string address, const std::vector<BitcoinUtxo>& coins,
                           std::optional<DateTime> newUseAt = std::nullopt,
                           std::optional<AddressMetadata> stored = std::nullopt);
  // Stores a new address row (keeping a stored row's usage) and updates the
  // wallet's address count; answers the wallet metadata the count left.
  Future<std::optional<ValueMap>> addAddress(std::string walletId, AddressMetadata fresh, DateTime time);
  // addAddress for an address of the wallet's own key, then recalculateForNewKey.
  Future<void> addKeyAddress(std::string walletId, AddressMetadata fresh, DateTime time);
  // A new key may make coins signable: recalculates when the wallet metadata
  // counts coins it could not sign alone (or, lacking that count, any coin).
  Future<void> recalculateForNewKey(std::string walletId, std::optional<ValueMap> metadata, DateTime time);

  // ---- coins ----
  Future<void> handleUTXOReceived(std::shared_ptr<const UTXOReceivedEvent> event);
  Future<void> handleUTXOMarkedAvailable(std::shared_ptr<const UTXOMarkedAvailableEvent> event);
  Future<void> handleUTXOSpent(std::shared_ptr<const UTXOSpentEvent> event);
  Future<void> handleUTXOConfirmationUpdated(std::shared_ptr<const UTXOConfirmationUpdatedEvent> event);
  Future<void> handleUTXOReserved(std::shared_ptr<const UTXOReservedEvent> event);
  Future<void> handleUTXOReleased(std::shared_ptr<const UTXOReleasedEvent> event);
  Future<void> handleUTXOReservationRenewed(std::shared_ptr<const UTXOReservationRenewedEvent> event);

  // Logs that the event names a coin the read model does not hold.
  static void warnMissingUtxo(const WalletEvent& event, const std::string& txid, std::int64_t vout);
  // Puts the marker (or memo) on the wallet's row of the transaction when
  // that row exists and has none yet; an absent or empty one does nothing.
  Future<void> stampCounterpartyMarker(std::string walletId, std::string txid, std::optional<std::string> marker);
  Future<void> stampMemo(std::string walletId, std::string txid, std::optional<std::string> memo);
  // The script's metadata as the wallet's network reads it; none for an
  // empty or unreadable script.
  Future<std::optional<Value>> scriptMetadataOf(std::string walletId, std::string scriptHex);
  // The stored coin of that output, or none after warning that the read
  // model does not hold it. The caller awaits it at once: it keeps `event`
  // and `rows` alive.
  Future<std::optional<BitcoinUtxo>> findOrWarn(const WalletEvent& event, UtxoRows& rows, std::string txid,
                                                std::int64_t vout);
  // Writes the coin, then recalculates from the event's view of the coins.
  Future<void> putAndRecalculate(std::string walletId, BitcoinUtxo coin, DateTime time, UtxoRows& rows);
  // Recalculates from the event's view of the wallet's coins.
  Future<void> recalculateFromRows(std::string walletId, DateTime time, UtxoRows& rows);
  // Writes the coin and, when written, records it in `rows`.
  Future<void> putUtxo(const std::string& walletId, BitcoinUtxo coin, UtxoRows& rows);
  // Every coin and held-payment write of the handlers goes through these:
  // for an event with a journal position, a row already written for that
  // event or a later one is left alone (false), except a row this same event
  // wrote; without a position the row is written.
  Future<bool> writeCoin(std::string walletId, BitcoinUtxo coin);
  Future<bool> writePayment(DeferredPayment payment);
  // The transaction row writes of the handlers that create a row or move
  // its stage (recorded, imported, confirmed, status updated, failed): for
  // an event with a journal position, a row a later event wrote already is
  // left alone; without a position the row is written. A status journaled
  // before its transaction's row exists so reaches no row when applied
  // again either.
  Future<void> writeTransaction(std::string walletId, BitcoinTransaction transaction);

  // ---- deferred payments ----
  Future<void> handleTransactionSpendDeferred(std::shared_ptr<const TransactionSpendDeferredEvent> event);
  Future<void> handleNetworkStatusChecked(std::shared_ptr<const TransactionNetworkStatusCheckedEvent> event);
  Future<void> handleDeferredFailed(std::shared_ptr<const DeferredTransactionFailedEvent> event);
  Future<void> handleDeferredCancelled(std::shared_ptr<const DeferredTransactionCancelledEvent> event);
  Future<void> handleDeferredSpendReclaimed(std::shared_ptr<const DeferredSpendReclaimedEvent> event);
  Future<void> handleDeferredSpendCompleted(std::shared_ptr<const DeferredSpendCompletedEvent> event);

  // A failed or cancelled held payment: the row resolved when outstanding, a
  // reclaim's holds handed back to the payment it reclaims, the released
  // inputs still reserved for it freed, its pending outputs voided.
  Future<void> handleDeferredResolution(const WalletEvent& event, std::string txid, DeferredPaymentState state,
                                        std::vector<ReleasedDeferredInput> releasedInputs,
                                        std::optional<std::string> reason);
  // When `row` is a reclaim, resolves the outstanding payment it reclaims:
  // reclaimed, its transaction failed, its pending outputs voided.
  Future<void> resolveReclaimedBy(std::string walletId, DeferredPayment row, DateTime time);
  // The spender of a coin may be a held payment: it is on the network now.
  Future<void> markDeferredSeen(std::string walletId, std::string txid, DateTime time);
  // An outstanding reclaim whose held input another transaction spent first
  // can never be mined: failed, with its remaining holds handed back to the
  // payment it reclaimed.
  Future<void> failLostReclaim(std::string walletId, std::string reclaimTxid, std::string inputKey,
                               std::string spenderTxid, DateTime time);
  // Moves the coins held for the reclaim back to the hold of the payment it
  // reclaims, when that payment is still outstanding; true when a coin moved.
  Future<bool> returnReclaimedHolds(std::string walletId, std::string reclaimedTxid, std::string reclaimTxid,
                                    DateTime time, UtxoRows& rows);
  // The transaction row becomes failed unless it is confirmed or failed.
  Future<void> failTransactionRow(std::string walletId, std::string txid, DateTime time);

  // ---- transactions ----
  // The recorded, confirmed (its last step) and status-updated handlers log
  // a failure and count the event as applied, except a failure of the store
  // itself (StorageException, db::DatabaseError): that one fails the event,
  // so it is offered again instead of its row being lost.
  Future<void> handleTransactionRecorded(std::shared_ptr<const TransactionRecordedEvent> event);
  Future<void> handleTransactionImported(std::shared_ptr<const TransactionImportedEvent> event);
  Future<void> handleTransactionConfirmed(std::shared_ptr<const TransactionConfirmedEvent> event);
  Future<void> handleTransactionStatusUpdated(std::shared_ptr<const TransactionStatusUpdatedEvent> event);
  Future<void> handleTransactionConfirmationReverted(
      std::shared_ptr<const TransactionConfirmationRevertedEvent> event);
  Future<void> handleTransactionVoided(std::shared_ptr<const TransactionVoidedEvent> event);
  Future<void> handleRejectedTransactionVoided(std::shared_ptr<const RejectedTransactionVoidedEvent> event);
  // The row failed unless confirmed or failed, its pending outputs voided.
  Future<void> voidTransaction(std::string walletId, std::string txid, DateTime time);
  // Writes the confirmation's height onto every output of the transaction
  // that lacks it and recalculates when one changed; failures are logged.
  Future<void> stampProvenHeightOnOutputs(std::shared_ptr<const TransactionConfirmedEvent> event);

  // ---- ancestors, proofs and address links ----
  Future<void> handleTransactionAncestorsRecorded(std::shared_ptr<const TransactionAncestorsRecordedEvent> event);
  // Keeps each ancestor that hashes to its txid, with its proof when it
  // carries one; the others are logged and skipped.
  Future<void> storeAncestors(std::string txid, std::vector<BeefAncestor> ancestors);
  // Stores the proof a BUMP gives for the txid, checked against the stored
  // header at its height: verified, pendingHeader while the header (or,
  // with awaitConfirmation, the confirmation) is still to come, or, when the
  // header contradicts it, by storeContradictedProof. Never fails: every
  // failure is logged.
  Future<void> storeMerkleProofFromBump(std::string txid, std::string bumpHex, bool awaitConfirmation = false);
  // A proof whose root disagrees with the active header chain: stored as
  // rejected, or the live proof of the same path orphaned when it named a
  // block, or nothing when it was seen before; logged with `check`, the
  // check's text form.
  Future<void> storeContradictedProof(std::string txid, std::int64_t blockHeight, std::int64_t index,
                                      std::vector<std::string> nodes, std::string check);
  // Records which block a once-rejected proof of that path belonged to, when
  // no row of the txid names the block yet.
  Future<void> orphanRejectedRevertedProof(std::string txid, std::string blockHash, std::vector<std::string> nodes,
                                           DateTime at);
  // Links the transaction to the given addresses its outputs pay, and each
  // input to the address and amount of the output it spends where that
  // output is known; the others stay unlinked (logged). Replaces the
  // transaction's links. A transaction that does not parse fails.
  Future<void> createTransactionAddressJunctions(std::string walletId, std::string txid,
                                                 std::vector<std::string> addresses, BitcoinTransaction record,
                                                 std::vector<BeefAncestor> ancestors = {},
                                                 bool spendsOurUtxos = false);
  // The parents of the inputs found among the given ancestors, then the
  // ancestor store, then the wallet's transaction rows, by txid; only those
  // that hash to their txid.
  Future<std::map<std::string, bsv::Transaction>> resolveInputParents(std::string walletId,
                                                                      bsv::Transaction transaction,
                                                                      std::vector<BeefAncestor> ancestors);
  // Where an output script pays, as an address link names it: an address,
  // "multisig:<keys sorted>", "scripthash:<hash>", or "script:<SHA-256 of
  // its hex>"; none for data outputs and scripts that cannot be read.
  static std::optional<std::string> destinationOf(const bsv::Script& script, const ScriptTypeRegistry& registry);
  static std::optional<std::string> extractPaymentDestination(const Value& metadata, const bsv::Script& script);

  // ---- coin steps shared by the transaction and deferred-payment handlers ----
  // Turns the transaction's pending outputs voided (or, for unvoid, voided
  // back to pending), recording each in `rows`; true when a row changed.
  Future<bool> voidOwnOutputs(std::string walletId, std::string txid, DateTime time, UtxoRows& rows);
  Future<bool> unvoidOwnOutputs(std::string walletId, std::string txid, DateTime time, UtxoRows& rows);
  Future<bool> turnOwnOutputs(std::string walletId, std::string txid, DateTime time, UtxoRows& rows, UTXOStatus from,
                              UTXOStatus to);

  // ---- balances and counts ----
  // Recomputes every balance and coin count of the wallet row from `coins`
  // (the wallet's coins that are not spent when none is given); a wallet
  // without a row is logged and nothing is written.
  Future<void> recalculateAndPersistForWallet(std::string walletId, DateTime time,
                                              std::shared_ptr<const std::vector<BitcoinUtxo>> coins = nullptr);
  // Writes the wallet's address count; answers the metadata written, or none
  // (logged) when the wallet has no row.
  Future<std::optional<ValueMap>> updateWalletAddressCount(std::string walletId, DateTime time);

  std::shared_ptr<ReadModelStorage> storage_;
  std::int64_t checkpoint_ = 0;
  // The journal position of the event being applied (none through
  // `handle`), and the coin and payment rows it wrote so far.
  std::optional<std::int64_t> position_;
  std::unordered_set<std::string> writtenRows_;
  // The wallet rows the event at hand read, by wallet; kept only while an
  // event is applied (inEvent_).
  std::unordered_map<std::string, std::optional<Value>> walletRows_;
  bool inEvent_ = false;
  // The network of each wallet row read or written since the last failure
  // or rollback: the coin and transaction events need it once each, and it
  // outlives the event because it changes only with a wallet write.
  std::unordered_map<std::string, std::optional<std::string>> networks_;
  // The kept copies, by wallet.
  std::unordered_map<std::string, KnownCoins> knownCoins_;
  // A balance write held back within a run (runStarts), by wallet: the row
  // as read before it (what a later balance calculation reads in its place:
  // the write changes only entries that calculation sets again) and the
  // write itself.
  struct HeldBalances {
    std::optional<Value> rowBefore;
    std::string name;
    Value metadata;
    std::optional<std::string> network;
    std::optional<std::string> rootAddress;
  };
  bool holdingBalances_ = false;
  std::map<std::string, HeldBalances> heldBalances_;
};

}  // namespace qm::wallet
