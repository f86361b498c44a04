/*
 * Keeps wallet rows, addresses, coins, transactions, payments, invoices, channels, block headers
 * and Merkle proofs in in-memory maps. Many writes come in pairs: an outer method copies its
 * arguments into a closure and hands it to a wallet lock or the global lock, and a Locked
 * coroutine awaits writeHook_, if set, before it changes a map. Secondary indexes by status,
 * height, block or wallet stand beside the rows, so a write to a row has to update its indexes
 * too. Methods that take a position refuse an event older than the one last written. Many reads go
 * straight to the maps without a lock.
 */
#include "wallet/storage/in_memory_wallet_storage.h"

#include <algorithm>
#include <unordered_set>

#include "wallet/storage/header_hash_key.h"
#include "wallet/storage/merkle_proof_rows.h"
#include "wallet/storage/transaction_row_rules.h"
#include "wallet/storage/wallet_row_rules.h"

namespace qm::wallet {

namespace {

// Null covers both a value that is not a map and a map without the key, so callers need a single
// check.
const Value* entry(const Value& map, std::string_view key) { return map.isMap() ? map.get(key) : nullptr; }

// Takes a pointer so that a caller can pass a row that may not exist; a null row, a missing key
// and a non-text value all give nullopt.
std::optional<std::string> textEntry(const Value* map, std::string_view key) {
  if (map == nullptr) return std::nullopt;
  const Value* v = entry(*map, key);
  if (v == nullptr || !v->isText()) return std::nullopt;
  return v->asText();
}

// The stored coin with the given record written over it: the record wins
// field by field, except for the four fields a later write may not erase.
BitcoinUtxo mergedCoin(const BitcoinUtxo& stored, BitcoinUtxo given) {
  // Example: with 800 stored and no height given, 3 confirmations keep 800, while 0 or absent
  // confirmations leave the coin without a height.
  if (!given.blockHeight) {
    // A coin seen again without a height keeps it only while it is still
    // confirmed; at 0 confirmations its block was lost.
    if (given.confirmations.value_or(0) >= 1) given.blockHeight = stored.blockHeight;
  }
  if (!given.pluginMetadata) given.pluginMetadata = stored.pluginMetadata;
  if (!given.derivationIndex) given.derivationIndex = stored.derivationIndex;
  // Unlike the fields above, the stored value wins even when the record brings its own: once a
  // coin names the transaction that spent it, a later merge cannot change that name.
  if (stored.spentInTxId) given.spentInTxId = stored.spentInTxId;
  return given;
}

// The row a transaction store leaves: `given` merged into `stored` (none for
// a first store) by the transaction merge rules.
BitcoinTransaction mergedTransaction(const BitcoinTransaction* stored, const BitcoinTransaction& given,
                                     const std::string& walletId, bool reverting) {
  BitcoinTransaction next = given;
  next.walletId = walletId;
  // The given status counts on a first store, on a revert, or when the rules let it follow the
  // stored status. Otherwise status, height and confirmations stay as stored, as a group, while
  // the other fields are still merged below.
  bool applies = stored == nullptr || reverting || TransactionRowRules::setsStatus(stored->status, given.status);
  if (applies) {
    if (!given.blockHeight) {
      // A confirmed record without a height takes the stored one. With any other status the height
      // is cleared, so a row that leaves confirmed does not keep the height of its former block.
      next.blockHeight = given.status == TransactionStatus::confirmed && stored != nullptr ? stored->blockHeight
                                                                                           : std::nullopt;
    }
  } else {
    // The refused status must not leave its height or confirmations behind, or the row would mix
    // two states. Example: if confirmed at height 800 is stored and the rules refuse a pending
    // record, all three fields stay as they were.
    next.status = stored->status;
    next.blockHeight = stored->blockHeight;
    next.confirmations = stored->confirmations;
  }
  std::optional<std::string> noText;
  // An empty hex means the caller did not have it, so it must not wipe out the one held.
  if (given.rawHex.empty() && stored != nullptr) next.rawHex = stored->rawHex;
  next.counterpartyMarker =
      TransactionRowRules::counterpartyMarkerAfter(stored ? stored->counterpartyMarker : noText, given.counterpartyMarker);
  next.memo = TransactionRowRules::counterpartyMarkerAfter(stored ? stored->memo : noText, given.memo);
  // Starts from the stored values, whatever the record holds in these fields. Only what is still
  // missing is worked out from the given transaction, so a row that already has both skips that
  // work.
  next.lockTime = stored ? stored->lockTime : std::nullopt;
  next.version = stored ? stored->version : std::nullopt;
  if (!next.lockTime || !next.version) {
    TransactionIntrinsics intrinsics = TransactionRowRules::intrinsicsOf(given);
    if (!next.lockTime) next.lockTime = intrinsics.lockTime;
    if (!next.version) next.version = intrinsics.version;
  }
  return next;
}

}  // namespace

// ---- Wallets ----

Future<void> InMemoryWalletStorage::storeWallet(std::string walletId, std::string name, Value metadata,
                                                std::optional<std::string> network,
                                                std::optional<std::string> rootAddress) {
  // The whole row is built before the hook is awaited, because `stored` points into walletRows_
  // and the map may change during the wait. Nothing after the wait reads that pointer.
  Value normalized = WalletRowRules::normalizeMetadata(metadata);
  auto found = walletRows_.find(walletId);
  const Value* stored = found == walletRows_.end() ? nullptr : &found->second;

  ValueMapBuilder merged;
  if (stored != nullptr) {
    // New metadata is laid over the old key by key, so a store never removes a key. Example: {a:1,
    // b:2} stored and {b:3} given leave {a:1, b:3}.
    if (const Value* m = entry(*stored, "metadata"); m != nullptr && m->isMap()) merged = ValueMapBuilder(m->asMap());
  }
  for (const auto& [key, value] : normalized.asMap()) merged.set(key, value);

  std::string net;
  // A given network wins, then the stored one, then the default. Storing again without a network
  // therefore does not move the wallet to another one.
  if (network) {
    net = *WalletRowRules::canonicalNetwork(network);
  } else if (auto kept = textEntry(stored, "network")) {
    net = *kept;
  } else {
    net = WalletRowRules::defaultNetwork();
  }
  // The stored type goes first, so the first store fixes it: a walletType in later metadata
  // changes the metadata but not this field. On a first store the metadata decides, with "hd" as
  // the fallback.
  std::string walletType = textEntry(stored, "walletType").value_or(textEntry(&normalized, "walletType").value_or("hd"));
  // Stays an empty Value when neither the call nor the stored row has a root address. The key is
  // set in the row all the same.
  Value root;
  if (rootAddress) {
    root = Value(*rootAddress);
  } else if (stored != nullptr) {
    if (const Value* r = entry(*stored, "rootAddress")) root = *r;
  }
  ValueMapBuilder rowBuilder;
  rowBuilder.set("walletId", walletId)
      .set("name", name)
      .set("walletType", walletType)
      .set("rootAddress", root)
      .set("network", net)
      .set("networkType", net)
      .set("metadata", std::move(merged).buildValue());
  Value row = std::move(rowBuilder).buildValue();

  if (writeHook_) {
    Future<void> hook = writeHook_("storeWallet", walletId);
    co_await hook;
  }
  walletRows_[walletId] = std::move(row);
  // The id is added once, so storing a wallet again keeps its place in the list.
  if (std::find(walletIds_.begin(), walletIds_.end(), walletId) == walletIds_.end()) walletIds_.push_back(walletId);
}

Future<std::optional<Value>> InMemoryWalletStorage::getWallet(std::string walletId) {
  auto it = walletRows_.find(walletId);
  if (it == walletRows_.end()) co_return std::nullopt;
  co_return it->second;
}

// Reads walletIds_ backwards, so the wallet first stored last comes first. Example: storing A, B
// and then A again lists B, A.
Future<std::vector<std::string>> InMemoryWalletStorage::listWallets() {
  co_return std::vector<std::string>(walletIds_.rbegin(), walletIds_.rend());
}

// An invoice id stored again under another wallet stays in the first wallet's id list too. The
// walletId check keeps this method from erasing an invoice that now belongs to the other wallet.
void InMemoryWalletStorage::eraseInvoicesOf(const std::string& walletId) {
  if (auto it = invoiceIdsByWallet_.find(walletId); it != invoiceIdsByWallet_.end()) {
    for (const auto& id : it->second) {
      if (auto inv = invoices_.find(id); inv != invoices_.end() && inv->second.walletId == walletId) invoices_.erase(inv);
    }
    invoiceIdsByWallet_.erase(it);
  }
}

// Works like eraseInvoicesOf: the id list may name a channel since stored under another wallet,
// and only channels that still carry this wallet's id are erased.
void InMemoryWalletStorage::eraseChannelsOf(const std::string& walletId) {
  if (auto it = channelIdsByWallet_.find(walletId); it != channelIdsByWallet_.end()) {
    for (const auto& id : it->second) {
      if (auto ch = channels_.find(id); ch != channels_.end() && ch->second.walletId() == walletId) channels_.erase(ch);
    }
    channelIdsByWallet_.erase(it);
  }
}

Future<void> InMemoryWalletStorage::deleteWallet(std::string walletId) {
  // Goes through the wallet's rows to clean the indexes shared by all wallets, so
  // transactionsByWallet_ must still hold them here. Erasing the map entry alone would leave pairs
  // in those indexes that lead to no row.
  deleteTransactionsOf(walletId);
  transactionLinks_.erase(walletId);
  pendingReceives_.erase(walletId);
  deferredPayments_.erase(walletId);
  deferredByState_.erase(walletId);
  coinPositions_.erase(walletId);
  deferredPositions_.erase(walletId);
  transactionPositions_.erase(walletId);
  eraseInvoicesOf(walletId);
  eraseChannelsOf(walletId);
  utxosByWallet_.erase(walletId);
  // Raised instead of erased. Going back to 0 could make a reader that remembers an earlier
  // version take the emptied coin set for the one it has already seen.
  ++coinVersions_[walletId];
  addressesByWallet_.erase(walletId);
  walletRows_.erase(walletId);
  walletIds_.erase(std::remove(walletIds_.begin(), walletIds_.end(), walletId), walletIds_.end());
  co_return;
}

// ---- Addresses ----

Future<void> InMemoryWalletStorage::upsertAddress(std::string walletId, AddressMetadata address) {
  // The closure holds copies because it may run after this call has returned. It is a plain lambda
  // that calls a coroutine taking its arguments by value, so the coroutine frame owns them and
  // does not depend on the closure staying alive. The other locked operations here follow the same
  // pattern.
  std::function<Future<void>()> op = [this, walletId, address] { return upsertAddressLocked(walletId, address); };
  return withLock<void>(walletId, std::move(op));
}

// Runs with the wallet lock held. A hook that throws stops the write before the map is touched.
Future<void> InMemoryWalletStorage::upsertAddressLocked(std::string walletId, AddressMetadata address) {
  if (writeHook_) {
    Future<void> hook = writeHook_("upsertAddress", walletId);
    co_await hook;
  }
  // The key is copied out first, since the record is moved into the map on the next line.
  std::string key = address.address;
  addressesByWallet_[walletId].put(key, std::move(address));
}

// Joins the recorded addresses with those of available coins, recorded ones first. An address
// found in both appears once, at its first place, and empty addresses are left out. The walk over
// the map ends before the co_await, so no iterator is held across the wait.
Future<std::vector<std::string>> InMemoryWalletStorage::getWalletAddresses(std::string walletId) {
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& a) {
    if (!a.empty() && seen.insert(a).second) result.push_back(a);
  };
  if (auto it = addressesByWallet_.find(walletId); it != addressesByWallet_.end()) {
    for (const auto& [address, record] : it->second.entries()) add(address);
  }
  Future<std::vector<BitcoinUtxo>> available = getAvailableUTXOs(walletId);
  std::vector<BitcoinUtxo> coins = co_await available;
  for (const auto& coin : coins) add(coin.address);
  co_return result;
}

