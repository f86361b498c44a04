#pragma once

// A read-model store that counts its calls: either back end with every
// wallet, address and coin operation counted by name before it is passed on,
// so a test can show what a reader or writer touched (and what it did not).

#include <map>
#include <memory>
#include <string>

#include "platform/async/event_loop.h"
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

  Future<void> storeWallet(std::string walletId, std::string name, Value metadata,
                           std::optional<std::string> network = std::nullopt,
                           std::optional<std::string> rootAddress = std::nullopt) override {
    ++calls_["storeWallet"];
    return Base::storeWallet(std::move(walletId), std::move(name), std::move(metadata), std::move(network),
                             std::move(rootAddress));
  }
  Future<std::optional<Value>> getWallet(std::string walletId) override {
    ++calls_["getWallet"];
    return Base::getWallet(std::move(walletId));
  }
  Future<void> deleteWallet(std::string walletId) override {
    ++calls_["deleteWallet"];
    return Base::deleteWallet(std::move(walletId));
  }
  Future<void> upsertAddress(std::string walletId, AddressMetadata address) override {
    ++calls_["upsertAddress"];
    return Base::upsertAddress(std::move(walletId), std::move(address));
  }
  Future<std::vector<std::string>> getWalletAddresses(std::string walletId) override {
    ++calls_["getWalletAddresses"];
    return Base::getWalletAddresses(std::move(walletId));
  }
  Future<std::vector<AddressMetadata>> getAddressesByPurpose(std::string walletId, std::string purpose) override {
    ++calls_["getAddressesByPurpose"];
    return Base::getAddressesByPurpose(std::move(walletId), std::move(purpose));
  }
  Future<std::optional<AddressMetadata>> getAddressMetadata(std::string walletId, std::string address) override {
    ++calls_["getAddressMetadata"];
    return Base::getAddressMetadata(std::move(walletId), std::move(address));
  }
  Future<AddressPresence> checkAddresses(std::string walletId, std::vector<std::string> addresses) override {
    ++calls_["checkAddresses"];
    return Base::checkAddresses(std::move(walletId), std::move(addresses));
  }
  Future<void> upsertUTXO(std::string walletId, BitcoinUtxo utxo) override {
    ++calls_["upsertUTXO"];
    return Base::upsertUTXO(std::move(walletId), std::move(utxo));
  }
  Future<std::optional<BitcoinUtxo>> getUTXO(std::string walletId, std::string txid, std::int64_t vout) override {
    ++calls_["getUTXO"];
    return Base::getUTXO(std::move(walletId), std::move(txid), vout);
  }
  Future<std::vector<BitcoinUtxo>> getUTXOs(std::string walletId) override {
    ++calls_["getUTXOs"];
    return Base::getUTXOs(std::move(walletId));
  }
  Future<std::vector<BitcoinUtxo>> getUTXOsByTxid(std::string walletId, std::string txid) override {
    ++calls_["getUTXOsByTxid"];
    return Base::getUTXOsByTxid(std::move(walletId), std::move(txid));
  }
  Future<std::int64_t> countSpentUTXOs(std::string walletId) override {
    ++calls_["countSpentUTXOs"];
    return Base::countSpentUTXOs(std::move(walletId));
  }

 private:
  std::map<std::string, int> calls_;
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
