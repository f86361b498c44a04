#pragma once

// `DbWalletStorage`: the read model in the collections of the wallet
// database. It holds the database instance it was built with (opened and
// closed by its owner) and keeps no rows between operations, so every read
// sees the rows as committed at that moment, also those written by another
// holder of the same file. The one thing it keeps is the header rows' index
// of hashes (BlockHeaderStore), which follows the committed rows before
// every lookup. Inside `writeAsOne` the write
// transaction keeps the wallet, address, coin, tally and transaction rows it
// reads or writes in memory until it commits (db::Database::
// keepRowsUntilCommit): what it reads and what it commits are the same as
// without, but a row written by many of its steps reaches SQLite once.
//
// Every write is one write transaction (runtime::DbWriteScope, so a write
// started inside another one joins it) that looks the row up by its natural
// key and reuses its id: a write lands whole or not at all, and a row is
// replaced, never doubled. Header writes alone commit without a sync (peers
// hand the headers out again; writeHeaders says why no durable row can name
// one lost). Reads are single queries on the collections' indexes. Errors of
// the database reach the caller unchanged.
//
// Back-end specifics: `getWallet` answers "walletId", "name", "walletType",
// "network", "rootAddress", "derivationIndex", "isCreated", "createdAt" and
// "lastAccessedAt" (ISO-8601), "confirmedBalance", "unconfirmedBalance" and
// "metadata"; a row marked deleted counts as absent. `listWallets` is by
// creation time, latest first (on equal times the later row first).
// `getWalletAddresses` lists only addresses that have a row. A re-stored
// coin or transaction keeps the `createdAt` of its first storage; a
// transaction row also records `confirmedAt`, the `updatedAt` of the store
// that first made it confirmed. Transactions of one `createdAt` come in row
// id order, which is the order of first storage, in every list.
//
// Beside the coin rows each wallet has a tally (`coinTallySchema`): its
// spent coins and its coin writes, moved by every coin write in the same
// write transaction, so `countSpentUTXOs` reads one row instead of counting a
// history that only grows, and `coinRowsVersion` is the count of writes. A
// wallet without a tally row (a file from before the tally, with no coin
// written since) and a database opened without the tally's collection are
// counted from the coin rows and have no version; the first coin write makes
// the row, its spent count from the rows.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/database.h"
#include "wallet/storage/block_header_store.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

class DbWalletStorage : public ReadModelStorage {
 public:
  // Moves a header table of the older layout forward first
  // (migrateBlockHeaderLayout), unless a write transaction of the instance
  // is open: then the first header write does.
  explicit DbWalletStorage(std::shared_ptr<db::Database> database);

  // "WalletCoinTally": one row per wallet ("walletId", unique) with
  // "spentCount", the number of its coin rows whose status is spent, and
  // "coinWrites", the coin writes and deletions of the wallet since the row
  // was made. A deleted wallet keeps its row, at no spent coin.
  static const db::CollectionSchema& coinTallySchema();

  Future<void> storeWallet(std::string walletId, std::string name, Value metadata,
                           std::optional<std::string> network = std::nullopt,
                           std::optional<std::string> rootAddress = std::nullopt) override;
  Future<std::optional<Value>> getWallet(std::string walletId) override;
  Future<std::vector<std::string>> listWallets() override;
  Future<void> deleteWallet(std::string walletId) override;
  // deleteWallet's rows, in the caller's write transaction: every
  // per-wallet row of the wallet goes (its tally stays, at no spent coin,
  // with the deletion counted as a coin write); shared rows stay.
  static void removeWalletRows(db::Database& database, const std::string& walletId);

  Future<void> upsertAddress(std::string walletId, AddressMetadata address) override;
  Future<std::vector<std::string>> getWalletAddresses(std::string walletId) override;
  Future<std::vector<AddressMetadata>> getAddressesByPurpose(std::string walletId, std::string purpose) override;
  Future<std::vector<AddressMetadata>> getAddressesWithMetadata(std::string walletId, bool includeUnused) override;
  Future<std::optional<AddressMetadata>> getAddressMetadata(std::string walletId, std::string address) override;
  Future<AddressPresence> checkAddresses(std::string walletId, std::vector<std::string> addresses) override;