Future<std::vector<AddressMetadata>> InMemoryWalletStorage::getAddressesByPurpose(std::string walletId,
                                                                                  std::string purpose) {
  std::vector<AddressMetadata> result;
  if (auto it = addressesByWallet_.find(walletId); it != addressesByWallet_.end()) {
    for (const auto& [address, record] : it->second.entries()) {
      if (record.purpose == purpose) result.push_back(record);
    }
  }
  co_return result;
}

Future<std::vector<AddressMetadata>> InMemoryWalletStorage::getAddressesWithMetadata(std::string walletId,
                                                                                     bool includeUnused) {
  std::vector<AddressMetadata> result;
  if (auto it = addressesByWallet_.find(walletId); it != addressesByWallet_.end()) {
    for (const auto& [address, record] : it->second.entries()) {
      // With includeUnused false, a record needs a usageCount of at least 1.
      if (includeUnused || record.usageCount > 0) result.push_back(record);
    }
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const AddressMetadata& a, const AddressMetadata& b) { return a.createdAt > b.createdAt; });
  co_return result;
}

Future<std::optional<AddressMetadata>> InMemoryWalletStorage::getAddressMetadata(std::string walletId,
                                                                                 std::string address) {
  auto it = addressesByWallet_.find(walletId);
  if (it == addressesByWallet_.end()) co_return std::nullopt;
  const AddressMetadata* record = it->second.find(address);
  if (record == nullptr) co_return std::nullopt;
  co_return *record;
}

// Answers in the order asked, with one pair for each distinct address. Example: asking for a, b, a
// gives two pairs. An unknown wallet gives false for each address instead of an empty result.
Future<AddressPresence> InMemoryWalletStorage::checkAddresses(std::string walletId,
                                                              std::vector<std::string> addresses) {
  AddressPresence result;
  std::unordered_set<std::string> seen;
  auto it = addressesByWallet_.find(walletId);
  for (const auto& a : addresses) {
    if (!seen.insert(a).second) continue;
    result.emplace_back(a, it != addressesByWallet_.end() && it->second.find(a) != nullptr);
  }
  co_return result;
}

// ---- Coins ----

const InMemoryWalletStorage::Coins* InMemoryWalletStorage::coinsOf(const std::string& walletId) const {
  auto it = utxosByWallet_.find(walletId);
  return it == utxosByWallet_.end() ? nullptr : &it->second;
}

// The sort is stable, so coins with equal createdAt keep the order in which they were passed in.
std::vector<BitcoinUtxo> InMemoryWalletStorage::newestFirst(std::vector<BitcoinUtxo> coins) {
  std::stable_sort(coins.begin(), coins.end(),
                   [](const BitcoinUtxo& a, const BitcoinUtxo& b) { return a.createdAt > b.createdAt; });
  return coins;
}

// Takes no lock itself; getPaymentUTXOs and getAvailableUTXOs call it from inside the wallet lock.
// Coins come in the order of the map's entries, not sorted by time.
std::vector<BitcoinUtxo> InMemoryWalletStorage::availableCoins(const std::string& walletId) const {
  std::vector<BitcoinUtxo> result;
  if (const Coins* coins = coinsOf(walletId)) {
    for (const auto& [key, coin] : coins->entries()) {
      if (coin.status == UTXOStatus::available) result.push_back(coin);
    }
  }
  return result;
}

Future<void> InMemoryWalletStorage::upsertUTXO(std::string walletId, BitcoinUtxo utxo) {
  std::function<Future<void>()> op = [this, walletId, utxo] { return upsertUTXOLocked(walletId, utxo); };
  return withLock<void>(walletId, std::move(op));
}

Future<void> InMemoryWalletStorage::upsertUTXOLocked(std::string walletId, BitcoinUtxo utxo) {
  // The merge is finished before the hook is awaited, so `coins` and `stored`, which point into
  // the map, are not used after the wait.
  std::string key = utxo.key();
  const Coins* coins = coinsOf(walletId);
  const BitcoinUtxo* stored = coins == nullptr ? nullptr : coins->find(key);
  BitcoinUtxo next = stored == nullptr ? std::move(utxo) : mergedCoin(*stored, std::move(utxo));
  if (writeHook_) {
    Future<void> hook = writeHook_("upsertUTXO", walletId);
    co_await hook;
  }
  utxosByWallet_[walletId].put(key, std::move(next));
  // Raised after each coin write, even one that leaves the coin as it was, so an unchanged version
  // means no coin write took place in between.
  ++coinVersions_[walletId];
}

// Takes no lock here and passes on the future of `body` as it is, so a write inside it may take
// the lock it needs.
Future<bool> InMemoryWalletStorage::writeAsOne(std::function<Future<bool>()> body) { return body(); }

Future<bool> InMemoryWalletStorage::upsertUTXOAt(std::string walletId, BitcoinUtxo utxo, std::int64_t position) {
  std::function<Future<bool>()> op = [this, walletId, utxo, position] {
    return upsertUTXOAtLocked(walletId, utxo, position);
  };
  return withLock<bool>(walletId, std::move(op));
}

