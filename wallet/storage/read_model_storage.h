#pragma once

// `ReadModelStorage`: the read side of the wallet library. The projections
// write wallets, addresses and coins through it; everything else in the
// wallet worker reads them. Two back ends carry the same operations:
// `DbWalletStorage` over the wallet database (rows survive restarts and the
// user-interface side reads them) and `InMemoryWalletStorage` (maps that live
// as long as the process).
//
// Every operation is asynchronous and completes on the caller's event loop.
// A read of something that is not stored answers none, an empty list or map,
// false or 0, never an error. Lists returned belong to the caller. Errors of
// the database reach the caller unchanged; a failure inside a locked
// in-memory operation comes out as a `StorageException`.
//
// Keys: a wallet is named by its id; a coin within a wallet by its key, the
// txid, ":" and the output index in decimal; an address row by (wallet id,
// address text); a transaction row and its address links by (wallet id,
// txid), so one txid may have a row in each wallet that holds it.
//
// "Newest first" for transactions means latest `createdAt` first and, on
// equal times, the row stored first in front.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/block_header.h"
#include "platform/value/value.h"
#include "wallet/model/address_record.h"
#include "wallet/model/bitcoin_transaction.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/deferred_payment.h"
#include "wallet/model/invoice_state.h"
#include "wallet/model/merkle_proof.h"
#include "wallet/model/payment_channel.h"
#include "wallet/model/pending_receive.h"
#include "wallet/storage/deferred_payment_query.h"
#include "wallet/storage/transaction_row_rules.h"

namespace qm::wallet {

// For each address asked about, once and in order of first appearance,
// whether the wallet has a row for it.
using AddressPresence = std::vector<std::pair<std::string, bool>>;

// The address links of one transaction that pay the wallet.
struct TransactionAddresses {
  // The links whose direction is "output", in stored order.
  std::vector<TransactionAddressLink> outputs;

  bool operator==(const TransactionAddresses&) const = default;
};

// A header and the height it is stored at.
using HeaderAtHeight = std::pair<bsv::BlockHeader, std::int64_t>;

// One transaction behind a stuck output that needs a proof, and why.
struct AwaitedAncestorProof {
  std::string txid;
  // The status and block height of the last proof stored for it; none when
  // it never had one.
  std::optional<MerkleProofStatus> proofStatus;
  std::optional<std::int64_t> height;
  std::string reason;

  bool operator==(const AwaitedAncestorProof&) const = default;
  // txid + " (" + (status name, or "no proof") + (" at height " + height)
  // + "): " + reason.
  std::string toString() const;
};

// An output of the wallet that cannot go into a package until the listed
// transactions have a proof on the active chain.
struct OutputAwaitingProof {
  std::string txid;
  std::int64_t vout = 0;
  // Each txid once.
  std::vector<AwaitedAncestorProof> awaiting;
  // The marker of the output's transaction in this wallet: whom to ask for a
  // new package.
  std::optional<std::string> counterpartyMarker;

  bool operator==(const OutputAwaitingProof&) const = default;
  // txid + ":" + vout + " awaits a proof for [" + awaited txids joined by
  // ", " + "]" + (", ask " + marker, or " (no counterparty recorded to ask)").
  std::string toString() const;
};

class ReadModelStorage;
class CoinSums;

// The wallet's outputs that are neither spent nor voided and that some
// unconfirmed transaction behind them keeps from reaching a proof on the
// active chain, in the order of getUTXOs, each with what it awaits. Walks
// inputs through the wallet's transactions and the ancestor store up to 20
// levels above the output's own transaction, each transaction once per call;
// a cycle ends its walk. Only reads; read failures pass to the caller,
// missing or unreadable transactions and the depth limit become reasons.
Future<std::vector<OutputAwaitingProof>> outputsAwaitingAncestorProof(ReadModelStorage& storage, std::string walletId);

// What a check over every open coin of a wallet reads of one coin.
struct CoinOutpoint {
  std::string txid;
  std::int64_t vout = 0;
  UTXOStatus status = UTXOStatus::available;
  std::optional<std::string> reservedByTxId;

