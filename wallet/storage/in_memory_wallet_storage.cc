#include "wallet/storage/in_memory_wallet_storage.h"

#include <algorithm>
#include <unordered_set>

#include "wallet/storage/wallet_row_rules.h"

namespace qm::wallet {

namespace {

const Value* entry(const Value& map, std::string_view key) { return map.isMap() ? map.get(key) : nullptr; }

std::optional<std::string> textEntry(const Value* map, std::string_view key) {
  if (map == nullptr) return std::nullopt;
  const Value* v = entry(*map, key);
  if (v == nullptr || !v->isText()) return std::nullopt;
  return v->asText();
}

// The stored coin with the given record written over it: the record wins
// field by field, except for the four fields a later write may not erase.
BitcoinUtxo mergedCoin(const BitcoinUtxo& stored, BitcoinUtxo given) {
  if (!given.blockHeight) {
    // A coin seen again without a height keeps it only while it is still
    // confirmed; at 0 confirmations its block was lost.
    if (given.confirmations.value_or(0) >= 1) given.blockHeight = stored.blockHeight;
  }
  if (!given.pluginMetadata) given.pluginMetadata = stored.pluginMetadata;
  if (!given.derivationIndex) given.derivationIndex = stored.derivationIndex;
  if (stored.spentInTxId) given.spentInTxId = stored.spentInTxId;
  return given;
}

}  // namespace

// ---- Wallets ----

Future<void> InMemoryWalletStorage::storeWallet(std::string walletId, std::string name, Value metadata,
                                                std::optional<std::string> network,
                                                std::optional<std::string> rootAddress) {
  Value normalized = WalletRowRules::normalizeMetadata(metadata);
  auto found = walletRows_.find(walletId);
  const Value* stored = found == walletRows_.end() ? nullptr : &found->second;

  ValueMapBuilder merged;
  if (stored != nullptr) {
    if (const Value* m = entry(*stored, "metadata"); m != nullptr && m->isMap()) merged = ValueMapBuilder(m->asMap());
  }
  for (const auto& [key, value] : normalized.asMap()) merged.set(key, value);

  std::string net;
  if (network) {
    net = *WalletRowRules::canonicalNetwork(network);
  } else if (auto kept = textEntry(stored, "network")) {
    net = *kept;
  } else {
    net = WalletRowRules::defaultNetwork();
  }
  std::string walletType = textEntry(stored, "walletType").value_or(textEntry(&normalized, "walletType").value_or("hd"));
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
  if (std::find(walletIds_.begin(), walletIds_.end(), walletId) == walletIds_.end()) walletIds_.push_back(walletId);
}

Future<std::optional<Value>> InMemoryWalletStorage::getWallet(std::string walletId) {
  auto it = walletRows_.find(walletId);
  if (it == walletRows_.end()) co_return std::nullopt;
  co_return it->second;
}

Future<std::vector<std::string>> InMemoryWalletStorage::listWallets() {
  co_return std::vector<std::string>(walletIds_.rbegin(), walletIds_.rend());
}

Future<void> InMemoryWalletStorage::deleteWallet(std::string walletId) {
  utxosByWallet_.erase(walletId);
  addressesByWallet_.erase(walletId);
  walletRows_.erase(walletId);
  walletIds_.erase(std::remove(walletIds_.begin(), walletIds_.end(), walletId), walletIds_.end());
  co_return;
}

// ---- Addresses ----

Future<void> InMemoryWalletStorage::upsertAddress(std::string walletId, AddressMetadata address) {
  std::function<Future<void>()> op = [this, walletId, address] { return upsertAddressLocked(walletId, address); };
  return withLock<void>(walletId, std::move(op));
}

Future<void> InMemoryWalletStorage::upsertAddressLocked(std::string walletId, AddressMetadata address) {
  if (writeHook_) {
    Future<void> hook = writeHook_("upsertAddress", walletId);
    co_await hook;
  }
  std::string key = address.address;
  addressesByWallet_[walletId].put(key, std::move(address));
}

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

std::vector<BitcoinUtxo> InMemoryWalletStorage::newestFirst(std::vector<BitcoinUtxo> coins) {
  std::stable_sort(coins.begin(), coins.end(),
                   [](const BitcoinUtxo& a, const BitcoinUtxo& b) { return a.createdAt > b.createdAt; });
  return coins;
}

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
  std::string key = utxo.key();
  const Coins* coins = coinsOf(walletId);
  const BitcoinUtxo* stored = coins == nullptr ? nullptr : coins->find(key);
  BitcoinUtxo next = stored == nullptr ? std::move(utxo) : mergedCoin(*stored, std::move(utxo));
  if (writeHook_) {
    Future<void> hook = writeHook_("upsertUTXO", walletId);
    co_await hook;
  }
  utxosByWallet_[walletId].put(key, std::move(next));
}

Future<std::optional<BitcoinUtxo>> InMemoryWalletStorage::getUTXO(std::string walletId, std::string txid,
                                                                  std::int64_t vout) {
  std::function<Future<std::optional<BitcoinUtxo>>()> op = [this, walletId, txid, vout] {
    std::optional<BitcoinUtxo> result;
    if (const Coins* coins = coinsOf(walletId)) {
      if (const BitcoinUtxo* coin = coins->find(txid + ":" + std::to_string(vout))) result = *coin;
    }
    return makeReadyFuture(std::move(result));
  };
  return withLock<std::optional<BitcoinUtxo>>(walletId, std::move(op));
}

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

Future<std::vector<BitcoinUtxo>> InMemoryWalletStorage::getAvailableUTXOs(std::string walletId) {
  std::function<Future<std::vector<BitcoinUtxo>>()> op = [this, walletId] {
    return makeReadyFuture(availableCoins(walletId));
  };
  return withLock<std::vector<BitcoinUtxo>>(walletId, std::move(op));
}

}  // namespace qm::wallet
