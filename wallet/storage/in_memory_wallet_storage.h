#pragma once

// `InMemoryWalletStorage`: the read model in maps, for runs without a wallet
// database. Nothing survives the process.
//
// Locks: the coin operations and `upsertAddress` run under the wallet's lock,
// a completion signal per wallet id in `locks_` ("__global__" names the
// global lock, which does not exclude the wallets' locks). An operation
// waits while another holds its key, then holds it until it completes, so
// the locked operations of one wallet run one after another while other
// wallets' proceed. An error under a lock reaches the caller as
// StorageException "Operation failed for wallet " + wallet id (or "Global
// operation failed") with the error as cause, and the lock is free again.
// The other operations take no lock and pass their errors on unchanged.
//
// Writes compute every new entry first and change the maps only when all
// steps have succeeded, so a write that fails leaves the maps as they were.
// A transaction store changes several maps and indexes one after another;
// it undoes the steps it has taken when a later one fails.
//
// Transaction indexes, true after every operation: each row has exactly one
// entry in `byUpdate_`, under its own status at its update key (`updatedAt`
// in microseconds, then the store order number given to its (wallet, txid)
// at first storage); a confirmed row is in `confirmedByHeight_` under its
// height, or in `confirmedWithoutHeight_` without one, and no other row is in
// either; no empty set or map stays in them; every stored pair has a store
// order number and its wallet id in the txid's `walletsByTxid_` list.
//
// Back-end specifics: `getWallet` answers the held row map with the keys
// "walletId", "name", "walletType", "rootAddress", "network", "networkType"
// (same as "network") and "metadata"; `listWallets` is first storage order
// reversed; `getWalletAddresses` also lists the addresses of available
// coins; a re-stored coin takes the given record's `createdAt`; coins of one
// `createdAt` keep their order of first storage.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "wallet/storage/active_header_table.h"
#include "wallet/storage/read_model_storage.h"
#include "wallet/storage/storage_exception.h"