  static CoinOutpoint of(const BitcoinUtxo& coin) { return {coin.txid, coin.vout, coin.status, coin.reservedByTxId}; }
};

// What a check of the inputs of a wallet's confirmed transactions reads of
// one row.
struct ConfirmedRawTransaction {
  std::string txid;
  std::optional<std::int64_t> blockHeight;
  std::string rawHex;
};

// Where a page of waiting receives ended: its last receive's time and txid.
struct PendingReceiveCursor {
  DateTime createdAt;
  std::string txid;
};

class ReadModelStorage {
 public:
  virtual ~ReadModelStorage() = default;

  // ---- Wallets ----

  // Creates the wallet's row or merges into it. The metadata map passes
  // through WalletRowRules::normalizeMetadata first; its ArgumentError fails
  // the operation and nothing is written. Stored metadata keeps its keys and
  // the given ones replace or add to them; the wallet type is fixed by the
  // first store; a given network (made canonical) replaces the stored one,
  // none keeps it (a new row takes the default network); a given root address
  // replaces the stored one, none keeps it.
  virtual Future<void> storeWallet(std::string walletId, std::string name, Value metadata,
                                   std::optional<std::string> network = std::nullopt,
                                   std::optional<std::string> rootAddress = std::nullopt) = 0;
  // The wallet row as a map, or none. Its keys differ per back end: see each.
  virtual Future<std::optional<Value>> getWallet(std::string walletId) = 0;
  // The stored wallets' ids, newest first.
  virtual Future<std::vector<std::string>> listWallets() = 0;
  // Removes everything the wallet owns: its row, addresses, coins and every
  // other per-wallet row. Rows shared by all wallets stay. Deleting a wallet
  // that is not stored does nothing.
  virtual Future<void> deleteWallet(std::string walletId) = 0;

  // ---- Addresses ----

  // Adds the wallet's row of the record's address, or replaces it whole.
  virtual Future<void> upsertAddress(std::string walletId, AddressMetadata address) = 0;
  // The distinct addresses the wallet knows (which ones: see each back end).
  virtual Future<std::vector<std::string>> getWalletAddresses(std::string walletId) = 0;
  // The wallet's address records of one purpose, in order of first storage.
  virtual Future<std::vector<AddressMetadata>> getAddressesByPurpose(std::string walletId,
                                                                     std::string purpose) = 0;
  // The wallet's address records, all of them or only those used at least
  // once, latest `createdAt` first (equal times in no fixed order).
  virtual Future<std::vector<AddressMetadata>> getAddressesWithMetadata(std::string walletId,
                                                                        bool includeUnused) = 0;
  // The wallet's record of one address, or none.
  virtual Future<std::optional<AddressMetadata>> getAddressMetadata(std::string walletId, std::string address) = 0;
  // For each given address, once, whether the wallet has a row for it.
  virtual Future<AddressPresence> checkAddresses(std::string walletId, std::vector<std::string> addresses) = 0;

  // Runs `body` so that its writes through this store land together or not
  // at all: in one write transaction of the database back end (joined by
  // every write the body makes, its reads seeing them); the in-memory back
  // end just runs it. Completes with the body's result or failure.
  virtual Future<bool> writeAsOne(std::function<Future<bool>()> body) = 0;
  // True when a write made now joins a write transaction already open
  // around the caller, landing with it or not at all (the database back end
  // inside a transaction of its own database). False by default.
  virtual bool insideOpenWrite() const { return false; }

  // ---- Coins ----