// Returns false, with nothing changed, if the coin was already written at this position or a later
// one. Example: after a write at 7, position 7 or 5 is refused and 8 is written.
Future<bool> InMemoryWalletStorage::upsertUTXOAtLocked(std::string walletId, BitcoinUtxo utxo,
                                                       std::int64_t position) {
  const std::string key = utxo.key();
  // Written for this event or a later one already.
  if (auto w = coinPositions_.find(walletId); w != coinPositions_.end()) {
    if (auto it = w->second.find(key); it != w->second.end() && it->second >= position) co_return false;
  }
  // Calls the Locked form because the wallet lock is already held by this operation.
  Future<void> writing = upsertUTXOLocked(walletId, std::move(utxo));
  co_await writing;
  // Recorded only after the write has succeeded. If the hook throws, the position stays as it was,
  // so the same event can be tried again and is not refused as already written.
  coinPositions_[walletId][key] = position;
  co_return true;
}

Future<std::optional<BitcoinUtxo>> InMemoryWalletStorage::getUTXO(std::string walletId, std::string txid,
                                                                  std::int64_t vout) {
  std::function<Future<std::optional<BitcoinUtxo>>()> op = [this, walletId, txid, vout] {
    std::optional<BitcoinUtxo> result;
    if (const Coins* coins = coinsOf(walletId)) {
      // The text must match what BitcoinUtxo::key() builds, since coins are put under that key. A
      // change to one has to be made in the other.
      if (const BitcoinUtxo* coin = coins->find(txid + ":" + std::to_string(vout))) result = *coin;
    }
    return makeReadyFuture(std::move(result));
  };
  return withLock<std::optional<BitcoinUtxo>>(walletId, std::move(op));
}

// Gives coins of any status but spent, a wider set than getAvailableUTXOs, which wants exactly the
// available status.
Future<std::vector<BitcoinUtxo>> InMemoryWalletStorage::getUTXOs(std::string walletId) {
  std::function<Future<std::vector<BitcoinUtxo>>()> op = [this, walletId] {
    std::vector<BitcoinUtxo> result;
    if (const Coins* coins = coinsOf(walletId)) {
      for (const auto& [key, coin] : coins->entries()) {
        if (coin.status != UTXOStatus::spent) result.push_back(coin);
      }
    }
    return makeReadyFuture(newestFirst(std::move(result)));
  };
  return withLock<std::vector<BitcoinUtxo>>(walletId, std::move(op));
}

Future<std::vector<BitcoinUtxo>> InMemoryWalletStorage::getUTXOsByTxid(std::string walletId, std::string txid) {
  std::function<Future<std::vector<BitcoinUtxo>>()> op = [this, walletId, txid] {
    std::vector<BitcoinUtxo> result;
    if (const Coins* coins = coinsOf(walletId)) {
      for (const auto& [key, coin] : coins->entries()) {
        if (coin.txid == txid && coin.status != UTXOStatus::spent) result.push_back(coin);
      }
    }
    return makeReadyFuture(newestFirst(std::move(result)));
  };
  return withLock<std::vector<BitcoinUtxo>>(walletId, std::move(op));
}

// The available coins less those that carriesPlugin picks out, in the order of the map's entries.
Future<std::vector<BitcoinUtxo>> InMemoryWalletStorage::getPaymentUTXOs(std::string walletId) {
  std::function<Future<std::vector<BitcoinUtxo>>()> op = [this, walletId] {
    std::vector<BitcoinUtxo> result;
    for (auto& coin : availableCoins(walletId)) {
      if (!carriesPlugin(coin)) result.push_back(std::move(coin));
    }
    return makeReadyFuture(std::move(result));
  };
  return withLock<std::vector<BitcoinUtxo>>(walletId, std::move(op));
}

Future<std::int64_t> InMemoryWalletStorage::countSpentUTXOs(std::string walletId) {
  std::function<Future<std::int64_t>()> op = [this, walletId] {
    std::int64_t count = 0;
    if (const Coins* coins = coinsOf(walletId)) {
      for (const auto& [key, coin] : coins->entries()) count += coin.status == UTXOStatus::spent ? 1 : 0;
    }
    return makeReadyFuture(count);
  };
  return withLock<std::int64_t>(walletId, std::move(op));
}

// A wallet whose coins were never written reports 0. The first coin write makes it 1.
Future<std::optional<std::int64_t>> InMemoryWalletStorage::coinRowsVersion(std::string walletId) {
  auto it = coinVersions_.find(walletId);
  return makeReadyFuture(std::optional<std::int64_t>(it == coinVersions_.end() ? 0 : it->second));
}

Future<std::vector<BitcoinUtxo>> InMemoryWalletStorage::getAvailableUTXOs(std::string walletId) {
  std::function<Future<std::vector<BitcoinUtxo>>()> op = [this, walletId] {
    return makeReadyFuture(availableCoins(walletId));
  };
  return withLock<std::vector<BitcoinUtxo>>(walletId, std::move(op));
}

// ---- Transactions ----

const BitcoinTransaction* InMemoryWalletStorage::transactionOf(const std::string& walletId,
                                                              const std::string& txid) const {
  auto it = transactionsByWallet_.find(walletId);
  return it == transactionsByWallet_.end() ? nullptr : it->second.find(txid);
}

// Update time first, store order second. The order number keeps apart rows updated in the same
// microsecond. It is looked up in storeOrder_, so that entry must exist before a row is indexed
// and until it is unindexed; without it the number falls back to 0 and the key no longer matches.
InMemoryWalletStorage::UpdateKey InMemoryWalletStorage::updateKey(const Pair& pair,
                                                                  const BitcoinTransaction& row) const {
  auto it = storeOrder_.find(pair);
  return {row.updatedAt.microsecondsSinceEpoch(), it == storeOrder_.end() ? 0 : it->second};
}

// emplace does not overwrite, so a row whose key is already present would be left out. The store
// order in the key is what keeps keys distinct.
void InMemoryWalletStorage::indexByUpdate(const Pair& pair, const BitcoinTransaction& row) {
  byUpdate_[row.status].emplace(updateKey(pair, row), pair);
}

// `row` must be the row as it was indexed: its status selects the inner map and its updatedAt is
// part of the key. With the new version of the row, the old entry would stay behind. An emptied
// inner map is dropped.
void InMemoryWalletStorage::unindexByUpdate(const Pair& pair, const BitcoinTransaction& row) {
  auto it = byUpdate_.find(row.status);
  if (it == byUpdate_.end()) return;
  it->second.erase(updateKey(pair, row));
  if (it->second.empty()) byUpdate_.erase(it);
}

// A confirmed row goes into exactly one of the two sets, depending on whether it has a height.
// Rows of other statuses go into neither.
void InMemoryWalletStorage::indexConfirmed(const Pair& pair, const BitcoinTransaction& row) {
  if (row.status != TransactionStatus::confirmed) return;
  if (row.blockHeight) {
    confirmedByHeight_[*row.blockHeight].insert(pair);
  } else {
    confirmedWithoutHeight_.insert(pair);
  }
}

// Does not look at the status, so it can be called for any row; erasing a pair that is not there
// does nothing. The height must be the one the row was indexed under.
void InMemoryWalletStorage::unindexConfirmed(const Pair& pair, const BitcoinTransaction& row) {
  confirmedWithoutHeight_.erase(pair);
  if (!row.blockHeight) return;
  auto it = confirmedByHeight_.find(*row.blockHeight);
  if (it == confirmedByHeight_.end()) return;
  it->second.erase(pair);
  if (it->second.empty()) confirmedByHeight_.erase(it);
}