namespace qm::wallet {

namespace in_memory_detail {

// A map that keeps its keys in order of first insertion; a replaced value
// keeps its place.
template <class V>
class OrderedMap {
 public:
  const V* find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  void put(const std::string& key, V value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      entries_[it->second].second = std::move(value);
      return;
    }
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
  }
  // Removes the entry inserted last (undoing its put).
  void popBack() {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  const std::vector<std::pair<std::string, V>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, V>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace in_memory_detail

class InMemoryWalletStorage : public ReadModelStorage {
 public:
  InMemoryWalletStorage() = default;
  InMemoryWalletStorage(const InMemoryWalletStorage&) = delete;
  InMemoryWalletStorage& operator=(const InMemoryWalletStorage&) = delete;

  Future<void> storeWallet(std::string walletId, std::string name, Value metadata,
                           std::optional<std::string> network = std::nullopt,
                           std::optional<std::string> rootAddress = std::nullopt) override;
  Future<std::optional<Value>> getWallet(std::string walletId) override;
  Future<std::vector<std::string>> listWallets() override;
  Future<void> deleteWallet(std::string walletId) override;

  Future<void> upsertAddress(std::string walletId, AddressMetadata address) override;
  // The addresses of the wallet's rows in their order, then those of its
  // available coins in coin order (waiting for the wallet's lock), without
  // empty texts and repeats.
  Future<std::vector<std::string>> getWalletAddresses(std::string walletId) override;
  Future<std::vector<AddressMetadata>> getAddressesByPurpose(std::string walletId, std::string purpose) override;
  Future<std::vector<AddressMetadata>> getAddressesWithMetadata(std::string walletId, bool includeUnused) override;
  Future<std::optional<AddressMetadata>> getAddressMetadata(std::string walletId, std::string address) override;
  Future<AddressPresence> checkAddresses(std::string walletId, std::vector<std::string> addresses) override;

  Future<bool> writeAsOne(std::function<Future<bool>()> body) override;
  Future<void> upsertUTXO(std::string walletId, BitcoinUtxo utxo) override;
  Future<bool> upsertUTXOAt(std::string walletId, BitcoinUtxo utxo, std::int64_t position) override;
  Future<std::optional<BitcoinUtxo>> getUTXO(std::string walletId, std::string txid, std::int64_t vout) override;
  Future<std::vector<BitcoinUtxo>> getUTXOs(std::string walletId) override;
  Future<std::vector<BitcoinUtxo>> getUTXOsByTxid(std::string walletId, std::string txid) override;
  Future<std::vector<BitcoinUtxo>> getPaymentUTXOs(std::string walletId) override;
  Future<std::int64_t> countSpentUTXOs(std::string walletId) override;
  // Counts the wallet's coin writes and deletions; 0 before the first.
  Future<std::optional<std::int64_t>> coinRowsVersion(std::string walletId) override;
  // The wallet's coins with status available, in order of first storage.
  Future<std::vector<BitcoinUtxo>> getAvailableUTXOs(std::string walletId);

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
  // Under the wallet's lock.
  Future<std::vector<BitcoinTransaction>> getTransactionHistory(std::string walletId) override;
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
  Future<DeferredPaymentPage> listDeferredPayments(std::string walletId, DeferredPaymentQuery query) override;

  // Under the lock of the invoice's wallet.
  Future<void> storeInvoice(InvoiceReadModel invoice) override;
  Future<std::optional<InvoiceReadModel>> getInvoice(std::string invoiceId) override;
  Future<std::vector<InvoiceReadModel>> listInvoices(InvoiceStatus status,
                                                     std::optional<std::string> walletId = std::nullopt) override;
  // Under the lock of the invoice's wallet, on the invoice as stored then.
  Future<void> updateInvoiceStatus(std::string invoiceId, InvoiceStatus status,
                                   InvoiceReadModel::Changes changes = {}) override;
  Future<void> deleteInvoicesOfWallet(std::string walletId) override;
  // Channel writes run under the global lock.
  Future<void> storePaymentChannel(PaymentChannel channel) override;
  Future<std::optional<PaymentChannel>> getPaymentChannel(std::string channelId) override;
  Future<std::vector<PaymentChannel>> getPaymentChannelsForWallet(std::string walletId) override;
  // A name of no PaymentChannelState fails as StorageException "Global
  // operation failed" (caused by the refused name) and changes nothing.
  Future<void> updatePaymentChannelState(std::string channelId, std::string stateName) override;
  Future<void> deletePaymentChannelsOfWallet(std::string walletId) override;

  // Header writes run under the global lock; a whole batch is one hold.
  // A different header stored at an occupied height replaces the one there,
  // whose hash then answers none.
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
  // Under the global lock; the step hook runs after the marks ("orphaned")
  // and after the stores ("stored"): a failure there puts every header map
  // entry back as it was.
  Future<void> reorganizeHeaders(std::vector<std::string> orphanedHashes, std::vector<HeaderAtHeight> branch) override;

  // Proof writes run under the global lock. Status reads list rows grouped
  // by txid, the txids in order of first storage, each group in row order.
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

  // Test seam: called by every write after it has computed its new entries
  // and before it changes any map, with the operation's name and the wallet
  // id. A failed future fails the write there; a pending one holds it (and
  // its lock). Without a hook a write has no waiting point between computing
  // and committing, so writes that take no lock never interleave.
  using WriteHook = std::function<Future<void>(const std::string& operation, const std::string& walletId)>;
  void setWriteHookForTesting(WriteHook hook) { writeHook_ = std::move(hook); }
  // Test seam: called between the steps of a transaction store that change
  // the maps ("unindexed", "stored", "indexedConfirmed", "registered"); an
  // exception thrown there fails the store part-way.
  using StepHook = std::function<void(const std::string& step)>;
  void setStepHookForTesting(StepHook hook) { stepHook_ = std::move(hook); }

 private:
  friend class InMemoryWalletStorageTestPeer;

  using Addresses = in_memory_detail::OrderedMap<AddressMetadata>;
  using Coins = in_memory_detail::OrderedMap<BitcoinUtxo>;
  using Transactions = in_memory_detail::OrderedMap<BitcoinTransaction>;
  // (wallet id, txid).
  using Pair = std::pair<std::string, std::string>;
  // (`updatedAt` in microseconds, store order number); unique per row.
  using UpdateKey = std::pair<std::int64_t, std::int64_t>;

  static constexpr const char* kGlobalLock = "__global__";

  // Runs `operation` under the lock of `walletId` (see the top of the file).
  template <class T>
  Future<T> withLock(std::string walletId, std::function<Future<T>()> operation);
  // The same under the global lock, "Global operation failed".
  template <class T>
  Future<T> withGlobalLock(std::function<Future<T>()> operation);
  template <class T>
  Future<T> locked(std::string key, std::string message, std::function<Future<T>()> operation);

  Future<void> upsertAddressLocked(std::string walletId, AddressMetadata address);
  Future<void> upsertUTXOLocked(std::string walletId, BitcoinUtxo utxo);
  Future<bool> upsertUTXOAtLocked(std::string walletId, BitcoinUtxo utxo, std::int64_t position);
  Future<bool> storeTransactionAtLocked(std::string walletId, BitcoinTransaction transaction, std::int64_t position);
  const Coins* coinsOf(const std::string& walletId) const;
  std::vector<BitcoinUtxo> availableCoins(const std::string& walletId) const;
  // Stable sort by `createdAt`, latest first.
  static std::vector<BitcoinUtxo> newestFirst(std::vector<BitcoinUtxo> coins);

  Future<void> storeTransactionLocked(std::string walletId, BitcoinTransaction transaction, bool reverting);
  // Merges `given` into the wallet's row and moves the row's index entries;
  // on failure every map is as it was.
  void putTransaction(const std::string& walletId, const BitcoinTransaction& given, bool reverting);
  void step(const char* name) const {
    if (stepHook_) stepHook_(name);
  }
  const BitcoinTransaction* transactionOf(const std::string& walletId, const std::string& txid) const;
  const BitcoinTransaction* rowOf(const Pair& pair) const { return transactionOf(pair.first, pair.second); }
  UpdateKey updateKey(const Pair& pair, const BitcoinTransaction& row) const;
  void indexByUpdate(const Pair& pair, const BitcoinTransaction& row);
  void unindexByUpdate(const Pair& pair, const BitcoinTransaction& row);
  void indexConfirmed(const Pair& pair, const BitcoinTransaction& row);
  void unindexConfirmed(const Pair& pair, const BitcoinTransaction& row);
  // Latest `createdAt` first; equal times by ascending store order.
  std::vector<BitcoinTransaction> transactionsNewestFirst(std::vector<BitcoinTransaction> rows) const;
  std::vector<BitcoinTransaction> rowsOf(const std::vector<Pair>& pairs) const;
  void deleteTransactionsOf(const std::string& walletId);
  Future<void> storeHeadersLocked(std::vector<HeaderAtHeight> headers);
  struct HeaderUndo;
  void putActiveHeader(const bsv::BlockHeader& header, std::int64_t height, HeaderUndo* undo = nullptr);
  void orphanHeader(const bsv::Hash& hash, HeaderUndo* undo = nullptr);
  Future<void> reorganizeHeadersLocked(std::vector<std::string> orphanedHashes, std::vector<HeaderAtHeight> branch);
  Future<void> markHeaderAsOrphanedLocked(std::string hash);
  Future<void> storeMerkleProofLocked(std::string txid, MerkleProof proof);
  Future<bool> markMerkleProofOrphanedLocked(std::string txid, std::optional<std::string> blockHash,
                                             std::vector<std::string> path, std::optional<DateTime> at);
  // Every row passing `keep`, grouped by txid in order of first storage.
  std::vector<MerkleProof> proofRowsWhere(const std::function<bool(const MerkleProof&)>& keep) const;
  // The wallet's invoices or channels gone, with their per-wallet lists.
  void eraseInvoicesOf(const std::string& walletId);
  void eraseChannelsOf(const std::string& walletId);
  Future<void> storeInvoiceLocked(InvoiceReadModel invoice);
  Future<void> updateInvoiceStatusLocked(std::string invoiceId, InvoiceStatus status, InvoiceReadModel::Changes changes);
  Future<void> storePaymentChannelLocked(PaymentChannel channel);
  Future<void> updatePaymentChannelStateLocked(std::string channelId, std::string stateName);
  Future<void> storeTransactionAddressesLocked(std::string walletId, std::string txid,
                                               std::vector<TransactionAddressLink> links);

  std::unordered_map<std::string, Value> walletRows_;
  std::vector<std::string> walletIds_;  // order of first storage
  std::unordered_map<std::string, Addresses> addressesByWallet_;
  std::unordered_map<std::string, Coins> utxosByWallet_;
  // Per wallet, its coin writes and deletions so far; kept when the wallet
  // is deleted, so a wallet made again never repeats a number.
  std::unordered_map<std::string, std::int64_t> coinVersions_;
  std::unordered_map<std::string, Transactions> transactionsByWallet_;
  std::unordered_map<std::string, std::vector<std::string>> walletsByTxid_;  // order of first storage
  std::map<Pair, std::int64_t> storeOrder_;
  std::int64_t nextStoreOrder_ = 0;
  std::map<TransactionStatus, std::map<UpdateKey, Pair>> byUpdate_;
  std::map<std::int64_t, std::set<Pair>> confirmedByHeight_;
  std::set<Pair> confirmedWithoutHeight_;
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<TransactionAddressLink>>>
      transactionLinks_;
  std::unordered_map<std::string, std::unordered_map<std::string, PendingReceive>> pendingReceives_;
  std::unordered_map<std::string, std::unordered_map<std::string, DeferredPayment>> deferredPayments_;
  // Each stored payment's txid lies in the set of its current state.
  std::unordered_map<std::string, std::map<DeferredPaymentState, std::set<std::string>>> deferredByState_;
  // Per wallet, per coin key and per payment txid: the journal position of
  // the event whose projection last wrote the row (see upsertUTXOAt).
  std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> coinPositions_;
  std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> deferredPositions_;
  // Per wallet and txid: the same for transaction rows (storeTransactionAt).
  std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> transactionPositions_;
  ActiveHeaderTable headers_;
  // Each txid's rows in row order; the txids in order of first storage.
  in_memory_detail::OrderedMap<std::vector<MerkleProof>> proofRows_;
  // The txids ever given a row naming each block hash, in order added; only
  // grows, so readers check the rows again.
  std::unordered_map<std::string, in_memory_detail::OrderedMap<bool>> proofTxidsByBlock_;
  std::unordered_map<std::string, std::string> ancestorHex_;
  std::unordered_map<std::string, InvoiceReadModel> invoices_;
  std::unordered_map<std::string, std::vector<std::string>> invoiceIdsByWallet_;  // order of first storage
  // Held as channels and handed out as copies.
  std::unordered_map<std::string, PaymentChannel> channels_;
  std::unordered_map<std::string, std::vector<std::string>> channelIdsByWallet_;  // order of first storage
  // A held lock's completion signal; none once released (the key stays).
  std::unordered_map<std::string, std::optional<Completer<void>>> locks_;
  WriteHook writeHook_;
  StepHook stepHook_;
};

template <class T>
Future<T> InMemoryWalletStorage::withLock(std::string walletId, std::function<Future<T>()> operation) {
  std::string message = "Operation failed for wallet " + walletId;
  return locked<T>(std::move(walletId), std::move(message), std::move(operation));
}

template <class T>
Future<T> InMemoryWalletStorage::withGlobalLock(std::function<Future<T>()> operation) {
  return locked<T>(kGlobalLock, "Global operation failed", std::move(operation));
}

template <class T>
Future<T> InMemoryWalletStorage::locked(std::string key, std::string message, std::function<Future<T>()> operation) {
  // Several waiters may wake on one release; the first to run takes the lock
  // and the others wait again.
  for (;;) {
    auto it = locks_.find(key);
    if (it == locks_.end() || !it->second) break;
    Future<void> held = it->second->future();
    co_await held;
  }
  Completer<void> signal;
  locks_[key] = signal;
  std::exception_ptr error;
  std::optional<qm::detail::Stored<T>> result;
  try {
    Future<T> running = operation();
    if constexpr (std::is_void_v<T>) {
      co_await running;
      result.emplace();
    } else {
      result.emplace(co_await running);
    }
  } catch (...) {
    error = std::current_exception();
  }
  locks_[key].reset();
  signal.complete();
  if (error) throw StorageException(std::move(message), error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

}  // namespace qm::wallet