  // Stores a new coin unchanged, or merges the coin into the stored one: the
  // given record wins field by field, except that a missing block height
  // keeps the stored one only when the coin counts at least 1 confirmation,
  // missing plug-in metadata or derivation index keep the stored ones, and
  // the first spender recorded stays.
  virtual Future<void> upsertUTXO(std::string walletId, BitcoinUtxo utxo) = 0;
  // The wallet projection's coin write for the event at journal `position`:
  // upsertUTXO, unless the stored coin was last written for that event or a
  // later one (an event applied again after a restart, whose write would undo
  // what came after it); then nothing is written and the answer is false.
  // The coin remembers the position; upsertUTXO leaves it as it is, and a
  // coin without one is always written.
  virtual Future<bool> upsertUTXOAt(std::string walletId, BitcoinUtxo utxo, std::int64_t position) = 0;
  // The wallet's coin of that output, or none.
  virtual Future<std::optional<BitcoinUtxo>> getUTXO(std::string walletId, std::string txid, std::int64_t vout) = 0;
  // The wallet's coins that are not spent, latest `createdAt` first.
  virtual Future<std::vector<BitcoinUtxo>> getUTXOs(std::string walletId) = 0;
  // The outpoints, statuses and holders of getUTXOs' coins, in its order.
  // The default reads getUTXOs; a back end that can read those fields alone
  // does, so that a wallet of many coins is not held whole for them.
  virtual Future<std::vector<CoinOutpoint>> getUnspentOutpoints(std::string walletId);
  // CoinSums::of(getUTXOs). The default reads getUTXOs; a back end that can
  // walk its rows sums them as it reads, holding no list of every coin.
  virtual Future<std::shared_ptr<const CoinSums>> sumUnspentCoins(std::string walletId);
  // The wallet's coins of one transaction that are not spent, latest
  // `createdAt` first.
  virtual Future<std::vector<BitcoinUtxo>> getUTXOsByTxid(std::string walletId, std::string txid) = 0;
  // The wallet's available coins that carry no plug-in (no "pluginId" entry,
  // or a null one), in order of first storage.
  virtual Future<std::vector<BitcoinUtxo>> getPaymentUTXOs(std::string walletId) = 0;
  // The number of the wallet's spent coins.
  virtual Future<std::int64_t> countSpentUTXOs(std::string walletId) = 0;
  // A number that moves up by one with each write of one of the wallet's
  // coin rows (a positioned write that leaves the row alone is no write), by
  // at least one when the wallet is deleted, and at no other time: the same
  // number read twice means the wallet's coin rows did not change in
  // between. None when the back end keeps no such number (the default, and a
  // database wallet whose coins were not written since the number was kept);
  // a reader then reads the rows afresh.
  virtual Future<std::optional<std::int64_t>> coinRowsVersion(std::string walletId) {
    (void)walletId;
    return makeReadyFuture(std::optional<std::int64_t>());
  }

  // ---- Transactions ----