// Merges the record into the stored row and moves the indexes from the old row to the new one. It
// contains no co_await, so no other coroutine on the same thread can run between its steps. The
// caller holds the wallet lock.
void InMemoryWalletStorage::putTransaction(const std::string& walletId, const BitcoinTransaction& given,
                                           bool reverting) {
  const Pair pair{walletId, given.txid};
  const BitcoinTransaction* found = transactionOf(walletId, given.txid);
  // A copy, because `found` points to the row that put replaces below, and both the unindexing and
  // the undo steps need the old content.
  const std::optional<BitcoinTransaction> stored = found ? std::optional<BitcoinTransaction>(*found) : std::nullopt;
  BitcoinTransaction next = mergedTransaction(found, given, walletId, reverting);

  // Each step that changed a map leaves how to take it back; a failure
  // part-way takes them back in reverse order, so rows and indexes stay as
  // they were.
  std::vector<std::function<void()>> undo;
  // At most four steps are added: four when a row was stored, three on a first store. The vector
  // therefore never has to grow between a change and the note of how to take it back.
  undo.reserve(6);
  try {
    // The old row leaves the indexes before it is replaced, while its status, height and update
    // time still give the keys it was filed under.
    if (stored) {
      unindexConfirmed(pair, *stored);
      undo.emplace_back([this, &pair, &stored] { indexConfirmed(pair, *stored); });
      unindexByUpdate(pair, *stored);
      undo.emplace_back([this, &pair, &stored] { indexByUpdate(pair, *stored); });
    }
    step("unindexed");
    // Must be read before the next line, since operator[] creates the wallet's entry.
    bool newWallet = !transactionsByWallet_.count(walletId);
    Transactions& rows = transactionsByWallet_[walletId];
    rows.put(given.txid, next);
    // Three ways back: put the old row in again, drop the wallet entry this call created, or
    // remove the last row. The last one is right because a new row was just added at the end.
    undo.emplace_back([this, &rows, &stored, &given, &walletId, newWallet] {
      if (stored) {
        rows.put(given.txid, *stored);
      } else if (newWallet) {
        transactionsByWallet_.erase(walletId);
      } else {
        rows.popBack();
      }
    });
    step("stored");
    indexConfirmed(pair, next);
    undo.emplace_back([this, &pair, &next] { unindexConfirmed(pair, next); });
    step("indexedConfirmed");
    if (!stored) {
      walletsByTxid_[given.txid].push_back(walletId);
      // Only a first store takes a number, so a row keeps its place among equals however often it
      // is updated later.
      storeOrder_.emplace(pair, nextStoreOrder_++);
      undo.emplace_back([this, &pair, &given] {
        storeOrder_.erase(pair);
        // The number can be handed back because nothing else takes one between the change and its
        // undo. The same holds for pop_back below: this wallet is still the last one listed for
        // the txid.
        --nextStoreOrder_;
        auto& wallets = walletsByTxid_[given.txid];
        wallets.pop_back();
        if (wallets.empty()) walletsByTxid_.erase(given.txid);
      });
    }
    step("registered");
    // Comes after storeOrder_ is filled, because the key contains the order number. It is the last
    // change, with no step after it that could fail, so it leaves no undo.
    indexByUpdate(pair, next);
  } catch (...) {
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
    throw;
  }
}

Future<void> InMemoryWalletStorage::storeTransactionLocked(std::string walletId, BitcoinTransaction transaction,
                                                           bool reverting) {
  // The hook runs before putTransaction, so a hook that throws leaves rows and indexes untouched.
  // Its name tells an ordinary store from a revert.
  if (writeHook_) {
    Future<void> hook = writeHook_(reverting ? "storeRevertedTransaction" : "storeTransaction", walletId);
    co_await hook;
  }
  putTransaction(walletId, transaction, reverting);
}

Future<void> InMemoryWalletStorage::storeTransaction(std::string walletId, BitcoinTransaction transaction) {
  std::function<Future<void>()> op = [this, walletId, transaction] {
    return storeTransactionLocked(walletId, transaction, false);
  };
  return withLock<void>(walletId, std::move(op));
}

// Differs from storeTransaction in the `reverting` flag alone: the given status is taken even
// where the merge rules would refuse it, for example to take a confirmed row back after its block
// was dropped.
Future<void> InMemoryWalletStorage::storeRevertedTransaction(std::string walletId, BitcoinTransaction transaction) {
  std::function<Future<void>()> op = [this, walletId, transaction] {
    return storeTransactionLocked(walletId, transaction, true);
  };
  return withLock<void>(walletId, std::move(op));
}

Future<bool> InMemoryWalletStorage::storeTransactionAt(std::string walletId, BitcoinTransaction transaction,
                                                       std::int64_t position) {
  std::function<Future<bool>()> op = [this, walletId, transaction, position] {
    return storeTransactionAtLocked(walletId, transaction, position);
  };
  return withLock<bool>(walletId, std::move(op));
}

// Refuses only positions below the recorded one, so the same position may be written again, unlike
// in upsertUTXOAtLocked. Example: after a write at 7, position 6 returns false, while 7 and 8 are
// written.
Future<bool> InMemoryWalletStorage::storeTransactionAtLocked(std::string walletId, BitcoinTransaction transaction,
                                                             std::int64_t position) {
  // Copied out because the transaction is moved before its position is recorded.
  const std::string txid = transaction.txid;
  // Written for a later event already.
  if (auto w = transactionPositions_.find(walletId); w != transactionPositions_.end()) {
    if (auto it = w->second.find(txid); it != w->second.end() && it->second > position) co_return false;
  }
  Future<void> writing = storeTransactionLocked(walletId, std::move(transaction), false);
  co_await writing;
  transactionPositions_[walletId][txid] = position;
  co_return true;
}

// Sorts by createdAt, newest first, and breaks ties by store order, earliest first. Example: rows
// created at 5, 9 and 9 with store orders 1, 2 and 3 come out with orders 2, 3, 1.
std::vector<BitcoinTransaction> InMemoryWalletStorage::transactionsNewestFirst(
    std::vector<BitcoinTransaction> rows) const {
  auto orderOf = [this](const BitcoinTransaction& t) {
    // Stored rows carry their walletId, because mergedTransaction sets it. A row without a known
    // order counts as 0.
    auto it = storeOrder_.find(Pair{t.walletId.value_or(""), t.txid});
    return it == storeOrder_.end() ? std::int64_t{0} : it->second;
  };
  std::vector<std::pair<std::int64_t, std::size_t>> keys;
  keys.reserve(rows.size());
  // Each order is looked up once here and not in every comparison. The sort then moves indexes,
  // and the rows themselves are moved a single time at the end.
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(orderOf(rows[i]), i);
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rows[a].createdAt != rows[b].createdAt) return rows[a].createdAt > rows[b].createdAt;
    return keys[a].first < keys[b].first;
  });
  std::vector<BitcoinTransaction> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

// Pairs come from the indexes; one without a row is skipped, so the result can be shorter than the
// list.
std::vector<BitcoinTransaction> InMemoryWalletStorage::rowsOf(const std::vector<Pair>& pairs) const {
  std::vector<BitcoinTransaction> rows;
  rows.reserve(pairs.size());
  for (const auto& pair : pairs) {
    if (const BitcoinTransaction* row = rowOf(pair)) rows.push_back(*row);
  }
  return rows;
}

Future<std::optional<BitcoinTransaction>> InMemoryWalletStorage::getTransaction(std::string txid,
                                                                                std::optional<std::string> walletId) {
  // Without a wallet, the row comes from the wallet that stored this txid first among those still
  // holding it, since walletsByTxid_ lists wallets in the order of their first store.
  if (!walletId) {
    auto it = walletsByTxid_.find(txid);
    if (it == walletsByTxid_.end() || it->second.empty()) co_return std::nullopt;
    walletId = it->second.front();
  }
  const BitcoinTransaction* row = transactionOf(*walletId, txid);
  if (row == nullptr) co_return std::nullopt;
  co_return *row;
}

// Gives one row for each txid, from the first wallet that holds it, and leaves unknown txids out.
// getTransactionsByTxids gives a row for each wallet: a txid held by two wallets yields one row
// here and two there.
Future<std::map<std::string, BitcoinTransaction>> InMemoryWalletStorage::getTransactionsBatch(
    std::vector<std::string> txids) {
  std::map<std::string, BitcoinTransaction> result;
  for (const auto& txid : txids) {
    if (result.count(txid)) continue;
    Future<std::optional<BitcoinTransaction>> one = getTransaction(txid);
    std::optional<BitcoinTransaction> row = co_await one;
    if (row) result.emplace(txid, std::move(*row));
  }
  co_return result;
}

Future<std::vector<BitcoinTransaction>> InMemoryWalletStorage::getTransactionsByTxids(std::vector<std::string> txids) {
  std::vector<Pair> pairs;
  std::unordered_set<std::string> seen;
  for (const auto& txid : txids) {
    if (!seen.insert(txid).second) continue;
    auto it = walletsByTxid_.find(txid);
    if (it == walletsByTxid_.end()) continue;
    for (const auto& walletId : it->second) pairs.emplace_back(walletId, txid);
  }
  co_return transactionsNewestFirst(rowsOf(pairs));
}

