#pragma once

// Helpers of the read-model storage tests: one fixture per back end (a
// virtual-clock loop and the store), sample coins and addresses.

#include <memory>
#include <string>

#include "platform/async/event_loop.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/in_memory_wallet_storage.h"
#include "wallet/storage/storage_json_test_support.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::wallet::testing {

struct InMemoryBackend {
  static constexpr bool kDb = false;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  InMemoryWalletStorage storage;
};

struct DbBackend {
  static constexpr bool kDb = true;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  TempDatabase db{VadUzoredSchemas::walletSchemas()};
  DbWalletStorage storage{db.get()};
};

inline std::string txidOf(char c) { return std::string(64, c); }

// A coin of the wallet's address "1Coin" created at `createdAt` seconds after
// the sample time.
inline BitcoinUtxo sampleCoin(const std::string& txid, std::int64_t vout, UTXOStatus status = UTXOStatus::available,
                              std::int64_t createdAt = 0, std::string address = "1Coin") {
  BitcoinUtxo u;
  u.txid = txid;
  u.vout = vout;
  u.satoshis = 1000 + vout;
  u.scriptPubKey = "76a914" + std::string(40, '0') + "88ac";
  u.address = std::move(address);
  u.status = status;
  u.confirmations = 0;
  u.createdAt = DateTime::utc(2024, 5, 1, 12, 0, static_cast<int>(createdAt));
  u.updatedAt = u.createdAt;
  return u;
}

inline AddressMetadata sampleAddress(std::string address, std::string purpose = "receive",
                                     std::int64_t usageCount = 0, std::int64_t createdAt = 0) {
  AddressMetadata a;
  a.address = std::move(address);
  a.purpose = std::move(purpose);
  a.usageCount = usageCount;
  a.derivationIndex = 0;
  a.chain = AddressChain::receive;
  a.createdAt = DateTime::utc(2024, 5, 1, 12, 0, static_cast<int>(createdAt));
  return a;
}

}  // namespace qm::wallet::testing