  // Stores the wallet's row of the transaction or merges the record into it:
  // when TransactionRowRules::setsStatus refuses the record's status over the
  // stored one, the row keeps its status, block height and confirmations;
  // otherwise it takes them (a confirmed record without a height keeps the
  // stored height). Either way the row takes the record's amounts, address
  // lists and `updatedAt`, its raw hex unless empty, and keeps the first
  // non-empty counterparty marker and memo and the first known lock time and
  // version. The wallet id argument is the row's wallet.
  virtual Future<void> storeTransaction(std::string walletId, BitcoinTransaction transaction) = 0;
  // The same merge, except that the record's status always replaces the
  // stored one (a confirmation taken back).
  virtual Future<void> storeRevertedTransaction(std::string walletId, BitcoinTransaction transaction) = 0;
  // The wallet projection's transaction write for the event at journal
  // `position`: storeTransaction, unless the stored row was last written for
  // a later event (an event applied again after a restart, whose write would
  // undo what came after it or reach a row that did not exist yet when the
  // event was first applied); then nothing is written and the answer is
  // false. The row remembers the position; storeTransaction and
  // storeRevertedTransaction leave it as it is.
  virtual Future<bool> storeTransactionAt(std::string walletId, BitcoinTransaction transaction,
                                          std::int64_t position) = 0;
  // The wallet's row of the txid; without a wallet id the row of the wallet
  // that stored the txid first among those that still hold it. None when
  // there is none.
  virtual Future<std::optional<BitcoinTransaction>> getTransaction(
      std::string txid, std::optional<std::string> walletId = std::nullopt) = 0;
  // For each given txid that has a row (once however often given), the row
  // getTransaction without a wallet id answers.
  virtual Future<std::map<std::string, BitcoinTransaction>> getTransactionsBatch(std::vector<std::string> txids) = 0;
  // Every wallet's rows of the distinct given txids, newest first.
  virtual Future<std::vector<BitcoinTransaction>> getTransactionsByTxids(std::vector<std::string> txids) = 0;
  // Every wallet's rows of one status, newest first.
  virtual Future<std::vector<BitcoinTransaction>> getTransactionsByStatus(TransactionStatus status) = 0;
  // The rows of one status updated at or after `since`, latest `updatedAt`
  // first (equal times: the row stored later first), at most `limit`.
  virtual Future<std::vector<BitcoinTransaction>> getTransactionsByStatusSince(TransactionStatus status,
                                                                               DateTime since,
                                                                               std::int64_t limit) = 0;
  // The wallet's rows, newest first.
  virtual Future<std::vector<BitcoinTransaction>> getTransactionHistory(std::string walletId) = 0;
  // Calls `visit` with each of getTransactionHistory's rows that is
  // confirmed and holds raw hex, in its order, one at a time (the record is
  // valid during its call only). The default reads getTransactionHistory; a
  // back end that can walk its rows does, so that a wallet of many
  // transactions is never held whole for this.
  virtual Future<void> visitConfirmedRawTransactions(std::string walletId,
                                                     std::function<void(const ConfirmedRawTransaction&)> visit);
  // Every wallet's confirmed rows at or above the height, together with the
  // confirmed rows without a height, newest first. The answer is the same
  // for either flag; callers pass true.
  virtual Future<std::vector<BitcoinTransaction>> getConfirmedTransactionsFromHeight(std::int64_t height,
                                                                                     bool flag = true) = 0;

  // ---- Transaction-address links ----

  // Replaces the transaction's links by the given list; an empty list leaves
  // none.
  virtual Future<void> storeTransactionAddresses(std::string walletId, std::string txid,
                                                 std::vector<TransactionAddressLink> links) = 0;
  // The transaction's links with direction "output", in stored order; empty
  // for an unknown wallet or txid.
  virtual Future<TransactionAddresses> getTransactionAddresses(std::string walletId, std::string txid) = 0;

  // ---- Pending receives ----

  // Stores the receive, or replaces the wallet's receive of that txid with
  // it, keeping the stored `createdAt` and the stored memo when that is a
  // non-empty text.
  virtual Future<void> storePendingReceive(PendingReceive receive) = 0;
  // Waiting receives of every wallet whose needed height is at most `height`
  // and that come after the cursor, oldest `createdAt` first (equal times by
  // txid), at most min(limit, 64); none for a limit below 1.
  virtual Future<std::vector<PendingReceive>> getPendingReceivesUpToHeight(
      std::int64_t height, std::optional<PendingReceiveCursor> cursor = std::nullopt, std::int64_t limit = 64) = 0;
  // Marks the wallet's waiting receive of the txid resolved now with the
  // text; true when it did, false (and nothing changed) when there is none or
  // it was resolved already.
  virtual Future<bool> resolvePendingReceive(std::string walletId, std::string txid, std::string resolution) = 0;

  // ---- Deferred payments ----

  // Stores the payment, or replaces the wallet's payment of that txid whole.
  virtual Future<void> storeDeferredPayment(DeferredPayment payment) = 0;
  // The wallet projection's write of a payment for the event at journal
  // `position`, guarded as upsertUTXOAt is; storeDeferredPayment keeps the
  // stored position.
  virtual Future<bool> storeDeferredPaymentAt(DeferredPayment payment, std::int64_t position) = 0;
  // The wallet's payment of the txid, or none.
  virtual Future<std::optional<DeferredPayment>> getDeferredPayment(std::string walletId, std::string txid) = 0;
  // One page of the wallet's payments that the query selects, in its order.
  // ArgumentError for a cursor the query cannot read.
  virtual Future<DeferredPaymentPage> listDeferredPayments(std::string walletId, DeferredPaymentQuery query) = 0;