  Future<bool> writeAsOne(std::function<Future<bool>()> body) override;
  bool insideOpenWrite() const override;
  Future<void> upsertUTXO(std::string walletId, BitcoinUtxo utxo) override;
  Future<bool> upsertUTXOAt(std::string walletId, BitcoinUtxo utxo, std::int64_t position) override;
  Future<std::optional<BitcoinUtxo>> getUTXO(std::string walletId, std::string txid, std::int64_t vout) override;
  Future<std::vector<BitcoinUtxo>> getUTXOs(std::string walletId) override;
  Future<std::vector<CoinOutpoint>> getUnspentOutpoints(std::string walletId) override;
  Future<std::shared_ptr<const CoinSums>> sumUnspentCoins(std::string walletId) override;
  Future<std::vector<BitcoinUtxo>> getUTXOsByTxid(std::string walletId, std::string txid) override;
  Future<std::vector<BitcoinUtxo>> getPaymentUTXOs(std::string walletId) override;
  Future<std::int64_t> countSpentUTXOs(std::string walletId) override;
  Future<std::optional<std::int64_t>> coinRowsVersion(std::string walletId) override;

  Future<void> storeTransaction(std::string walletId, BitcoinTransaction transaction) override;
  Future<void> storeRevertedTransaction(std::string walletId, BitcoinTransaction transaction) override;
  Future<bool> storeTransactionAt(std::string walletId, BitcoinTransaction transaction,
                                  std::int64_t position) override;
  Future<std::optional<BitcoinTransaction>> getTransaction(std::string txid,
                                                           std::optional<std::string> walletId = std::nullopt) override;
  Future<std::map<std::string, BitcoinTransaction>> getTransactionsBatch(std::vector<std::string> txids) override;
  Future<std::vector<BitcoinTransaction>> getTransactionsByTxids(std::vector<std::string> txids) override;
  Future<std::vector<BitcoinTransaction>> getTransactionsByStatus(TransactionStatus status) override;
  Future<std::vector<BitcoinTransaction>> getTransactionsByStatusSince(TransactionStatus status, DateTime since,
                                                                       std::int64_t limit) override;
  Future<std::vector<BitcoinTransaction>> getTransactionHistory(std::string walletId) override;
  Future<void> visitConfirmedRawTransactions(std::string walletId,
                                             std::function<void(const ConfirmedRawTransaction&)> visit) override;
  Future<std::vector<BitcoinTransaction>> getConfirmedTransactionsFromHeight(std::int64_t height,
                                                                             bool flag = true) override;
  Future<void> storeTransactionAddresses(std::string walletId, std::string txid,
                                         std::vector<TransactionAddressLink> links) override;
  Future<TransactionAddresses> getTransactionAddresses(std::string walletId, std::string txid) override;

  Future<void> storePendingReceive(PendingReceive receive) override;
  Future<std::vector<PendingReceive>> getPendingReceivesUpToHeight(std::int64_t height,
                                                                   std::optional<PendingReceiveCursor> cursor = std::nullopt,
                                                                   std::int64_t limit = 64) override;
  Future<bool> resolvePendingReceive(std::string walletId, std::string txid, std::string resolution) override;
  Future<void> storeDeferredPayment(DeferredPayment payment) override;
  Future<bool> storeDeferredPaymentAt(DeferredPayment payment, std::int64_t position) override;
  Future<std::optional<DeferredPayment>> getDeferredPayment(std::string walletId, std::string txid) override;
  // Per state at most effectiveLimit + 1 rows after the cursor, plus the rows
  // that tie on the last one's `createdAt`; never the wallet's whole history.
  Future<DeferredPaymentPage> listDeferredPayments(std::string walletId, DeferredPaymentQuery query) override;

  Future<void> storeInvoice(InvoiceReadModel invoice) override;
  Future<std::optional<InvoiceReadModel>> getInvoice(std::string invoiceId) override;
  Future<std::vector<InvoiceReadModel>> listInvoices(InvoiceStatus status,
                                                     std::optional<std::string> walletId = std::nullopt) override;
  Future<void> updateInvoiceStatus(std::string invoiceId, InvoiceStatus status,
                                   InvoiceReadModel::Changes changes = {}) override;
  Future<void> deleteInvoicesOfWallet(std::string walletId) override;
  Future<void> storePaymentChannel(PaymentChannel channel) override;
  Future<std::optional<PaymentChannel>> getPaymentChannel(std::string channelId) override;
  Future<std::vector<PaymentChannel>> getPaymentChannelsForWallet(std::string walletId) override;
  // Stores the name as given; a name of no state reads back as negotiating.
  Future<void> updatePaymentChannelState(std::string channelId, std::string stateName) override;
  Future<void> deletePaymentChannelsOfWallet(std::string walletId) override;