// The index is ordered by update time, so the rows are sorted again by creation time before they
// are returned.
Future<std::vector<BitcoinTransaction>> InMemoryWalletStorage::getTransactionsByStatus(TransactionStatus status) {
  std::vector<Pair> pairs;
  if (auto it = byUpdate_.find(status); it != byUpdate_.end()) {
    for (const auto& [key, pair] : it->second) pairs.push_back(pair);
  }
  co_return transactionsNewestFirst(rowsOf(pairs));
}

// Returns rows in order of their last update, latest first, not by creation time. `since` is
// inclusive. Example: for updates at 90, 100 and 120 and since 100, it takes 120, then 100, and
// stops at 90.
Future<std::vector<BitcoinTransaction>> InMemoryWalletStorage::getTransactionsByStatusSince(TransactionStatus status,
                                                                                            DateTime since,
                                                                                            std::int64_t limit) {
  std::vector<BitcoinTransaction> result;
  auto it = byUpdate_.find(status);
  // The loop below checks the limit only after adding a row, so a limit of 0 or less has to be
  // turned away here.
  if (it == byUpdate_.end() || limit <= 0) co_return result;
  const std::int64_t floor = since.microsecondsSinceEpoch();
  // From the latest update backwards: the cost follows the limit, not the
  // number of rows.
  for (auto key = it->second.rbegin(); key != it->second.rend(); ++key) {
    if (key->first.first < floor) break;
    if (const BitcoinTransaction* row = rowOf(key->second)) result.push_back(*row);
    if (static_cast<std::int64_t>(result.size()) >= limit) break;
  }
  co_return result;
}

Future<std::vector<BitcoinTransaction>> InMemoryWalletStorage::getTransactionHistory(std::string walletId) {
  std::function<Future<std::vector<BitcoinTransaction>>()> op = [this, walletId] {
    std::vector<BitcoinTransaction> rows;
    if (auto it = transactionsByWallet_.find(walletId); it != transactionsByWallet_.end()) {
      rows.reserve(it->second.size());
      for (const auto& [txid, row] : it->second.entries()) rows.push_back(row);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const BitcoinTransaction& a, const BitcoinTransaction& b) {
      return a.createdAt > b.createdAt;
    });
    return makeReadyFuture(std::move(rows));
  };
  return withLock<std::vector<BitcoinTransaction>>(walletId, std::move(op));
}

// Rows at the given height or above, plus the confirmed rows without a height, which cannot be
// ruled out. Example: for 800, rows at 800 and 805 and those without a height are returned, but
// not one at 799.
Future<std::vector<BitcoinTransaction>> InMemoryWalletStorage::getConfirmedTransactionsFromHeight(std::int64_t height,
                                                                                                  bool /*flag*/) {
  std::vector<Pair> pairs;
  for (auto it = confirmedByHeight_.lower_bound(height); it != confirmedByHeight_.end(); ++it) {
    pairs.insert(pairs.end(), it->second.begin(), it->second.end());
  }
  pairs.insert(pairs.end(), confirmedWithoutHeight_.begin(), confirmedWithoutHeight_.end());
  co_return transactionsNewestFirst(rowsOf(pairs));
}

void InMemoryWalletStorage::deleteTransactionsOf(const std::string& walletId) {
  auto it = transactionsByWallet_.find(walletId);
  if (it == transactionsByWallet_.end()) return;
  for (const auto& [txid, row] : it->second.entries()) {
    Pair pair{walletId, txid};
    unindexConfirmed(pair, row);
    // Has to run before storeOrder_ is erased, because the index key contains the order number.
    // The other way round, the entry would not be found and would stay in byUpdate_.
    unindexByUpdate(pair, row);
    storeOrder_.erase(pair);
    if (auto w = walletsByTxid_.find(txid); w != walletsByTxid_.end()) {
      auto& wallets = w->second;
      // Other wallets may hold the same txid, so only this wallet leaves the list. The entry goes
      // once no wallet is left.
      wallets.erase(std::remove(wallets.begin(), wallets.end(), walletId), wallets.end());
      if (wallets.empty()) walletsByTxid_.erase(w);
    }
  }
  // Erased last, since the loop above reads its rows.
  transactionsByWallet_.erase(it);
}

// ---- Transaction-address links ----

Future<void> InMemoryWalletStorage::storeTransactionAddresses(std::string walletId, std::string txid,
                                                              std::vector<TransactionAddressLink> links) {
  std::function<Future<void>()> op = [this, walletId, txid, links] {
    return storeTransactionAddressesLocked(walletId, txid, links);
  };
  return withLock<void>(walletId, std::move(op));
}

// Replaces the whole list for the txid; links from an earlier call are not merged in.
Future<void> InMemoryWalletStorage::storeTransactionAddressesLocked(std::string walletId, std::string txid,
                                                                    std::vector<TransactionAddressLink> links) {
  if (writeHook_) {
    Future<void> hook = writeHook_("storeTransactionAddresses", walletId);
    co_await hook;
  }
  // The store holds its own copy, so later changes to the caller's list do
  // not reach it.
  transactionLinks_[walletId][txid] = std::move(links);
}

Future<TransactionAddresses> InMemoryWalletStorage::getTransactionAddresses(std::string walletId, std::string txid) {
  TransactionAddresses result;
  auto w = transactionLinks_.find(walletId);
  if (w == transactionLinks_.end()) co_return result;
  auto t = w->second.find(txid);
  if (t == w->second.end()) co_return result;
  for (const auto& link : t->second) {
    // Links with another direction stay stored but are not part of the answer.
    if (link.direction == "output") result.outputs.push_back(link);
  }
  co_return result;
}

// ---- Pending receives ----

Future<void> InMemoryWalletStorage::storePendingReceive(PendingReceive receive) {
  std::optional<PendingReceive> existing;
  if (auto w = pendingReceives_.find(receive.walletId); w != pendingReceives_.end()) {
    if (auto it = w->second.find(receive.txid); it != w->second.end()) existing = it->second;
  }
  PendingReceive next = mergedReceive(existing, std::move(receive));
  // Both keys are copied before `next` is moved into the map.
  std::string walletId = next.walletId, txid = next.txid;
  pendingReceives_[walletId].insert_or_assign(std::move(txid), std::move(next));
  co_return;
}

Future<std::vector<PendingReceive>> InMemoryWalletStorage::getPendingReceivesUpToHeight(
    std::int64_t height, std::optional<PendingReceiveCursor> cursor, std::int64_t limit) {
  std::vector<PendingReceive> result;
  // The page size is kept between 0 and 64: a limit of 100 gives at most 64 rows, and a negative
  // one gives none.
  const std::size_t n = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, 64));
  if (n == 0) co_return result;
  for (const auto& [walletId, receives] : pendingReceives_) {
    for (const auto& [txid, r] : receives) {
      if (!r.isWaiting() || r.neededHeight > height) continue;
      // The cursor names the last receive already seen, and only those strictly after it by
      // createdAt, then txid, are kept. Example: after (10, "b"), both (10, "c") and (11, "a")
      // pass, while (10, "b") does not. The sort below must use the same order, or pages would
      // skip or repeat rows.
      if (cursor && !(r.createdAt > cursor->createdAt || (r.createdAt == cursor->createdAt && r.txid > cursor->txid))) {
        continue;
      }
      result.push_back(r);
    }
  }
  std::sort(result.begin(), result.end(), [](const PendingReceive& a, const PendingReceive& b) {
    if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
    return a.txid < b.txid;
  });
  // Cut only after sorting: the maps are walked by wallet and txid, so the earliest receives may
  // turn up last.
  if (result.size() > n) result.resize(n);
  co_return result;
}

// Succeeds once for each waiting receive. An unknown receive, or one no longer waiting, gives
// false and keeps its first resolution and time.
Future<bool> InMemoryWalletStorage::resolvePendingReceive(std::string walletId, std::string txid,
                                                          std::string resolution) {
  auto w = pendingReceives_.find(walletId);
  if (w == pendingReceives_.end()) co_return false;
  auto it = w->second.find(txid);
  if (it == w->second.end() || !it->second.isWaiting()) co_return false;
  DateTime now = loopNow();
  it->second = it->second.copyWith({.updatedAt = now, .resolvedAt = now, .resolution = std::move(resolution)});
  co_return true;
}

// ---- Deferred payments ----