  // ---- Invoices ----

  // Stores the invoice, or replaces the one of that id whole.
  virtual Future<void> storeInvoice(InvoiceReadModel invoice) = 0;
  // The invoice of that id, or none.
  virtual Future<std::optional<InvoiceReadModel>> getInvoice(std::string invoiceId) = 0;
  // The invoices in that status (of one wallet when given), latest
  // `createdAt` first (equal times in no fixed order).
  virtual Future<std::vector<InvoiceReadModel>> listInvoices(InvoiceStatus status,
                                                             std::optional<std::string> walletId = std::nullopt) = 0;
  // listInvoices(status, walletId).
  Future<std::vector<InvoiceReadModel>> getInvoicesByStatus(InvoiceStatus status, std::string walletId) {
    return listInvoices(status, std::move(walletId));
  }
  // Sets the invoice's status and, where given, its txid, amount received
  // and paid time, keeping the rest; an unknown id changes nothing.
  virtual Future<void> updateInvoiceStatus(std::string invoiceId, InvoiceStatus status,
                                           InvoiceReadModel::Changes changes = {}) = 0;
  // Removes every invoice of the wallet (the invoice projection's share of a
  // wallet's deletion); a wallet without invoices changes nothing.
  virtual Future<void> deleteInvoicesOfWallet(std::string walletId) = 0;

  // ---- Payment channels ----

  // Stores the channel, or replaces the one of that id whole.
  virtual Future<void> storePaymentChannel(PaymentChannel channel) = 0;
  // The channel of that id, or none.
  virtual Future<std::optional<PaymentChannel>> getPaymentChannel(std::string channelId) = 0;
  // The wallet's channels in the order first stored.
  virtual Future<std::vector<PaymentChannel>> getPaymentChannelsForWallet(std::string walletId) = 0;
  // Sets the channel's state by name; an unknown id changes nothing. A name
  // of no PaymentChannelState: see each back end.
  virtual Future<void> updatePaymentChannelState(std::string channelId, std::string stateName) = 0;
  // Removes every channel of the wallet (the channel projection's share of a
  // wallet's deletion); a wallet without channels changes nothing.
  virtual Future<void> deletePaymentChannelsOfWallet(std::string walletId) = 0;

  // ---- Block headers ----
  //
  // Reads see active headers only: those not marked orphaned. The tip is the
  // active header of greatest height. Hashes are 64 lower-case hex digits in
  // display order.

  // Stores the header at the height (see storeBlockHeadersBulk).
  virtual Future<void> storeBlockHeader(bsv::BlockHeader header, std::int64_t height) = 0;
  // Stores the headers in list order as one write: a header stored again is
  // active again at the height given last, a header given twice is stored
  // once at its later height. Nothing for an empty list.
  virtual Future<void> storeBlockHeadersBulk(std::vector<HeaderAtHeight> headers) = 0;
  // The active header of that hash, or none.
  virtual Future<std::optional<bsv::BlockHeader>> getBlockHeaderByHash(std::string hash) = 0;
  // The active header at that height, or none.
  virtual Future<std::optional<bsv::BlockHeader>> getBlockHeaderByHeight(std::int64_t height) = 0;
  // The height of the active header of that hash, or none.
  virtual Future<std::optional<std::int64_t>> getHeightByBlockHash(std::string hash) = 0;
  // The active headers from height `from` to `to` (both included), by
  // ascending height; empty when from > to.
  virtual Future<std::vector<bsv::BlockHeader>> getBlockHeaderRange(std::int64_t from, std::int64_t to) = 0;
  // The `count` active headers of greatest height, highest first; empty for
  // a count below 1.
  virtual Future<std::vector<bsv::BlockHeader>> getRecentHeaders(std::int64_t count) = 0;
  // The active header of greatest height, or none.
  virtual Future<std::optional<bsv::BlockHeader>> getChainTip() = 0;
  // The tip's height; 0 without an active header.
  virtual Future<std::int64_t> getBestHeight() = 0;
  // Takes the header of that hash out of the active chain; an unknown hash
  // changes nothing.
  virtual Future<void> markHeaderAsOrphaned(std::string hash) = 0;
  // A switch of the active chain as one write: marks the headers of
  // `orphanedHashes` orphaned, then stores `branch` as storeBlockHeadersBulk
  // does. All or nothing: a failure throws and leaves every header as it was,
  // so a restart never finds half a switch (gaps, or a lower tip).
  virtual Future<void> reorganizeHeaders(std::vector<std::string> orphanedHashes,
                                         std::vector<HeaderAtHeight> branch) = 0;