  // A batch is one write transaction: its hashes looked up in the index in
  // memory, then its rows written (BlockHeaderStore).
  // Orphaning sets the row's flag; rows stay. A different header stored at
  // an occupied height leaves both active until the chain orphans one (the
  // height reads then answer either).
  Future<void> storeBlockHeader(bsv::BlockHeader header, std::int64_t height) override;
  Future<void> storeBlockHeadersBulk(std::vector<HeaderAtHeight> headers) override;
  Future<std::optional<bsv::BlockHeader>> getBlockHeaderByHash(std::string hash) override;
  Future<std::optional<bsv::BlockHeader>> getBlockHeaderByHeight(std::int64_t height) override;
  Future<std::optional<std::int64_t>> getHeightByBlockHash(std::string hash) override;
  Future<std::vector<bsv::BlockHeader>> getBlockHeaderRange(std::int64_t from, std::int64_t to) override;
  Future<std::vector<bsv::BlockHeader>> getRecentHeaders(std::int64_t count) override;
  Future<std::optional<bsv::BlockHeader>> getChainTip() override;
  Future<std::int64_t> getBestHeight() override;
  Future<void> markHeaderAsOrphaned(std::string hash) override;
  // One write transaction; the write hook runs after the marks
  // ("reorganizeHeaders") and after the stores ("storeBlockHeadersBulk").
  Future<void> reorganizeHeaders(std::vector<std::string> orphanedHashes, std::vector<HeaderAtHeight> branch) override;

  // Each proof write loads the txid's rows, plans and writes the plan in one
  // write transaction. Rows without a status (restored from a backup) count
  // as pendingHeader with the block hash "pending" and as verified
  // otherwise; status reads list rows in row id order.
  Future<void> storeMerkleProof(std::string txid, MerkleProof proof) override;
  Future<std::optional<MerkleProof>> getMerkleProof(std::string txid) override;
  Future<std::vector<MerkleProof>> getMerkleProofHistory(std::string txid) override;
  Future<std::map<std::string, MerkleProof>> getMerkleProofsBatch(std::vector<std::string> txids) override;
  Future<std::vector<MerkleProof>> getMerkleProofsByStatus(MerkleProofStatus status) override;
  Future<std::vector<MerkleProof>> getMerkleProofsByStatusBetweenHeights(MerkleProofStatus status, std::int64_t from,
                                                                         std::int64_t to) override;
  Future<std::vector<MerkleProof>> getMerkleProofsByStatusChangedSince(MerkleProofStatus status,
                                                                       DateTime since) override;
  Future<std::vector<MerkleProof>> getMerkleProofsForBlock(std::string blockHash) override;
  Future<bool> markMerkleProofOrphaned(std::string txid, std::optional<std::string> blockHash,
                                       std::vector<std::string> path,
                                       std::optional<DateTime> at = std::nullopt) override;
  Future<void> storeAncestorTransaction(std::string txid, std::string rawHex) override;
  Future<std::map<std::string, std::string>> getAncestorTransactionsBatch(std::vector<std::string> txids) override;

  // Test seam: called inside the write transaction of a header batch or a
  // proof store, after its rows were put, with the operation's name; an
  // exception there fails the transaction, which then writes nothing.
  using WriteHook = std::function<void(const std::string& operation)>;
  void setWriteHookForTesting(WriteHook hook) { writeHook_ = std::move(hook); }

 private:
  friend class DbWalletStorageTestPeer;

  // The JSON text of a map; "{}" when some value has no JSON form. Never
  // fails.
  static std::string encodeJson(const Value& map);
  // The JSON object of a text as a map; an empty map for the empty text, for
  // text that is not JSON and for JSON that is not an object. Never fails.
  static Value decodeJson(std::string_view text);

  // Runs the synchronous `work` in one write transaction (joining an open
  // one) and completes with its result or its error. `rebuildable` for rows
  // that can be had again when a power cut takes their commit
  // (db::Database::writeTxnRebuildable: committed without a sync).
  template <class T, class F>
  Future<T> write(F work, bool rebuildable = false);

  Future<void> storeTransactionRow(std::string walletId, BitcoinTransaction transaction, bool reverting);

  // Rows without a status of one status's reading, in a height window when
  // given.
  std::vector<MerkleProof> proofRowsOfStatus(MerkleProofStatus status, std::optional<std::int64_t> from,
                                             std::optional<std::int64_t> to) const;

  // Header writes and lookups by hash; it keeps the index of hashes that
  // the table no longer has (block_header_store.h).
  Future<void> writeHeaders(std::vector<std::string> orphanedHashes, std::vector<HeaderAtHeight> headers,
                            const char* operation);

  std::shared_ptr<db::Database> database_;
  std::shared_ptr<BlockHeaderStore> headers_;
  WriteHook writeHook_;
};

}  // namespace qm::wallet