Future<void> InMemoryWalletStorage::storeDeferredPayment(DeferredPayment payment) {
  const std::string walletId = payment.walletId, txid = payment.txid;
  auto& payments = deferredPayments_[walletId];
  auto& byState = deferredByState_[walletId];
  // The txid leaves the set of its old state before the new one is added, so it is filed under one
  // state only. Otherwise a payment that changed state would be found under both.
  if (auto it = payments.find(txid); it != payments.end()) {
    auto set = byState.find(it->second.state);
    if (set != byState.end()) {
      set->second.erase(txid);
      if (set->second.empty()) byState.erase(set);
    }
  }
  // Read before the payment is moved into the map.
  DeferredPaymentState state = payment.state;
  payments.insert_or_assign(txid, std::move(payment));
  byState[state].insert(txid);
  co_return;
}

// Follows the rule of upsertUTXOAtLocked: an equal or later recorded position refuses the write.
// Example: after 4, a second 4 returns false and 5 is stored.
Future<bool> InMemoryWalletStorage::storeDeferredPaymentAt(DeferredPayment payment, std::int64_t position) {
  auto& positions = deferredPositions_[payment.walletId];
  // Written for this event or a later one already.
  if (auto it = positions.find(payment.txid); it != positions.end() && it->second >= position) co_return false;
  // Comes before the store because the payment, and its txid with it, is moved away on the next
  // line.
  positions[payment.txid] = position;
  Future<void> storing = storeDeferredPayment(std::move(payment));
  co_await storing;
  co_return true;
}

Future<std::optional<DeferredPayment>> InMemoryWalletStorage::getDeferredPayment(std::string walletId,
                                                                                 std::string txid) {
  auto w = deferredPayments_.find(walletId);
  if (w == deferredPayments_.end()) co_return std::nullopt;
  auto it = w->second.find(txid);
  if (it == w->second.end()) co_return std::nullopt;
  co_return it->second;
}

// Collects the txids from the state index, so the cost follows the payments in the wanted states
// and not all payments of the wallet. They are then sorted by the query's own comparison, and
// query.page makes the page from the sorted list.
Future<DeferredPaymentPage> InMemoryWalletStorage::listDeferredPayments(std::string walletId,
                                                                        DeferredPaymentQuery query) {
  auto payments = deferredPayments_.find(walletId);
  auto byState = deferredByState_.find(walletId);
  if (payments == deferredPayments_.end() || byState == deferredByState_.end()) co_return DeferredPaymentPage{};
  std::vector<DeferredPayment> kept;
  for (DeferredPaymentState state : query.states) {
    auto set = byState->second.find(state);
    if (set == byState->second.end()) continue;
    for (const auto& txid : set->second) {
      auto it = payments->second.find(txid);
      if (it == payments->second.end()) continue;
      const DeferredPayment& p = it->second;
      if (!query.states.count(p.state)) continue;
      // Without dueAt, payments are kept whether due or not.
      if (query.dueAt && !p.isDue(*query.dueAt)) continue;
      kept.push_back(p);
    }
  }
  std::sort(kept.begin(), kept.end(),
            [&](const DeferredPayment& a, const DeferredPayment& b) { return query.compare(a, b) < 0; });
  co_return query.page(kept);
}

// ---- Invoices ----

Future<void> InMemoryWalletStorage::storeInvoice(InvoiceReadModel invoice) {
  std::string walletId = invoice.walletId;
  std::function<Future<void>()> op = [this, invoice] { return storeInvoiceLocked(invoice); };
  return withLock<void>(std::move(walletId), std::move(op));
}

// Storing an invoice again replaces the row but adds its id to the wallet's list only once, so
// listing by wallet does not repeat it.
Future<void> InMemoryWalletStorage::storeInvoiceLocked(InvoiceReadModel invoice) {
  if (writeHook_) {
    Future<void> hook = writeHook_("storeInvoice", invoice.walletId);
    co_await hook;
  }
  auto& ids = invoiceIdsByWallet_[invoice.walletId];
  if (std::find(ids.begin(), ids.end(), invoice.invoiceId) == ids.end()) ids.push_back(invoice.invoiceId);
  // The id is copied first because the invoice is moved in the same call.
  std::string id = invoice.invoiceId;
  invoices_.insert_or_assign(std::move(id), std::move(invoice));
}

Future<std::optional<InvoiceReadModel>> InMemoryWalletStorage::getInvoice(std::string invoiceId) {
  auto it = invoices_.find(invoiceId);
  if (it == invoices_.end()) co_return std::nullopt;
  co_return it->second;
}

Future<std::vector<InvoiceReadModel>> InMemoryWalletStorage::listInvoices(InvoiceStatus status,
                                                                          std::optional<std::string> walletId) {
  std::vector<InvoiceReadModel> result;
  if (walletId) {
    if (auto ids = invoiceIdsByWallet_.find(*walletId); ids != invoiceIdsByWallet_.end()) {
      for (const auto& id : ids->second) {
        auto it = invoices_.find(id);
        if (it != invoices_.end() && it->second.status == status) result.push_back(it->second);
      }
    }
  } else {
    for (const auto& [id, invoice] : invoices_) {
      if (invoice.status == status) result.push_back(invoice);
    }
  }
  // Both branches collect in their own order, by id list or by map, and this puts the newest
  // first. Equal times keep the order collected.
  std::stable_sort(result.begin(), result.end(),
                   [](const InvoiceReadModel& a, const InvoiceReadModel& b) { return a.createdAt > b.createdAt; });
  co_return result;
}

// The caller gives no wallet, so the invoice is looked up to learn which wallet lock to take. An
// unknown invoice is not an error: the call finishes at once and no hook runs.
Future<void> InMemoryWalletStorage::updateInvoiceStatus(std::string invoiceId, InvoiceStatus status,
                                                        InvoiceReadModel::Changes changes) {
  auto it = invoices_.find(invoiceId);
  if (it == invoices_.end()) return makeReadyFuture();
  std::function<Future<void>()> op = [this, invoiceId, status, changes] {
    return updateInvoiceStatusLocked(invoiceId, status, changes);
  };
  return withLock<void>(it->second.walletId, std::move(op));
}

Future<void> InMemoryWalletStorage::updateInvoiceStatusLocked(std::string invoiceId, InvoiceStatus status,
                                                              InvoiceReadModel::Changes changes) {
  if (writeHook_) {
    auto found = invoices_.find(invoiceId);
    Future<void> hook = writeHook_("updateInvoiceStatus", found == invoices_.end() ? "" : found->second.walletId);
    co_await hook;
  }
  // The invoice as stored now: another write may have run while this one
  // waited for the lock.
  auto it = invoices_.find(invoiceId);
  if (it == invoices_.end()) co_return;
  it->second = it->second.copyWith(status, changes);
}

Future<void> InMemoryWalletStorage::deleteInvoicesOfWallet(std::string walletId) {
  eraseInvoicesOf(walletId);
  co_return;
}

// ---- Payment channels ----

Future<void> InMemoryWalletStorage::storePaymentChannel(PaymentChannel channel) {
  std::function<Future<void>()> op = [this, channel] { return storePaymentChannelLocked(channel); };
  return withGlobalLock<void>(std::move(op));
}

Future<void> InMemoryWalletStorage::storePaymentChannelLocked(PaymentChannel channel) {
  if (writeHook_) {
    Future<void> hook = writeHook_("storePaymentChannel", channel.walletId());
    co_await hook;
  }
  auto& ids = channelIdsByWallet_[channel.walletId()];
  if (std::find(ids.begin(), ids.end(), channel.channelId()) == ids.end()) ids.push_back(channel.channelId());
  std::string id = channel.channelId();
  channels_.insert_or_assign(std::move(id), std::move(channel));
}

Future<void> InMemoryWalletStorage::deletePaymentChannelsOfWallet(std::string walletId) {
  eraseChannelsOf(walletId);
  co_return;
}

Future<std::optional<PaymentChannel>> InMemoryWalletStorage::getPaymentChannel(std::string channelId) {
  auto it = channels_.find(channelId);
  if (it == channels_.end()) co_return std::nullopt;
  co_return it->second;
}

Future<std::vector<PaymentChannel>> InMemoryWalletStorage::getPaymentChannelsForWallet(std::string walletId) {
  std::vector<PaymentChannel> result;
  if (auto ids = channelIdsByWallet_.find(walletId); ids != channelIdsByWallet_.end()) {
    for (const auto& id : ids->second) {
      if (auto it = channels_.find(id); it != channels_.end()) result.push_back(it->second);
    }
  }
  co_return result;
}

