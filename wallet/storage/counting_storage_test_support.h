#pragma once

// A read-model store that counts its calls: either back end with every
// wallet, address and coin operation counted by name before it is passed on,
// so a test can show what a reader or writer touched (and what it did not),
// and made to fail chosen operations.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/in_memory_wallet_storage.h"
#include "wallet/storage/storage_json_test_support.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::wallet::testing {

template <class Base>
class CountingStorage : public Base {
 public:
  using Base::Base;

  // Calls of the operation since the last reset.
  int calls(const std::string& operation) const {
    auto it = calls_.find(operation);
    return it == calls_.end() ? 0 : it->second;
  }
  // Calls of every write operation since the last reset.
  int writes() const {
    return calls("storeWallet") + calls("deleteWallet") + calls("upsertAddress") + calls("upsertUTXO");
  }
  void resetCounts() { calls_.clear(); }
  // From now on the operation fails (still counted, passing nothing on) with
  // StateError "Injected failure of <operation>".
  void failOn(const std::string& operation) { failing_.insert(operation); }
  // The operation works again.
  void stopFailing(const std::string& operation) { failing_.erase(operation); }

  Future<void> storeWallet(std::string walletId, std::string name, Value metadata,
                           std::optional<std::string> network = std::nullopt,
                           std::optional<std::string> rootAddress = std::nullopt) override {
    if (auto failed = call<void>("storeWallet")) return std::move(*failed);
    return Base::storeWallet(std::move(walletId), std::move(name), std::move(metadata), std::move(network),
                             std::move(rootAddress));
  }
  Future<std::optional<Value>> getWallet(std::string walletId) override {
    if (auto failed = call<std::optional<Value>>("getWallet")) return std::move(*failed);
    return Base::getWallet(std::move(walletId));
  }
  Future<void> deleteWallet(std::string walletId) override {
    if (auto failed = call<void>("deleteWallet")) return std::move(*failed);
    return Base::deleteWallet(std::move(walletId));
  }
  Future<void> upsertAddress(std::string walletId, AddressMetadata address) override {
    if (auto failed = call<void>("upsertAddress")) return std::move(*failed);
    return Base::upsertAddress(std::move(walletId), std::move(address));
  }
  Future<std::vector<std::string>> getWalletAddresses(std::string walletId) override {
    if (auto failed = call<std::vector<std::string>>("getWalletAddresses")) return std::move(*failed);
    return Base::getWalletAddresses(std::move(walletId));
  }
  Future<std::vector<AddressMetadata>> getAddressesByPurpose(std::string walletId, std::string purpose) override {
    if (auto failed = call<std::vector<AddressMetadata>>("getAddressesByPurpose")) return std::move(*failed);
    return Base::getAddressesByPurpose(std::move(walletId), std::move(purpose));
  }
  Future<std::optional<AddressMetadata>> getAddressMetadata(std::string walletId, std::string address) override {
    if (auto failed = call<std::optional<AddressMetadata>>("getAddressMetadata")) return std::move(*failed);
    return Base::getAddressMetadata(std::move(walletId), std::move(address));
  }
  Future<AddressPresence> checkAddresses(std::string walletId, std::vector<std::string> addresses) override {
    if (auto failed = call<AddressPresence>("checkAddresses")) return std::move(*failed);
    return Base::checkAddresses(std::move(walletId), std::move(addresses));
  }
  Future<void> upsertUTXO(std::string walletId, BitcoinUtxo utxo) override {
    if (auto failed = call<void>("upsertUTXO")) return std::move(*failed);
    return Base::upsertUTXO(std::move(walletId), std::move(utxo));
  }
  // Counted (and failed) as the coin write it is.
  Future<bool> upsertUTXOAt(std::string walletId, BitcoinUtxo utxo, std::int64_t position) override {
    if (auto failed = call<bool>("upsertUTXO")) return std::move(*failed);
    return Base::upsertUTXOAt(std::move(walletId), std::move(utxo), position);
  }
  Future<std::optional<BitcoinUtxo>> getUTXO(std::string walletId, std::string txid, std::int64_t vout) override {
    if (auto failed = call<std::optional<BitcoinUtxo>>("getUTXO")) return std::move(*failed);
    return Base::getUTXO(std::move(walletId), std::move(txid), vout);
  }
  Future<std::vector<BitcoinUtxo>> getUTXOs(std::string walletId) override {
    if (auto failed = call<std::vector<BitcoinUtxo>>("getUTXOs")) return std::move(*failed);
    return Base::getUTXOs(std::move(walletId));
  }
  Future<std::vector<BitcoinUtxo>> getUTXOsByTxid(std::string walletId, std::string txid) override {
    if (auto failed = call<std::vector<BitcoinUtxo>>("getUTXOsByTxid")) return std::move(*failed);
    return Base::getUTXOsByTxid(std::move(walletId), std::move(txid));
  }
  Future<std::int64_t> countSpentUTXOs(std::string walletId) override {
    if (auto failed = call<std::int64_t>("countSpentUTXOs")) return std::move(*failed);
    return Base::countSpentUTXOs(std::move(walletId));
  }

 private:
  // Counts the call; a failed future when the operation is made to fail.
  template <class T>
  std::optional<Future<T>> call(const std::string& operation) {
    ++calls_[operation];
    if (failing_.count(operation) == 0) return std::nullopt;
    return makeFailedFuture<T>(std::make_exception_ptr(StateError("Injected failure of " + operation)));
  }

  std::map<std::string, int> calls_;
  std::set<std::string> failing_;
};

// Either back end on a virtual-clock loop, counting its calls.
struct CountingInMemoryBackend {
  static constexpr bool kDb = false;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  CountingStorage<InMemoryWalletStorage> storage;
};

struct CountingDbBackend {
  static constexpr bool kDb = true;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  TempDatabase db{VadUzoredSchemas::walletSchemas()};
  CountingStorage<DbWalletStorage> storage{db.get()};
};

}  // namespace qm::wallet::testing