  // ---- Merkle proofs ----
  //
  // Each txid keeps the history of its proofs, in the order each row was
  // first written; its current proof is the last verified or pendingHeader
  // row. Writes follow the plans of merkle_proof_rows.h whole.

  // Stores the proof under the txid by planMerkleProofStore, orphaning in the
  // same write the rows the plan names.
  virtual Future<void> storeMerkleProof(std::string txid, MerkleProof proof) = 0;
  // The txid's current proof, or none.
  virtual Future<std::optional<MerkleProof>> getMerkleProof(std::string txid) = 0;
  // Every row of the txid, in row order.
  virtual Future<std::vector<MerkleProof>> getMerkleProofHistory(std::string txid) = 0;
  // The current proof of each listed txid that has one.
  virtual Future<std::map<std::string, MerkleProof>> getMerkleProofsBatch(std::vector<std::string> txids) = 0;
  // Every row of that status (order: see each back end).
  virtual Future<std::vector<MerkleProof>> getMerkleProofsByStatus(MerkleProofStatus status) = 0;
  // The rows of that status whose block height lies from `from` to `to`,
  // both included; empty when to < from.
  virtual Future<std::vector<MerkleProof>> getMerkleProofsByStatusBetweenHeights(MerkleProofStatus status,
                                                                                 std::int64_t from,
                                                                                 std::int64_t to) = 0;
  // The rows of that status whose statusChangedAt is set and at or after
  // `since`.
  virtual Future<std::vector<MerkleProof>> getMerkleProofsByStatusChangedSince(MerkleProofStatus status,
                                                                               DateTime since) = 0;
  // The verified and pendingHeader rows naming that block.
  virtual Future<std::vector<MerkleProof>> getMerkleProofsForBlock(std::string blockHash) = 0;
  // Orphans the txid's current row of that path and block by
  // planMerkleProofOrphan, at `at` or now; true when a row changed.
  virtual Future<bool> markMerkleProofOrphaned(std::string txid, std::optional<std::string> blockHash,
                                               std::vector<std::string> path,
                                               std::optional<DateTime> at = std::nullopt) = 0;

  // ---- Ancestors ----

  // Keeps the raw hex of the txid unless one is stored already.
  virtual Future<void> storeAncestorTransaction(std::string txid, std::string rawHex) = 0;
  // The stored raw hex of each listed txid that has one.
  virtual Future<std::map<std::string, std::string>> getAncestorTransactionsBatch(std::vector<std::string> txids) = 0;

  // outputsAwaitingAncestorProof over this store.
  Future<std::vector<OutputAwaitingProof>> getOutputsAwaitingAncestorProof(std::string walletId) {
    return outputsAwaitingAncestorProof(*this, std::move(walletId));
  }

 protected:
  // The receive a store leaves over `existing` (none for a first store).
  static PendingReceive mergedReceive(const std::optional<PendingReceive>& existing, PendingReceive given) {
    if (existing) {
      given.createdAt = existing->createdAt;
      given.memo = TransactionRowRules::counterpartyMarkerAfter(existing->memo, given.memo);
    }
    return given;
  }

  // True when the coin's plug-in metadata names a plug-in.
  static bool carriesPlugin(const BitcoinUtxo& utxo) {
    if (!utxo.pluginMetadata || !utxo.pluginMetadata->isMap()) return false;
    const Value* id = utxo.pluginMetadata->get("pluginId");
    return id != nullptr && !id->isNull();
  }
};

}  // namespace qm::wallet