Future<void> InMemoryWalletStorage::updatePaymentChannelState(std::string channelId, std::string stateName) {
  std::function<Future<void>()> op = [this, channelId, stateName] {
    return updatePaymentChannelStateLocked(channelId, stateName);
  };
  return withGlobalLock<void>(std::move(op));
}

// The order of checks matters: an unknown channel returns quietly even with a bad state name,
// while a known channel with a bad name throws before the hook runs or anything changes.
Future<void> InMemoryWalletStorage::updatePaymentChannelStateLocked(std::string channelId, std::string stateName) {
  auto it = channels_.find(channelId);
  if (it == channels_.end()) co_return;
  std::optional<PaymentChannelState> state = enumByName<PaymentChannelState>(std::string_view(stateName));
  if (!state) throw ArgumentError::value("\"" + stateName + "\"", "name", "No enum value with that name");
  if (writeHook_) {
    Future<void> hook = writeHook_("updatePaymentChannelState", it->second.walletId());
    co_await hook;
  }
  // Looked up again because deletePaymentChannelsOfWallet and deleteWallet take no global lock and
  // may erase the channel during the wait, which would leave the old iterator invalid.
  it = channels_.find(channelId);
  if (it == channels_.end()) co_return;
  it->second = it->second.copyWith({.state = *state});
}

// ---- Block headers ----

Future<void> InMemoryWalletStorage::storeBlockHeader(bsv::BlockHeader header, std::int64_t height) {
  return storeBlockHeadersBulk({HeaderAtHeight{header, height}});
}

Future<void> InMemoryWalletStorage::storeBlockHeadersBulk(std::vector<HeaderAtHeight> headers) {
  // The list is moved into the closure and out again, which spares copying a large batch. It also
  // means that the closure can do its work only once; a second call would find a moved-from list.
  std::function<Future<void>()> op = [this, headers = std::move(headers)]() mutable {
    return storeHeadersLocked(std::move(headers));
  };
  return withGlobalLock<void>(std::move(op));
}

Future<void> InMemoryWalletStorage::storeHeadersLocked(std::vector<HeaderAtHeight> headers) {
  if (writeHook_) {
    Future<void> hook = writeHook_("storeBlockHeadersBulk", kGlobalLock);
    co_await hook;
  }
  // The hashes first, then each header's index slot asked for a few headers
  // ahead: a million-header index lives far outside the caches.
  std::vector<bsv::Hash> hashes;
  hashes.reserve(headers.size());
  for (const auto& [header, height] : headers) hashes.push_back(headerHash(header));
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    // Asks for the slot eight places ahead while the current header is written. With 10 headers,
    // the first two rounds prefetch slots 8 and 9, and the remaining rounds have nothing left to
    // ask for.
    if (i + kAhead < headers.size()) headers_.prefetch(hashes[i + kAhead]);
    headers_.put(headers[i].first, headers[i].second, hashes[i]);
  }
}

// The header entries a reorganisation touched, by height, as they were
// before it, so that a failure part-way puts them back.
struct InMemoryWalletStorage::HeaderUndo {
  std::map<std::int64_t, std::optional<bsv::BlockHeader>> heights;

  void noteHeight(const InMemoryWalletStorage& s, std::int64_t height) {
    // The first note for a height wins. A height touched twice must go back to what it held before
    // the reorganisation, not to a value written in the middle of it. Nullopt records that it was
    // empty.
    if (heights.contains(height)) return;
    const bsv::BlockHeader* held = s.headers_.atHeight(height);
    heights.emplace(height, held == nullptr ? std::nullopt : std::optional(*held));
  }
  void restore(InMemoryWalletStorage& s) const {
    // Only these heights changed: empty them all, then put back what they
    // held, so that no hash is held twice on the way.
    for (const auto& [height, entry] : heights) s.headers_.eraseAt(height);
    for (const auto& [height, entry] : heights) {
      if (entry) s.headers_.insertAt(height, *entry);
    }
  }
};

// Two heights can be affected: the target and the one where this hash is held now. Example:
// putting a header held at 100 to 101 notes both. The notes must be taken before put changes them.
void InMemoryWalletStorage::putActiveHeader(const bsv::BlockHeader& header, std::int64_t height, HeaderUndo* undo) {
  const bsv::Hash hash = headerHash(header);
  if (undo) {
    undo->noteHeight(*this, height);
    if (const std::optional<std::int64_t> before = headers_.heightOf(hash)) undo->noteHeight(*this, *before);
  }
  headers_.put(header, height, hash);
}

// A hash that is not held is ignored. The height is noted before it is erased, as afterwards there
// would be nothing left to restore; without `undo` the change is simply made.
void InMemoryWalletStorage::orphanHeader(const bsv::Hash& hash, HeaderUndo* undo) {
  const std::optional<std::int64_t> height = headers_.heightOf(hash);
  if (!height) return;
  if (undo) undo->noteHeight(*this, *height);
  headers_.eraseAt(*height);
}

Future<void> InMemoryWalletStorage::markHeaderAsOrphaned(std::string hash) {
  std::function<Future<void>()> op = [this, hash] { return markHeaderAsOrphanedLocked(hash); };
  return withGlobalLock<void>(std::move(op));
}

Future<void> InMemoryWalletStorage::markHeaderAsOrphanedLocked(std::string hash) {
  const std::optional<bsv::Hash> key = storedHashOf(hash);
  // Text that gives no hash and a hash that is not held are treated alike: the call returns
  // without running the hook.
  if (!key || !headers_.heightOf(*key)) co_return;
  if (writeHook_) {
    Future<void> hook = writeHook_("markHeaderAsOrphaned", kGlobalLock);
    co_await hook;
  }
  orphanHeader(*key);
}

Future<void> InMemoryWalletStorage::reorganizeHeaders(std::vector<std::string> orphanedHashes,
                                                      std::vector<HeaderAtHeight> branch) {
  std::function<Future<void>()> op = [this, orphanedHashes, branch] {
    return reorganizeHeadersLocked(orphanedHashes, branch);
  };
  return withGlobalLock<void>(std::move(op));
}

Future<void> InMemoryWalletStorage::reorganizeHeadersLocked(std::vector<std::string> orphanedHashes,
                                                            std::vector<HeaderAtHeight> branch) {
  if (writeHook_) {
    Future<void> hook = writeHook_("reorganizeHeaders", kGlobalLock);
    co_await hook;
  }
  // Made after the hook, and from here on there is no co_await, so another coroutine on the same
  // thread cannot see a half-changed chain.
  HeaderUndo undo;
  try {
    // Orphans go first, then the branch. A hash named in both lists therefore ends up stored; in
    // the opposite order it would be erased again.
    for (const auto& hash : orphanedHashes) {
      if (const std::optional<bsv::Hash> key = storedHashOf(hash)) orphanHeader(*key, &undo);
    }
    step("orphaned");
    for (const auto& [header, height] : branch) putActiveHeader(header, height, &undo);
    step("stored");
  } catch (...) {
    // Puts back every noted height and passes the error on, so the caller learns that the
    // reorganisation did not happen.
    undo.restore(*this);
    throw;
  }
}

Future<std::optional<bsv::BlockHeader>> InMemoryWalletStorage::getBlockHeaderByHash(std::string hash) {
  const std::optional<bsv::Hash> key = storedHashOf(hash);
  if (!key) co_return std::nullopt;
  const std::optional<std::int64_t> height = headers_.heightOf(*key);
  if (!height) co_return std::nullopt;
  // Relies on the hash index and the heights agreeing: a height found for a hash always has a
  // header.
  co_return *headers_.atHeight(*height);
}

Future<std::optional<bsv::BlockHeader>> InMemoryWalletStorage::getBlockHeaderByHeight(std::int64_t height) {
  const bsv::BlockHeader* held = headers_.atHeight(height);
  if (held == nullptr) co_return std::nullopt;
  co_return *held;
}

Future<std::optional<std::int64_t>> InMemoryWalletStorage::getHeightByBlockHash(std::string hash) {
  const std::optional<bsv::Hash> key = storedHashOf(hash);
  if (!key) co_return std::nullopt;
  co_return headers_.heightOf(*key);
}

Future<std::vector<bsv::BlockHeader>> InMemoryWalletStorage::getBlockHeaderRange(std::int64_t from, std::int64_t to) {
  std::vector<bsv::BlockHeader> result;
  if (from > to) co_return result;
  // Only the held heights of the range, so a wide range costs what it holds.
  headers_.forRange(from, to, [&](const bsv::BlockHeader& h) { result.push_back(h); });
  co_return result;
}

// Walks down from the highest header held, and returning false ends the walk. Example: with
// headers up to 900 and no gaps, a count of 3 gives 900, 899, 898. A count of 0 or less gives
// none.
Future<std::vector<bsv::BlockHeader>> InMemoryWalletStorage::getRecentHeaders(std::int64_t count) {
  std::vector<bsv::BlockHeader> result;
  headers_.forDescending([&](const bsv::BlockHeader& h) {
    if (static_cast<std::int64_t>(result.size()) >= count) return false;
    result.push_back(h);
    return true;
  });
  co_return result;
}

Future<std::optional<bsv::BlockHeader>> InMemoryWalletStorage::getChainTip() {
  const std::optional<std::int64_t> top = headers_.topHeight();
  if (!top) co_return std::nullopt;
  co_return *headers_.atHeight(*top);
}

// An empty store answers 0, just like one whose highest header is at height 0. getChainTip tells
// the two apart.
Future<std::int64_t> InMemoryWalletStorage::getBestHeight() {
  co_return headers_.topHeight().value_or(0);
}

// ---- Merkle proofs ----

Future<void> InMemoryWalletStorage::storeMerkleProof(std::string txid, MerkleProof proof) {
  std::function<Future<void>()> op = [this, txid, proof] { return storeMerkleProofLocked(txid, proof); };
  return withGlobalLock<void>(std::move(op));
}

Future<void> InMemoryWalletStorage::storeMerkleProofLocked(std::string txid, MerkleProof proof) {
  // Works on a copy of the rows, and the plan's indexes refer to positions in it. The stored rows
  // stay as they are until after the hook, so a hook that throws changes nothing.
  std::vector<MerkleProof> rows;
  if (const auto* held = proofRows_.find(txid)) rows = *held;
  MerkleProofStorePlan plan = planMerkleProofStore(rows, txid, proof);
  for (std::size_t i : plan.orphanIndexes) {
    rows[i] = rows[i].copyWith({.statusChangedAt = plan.orphanedAt});
  }
  // Either one row is replaced in place or the new one is added at the end, so the other rows keep
  // their positions in the history.
  if (plan.replaceIndex) {
    rows[*plan.replaceIndex] = plan.row;
  } else {
    rows.push_back(plan.row);
  }
  if (writeHook_) {
    Future<void> hook = writeHook_("storeMerkleProof", kGlobalLock);
    co_await hook;
  }
  // The plan's rows land together: the proof never without its orphanings.
  proofRows_.put(txid, std::move(rows));
  // Files the txid under the block so that getMerkleProofsForBlock can find it. Entries here are
  // added but not taken out, so that reader checks each row again.
  if (plan.row.blockHash()) proofTxidsByBlock_[*plan.row.blockHash()].put(txid, true);
}

Future<bool> InMemoryWalletStorage::markMerkleProofOrphaned(std::string txid, std::optional<std::string> blockHash,
                                                            std::vector<std::string> path, std::optional<DateTime> at) {
  std::function<Future<bool>()> op = [this, txid, blockHash, path, at] {
    return markMerkleProofOrphanedLocked(txid, blockHash, path, at);
  };
  return withGlobalLock<bool>(std::move(op));
}

// Returns false without running the hook when the txid has no proofs or the plan finds no row to
// change. As in the store, the change is made on a copy and put back after the hook.
Future<bool> InMemoryWalletStorage::markMerkleProofOrphanedLocked(std::string txid,
                                                                  std::optional<std::string> blockHash,
                                                                  std::vector<std::string> path,
                                                                  std::optional<DateTime> at) {
  const auto* held = proofRows_.find(txid);
  if (held == nullptr) co_return false;
  std::vector<MerkleProof> rows = *held;
  // Without a given time, the current loop time is used.
  auto plan = planMerkleProofOrphan(rows, at.value_or(loopNow()), blockHash, path);
  if (!plan) co_return false;
  rows[plan->index] = plan->row;
  if (writeHook_) {
    Future<void> hook = writeHook_("markMerkleProofOrphaned", kGlobalLock);
    co_await hook;
  }
  proofRows_.put(txid, std::move(rows));
  if (plan->row.blockHash()) proofTxidsByBlock_[*plan->row.blockHash()].put(txid, true);
  co_return true;
}

// Can be empty even for a txid with rows, when currentMerkleProof finds none of them current.
// getMerkleProofHistory gives the rows whatever their status.
Future<std::optional<MerkleProof>> InMemoryWalletStorage::getMerkleProof(std::string txid) {
  const auto* rows = proofRows_.find(txid);
  if (rows == nullptr) co_return std::nullopt;
  co_return currentMerkleProof(*rows);
}

Future<std::vector<MerkleProof>> InMemoryWalletStorage::getMerkleProofHistory(std::string txid) {
  const auto* rows = proofRows_.find(txid);
  co_return rows == nullptr ? std::vector<MerkleProof>{} : *rows;
}

Future<std::map<std::string, MerkleProof>> InMemoryWalletStorage::getMerkleProofsBatch(std::vector<std::string> txids) {
  std::map<std::string, MerkleProof> result;
  for (const auto& txid : txids) {
    if (result.count(txid)) continue;
    if (const auto* rows = proofRows_.find(txid)) {
      if (auto current = currentMerkleProof(*rows)) result.emplace(txid, std::move(*current));
    }
  }
  co_return result;
}

// Goes through the rows of every txid, so its cost grows with all stored proofs. The status
// queries below share it and differ only in their test.
std::vector<MerkleProof> InMemoryWalletStorage::proofRowsWhere(
    const std::function<bool(const MerkleProof&)>& keep) const {
  std::vector<MerkleProof> result;
  for (const auto& [txid, rows] : proofRows_.entries()) {
    for (const auto& row : rows) {
      if (keep(row)) result.push_back(row);
    }
  }
  return result;
}

Future<std::vector<MerkleProof>> InMemoryWalletStorage::getMerkleProofsByStatus(MerkleProofStatus status) {
  co_return proofRowsWhere([status](const MerkleProof& p) { return p.status() == status; });
}

Future<std::vector<MerkleProof>> InMemoryWalletStorage::getMerkleProofsByStatusBetweenHeights(MerkleProofStatus status,
                                                                                             std::int64_t from,
                                                                                             std::int64_t to) {
  co_return proofRowsWhere([=](const MerkleProof& p) {
    // Both ends of the height range are included.
    return p.status() == status && p.blockHeight() >= from && p.blockHeight() <= to;
  });
}

Future<std::vector<MerkleProof>> InMemoryWalletStorage::getMerkleProofsByStatusChangedSince(MerkleProofStatus status,
                                                                                           DateTime since) {
  co_return proofRowsWhere([=](const MerkleProof& p) {
    // A row without a change time never matches, and a change exactly at `since` does.
    return p.status() == status && p.statusChangedAt() && *p.statusChangedAt() >= since;
  });
}

Future<std::vector<MerkleProof>> InMemoryWalletStorage::getMerkleProofsForBlock(std::string blockHash) {
  std::vector<MerkleProof> result;
  auto it = proofTxidsByBlock_.find(blockHash);
  if (it == proofTxidsByBlock_.end()) co_return result;
  for (const auto& [txid, unused] : it->second.entries()) {
    const auto* rows = proofRows_.find(txid);
    if (rows == nullptr) continue;
    for (const auto& row : *rows) {
      bool current = row.status() == MerkleProofStatus::verified || row.status() == MerkleProofStatus::pendingHeader;
      // The txid may be listed for this block because of a row that has since changed or been
      // replaced. Only verified and pending-header rows that still name the block are returned.
      if (current && row.blockHash() == blockHash) result.push_back(row);
    }
  }
  co_return result;
}

// ---- Ancestors ----

Future<void> InMemoryWalletStorage::storeAncestorTransaction(std::string txid, std::string rawHex) {
  ancestorHex_.try_emplace(std::move(txid), std::move(rawHex));  // the first hex stays
  co_return;
}

Future<std::map<std::string, std::string>> InMemoryWalletStorage::getAncestorTransactionsBatch(
    std::vector<std::string> txids) {
  std::map<std::string, std::string> result;
  for (const auto& txid : txids) {
    // Unknown txids are left out, and a txid asked for twice appears once, as emplace ignores a
    // key already present.
    if (auto it = ancestorHex_.find(txid); it != ancestorHex_.end()) result.emplace(txid, it->second);
  }
  co_return result;
}

}  // namespace qm::wallet
