#pragma once

// What the wallet aggregate's tests share: a key book that writes to an
// in-memory secure store (with faults on request), a journal that fails
// appends on request, and a fixture with a virtual-time loop, the wallet
// journal and an actor system.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/bitcoin/chain_rules.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/log/logger.h"
#include "runtime/event_registry.h"
#include "runtime/persistent_actor_test_util.h"
#include "wallet/core/aggregate_test_support.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/key_material_names.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_key_book.h"
#include "wallet/model/in_memory_secure_storage.h"

namespace qm::wallet::testing {

inline crypto::SecretBytes secret(std::string_view text) { return crypto::SecretBytes(crypto::textBytes(text)); }

// Roots a wallet at "1Root-<wallet id>" on the network its metadata names,
// and keeps its phrase, WIF or extended key under the key-material names.
class StorageKeyBook : public WalletKeyBook {
 public:
  explicit StorageKeyBook(std::shared_ptr<InMemorySecureStorage> storage) : storage_(std::move(storage)) {}

  bool failStore = false;  // the write fails after the first entry
  int stores = 0;
  int removals = 0;

  Future<WalletRoot> walletRoot(std::shared_ptr<const CreateWalletCommand> command) override {
    std::optional<std::string_view> network;
    if (command->walletMetadata && command->walletMetadata->isMap()) {
      if (const Value* n = command->walletMetadata->asMap().find("network"); n != nullptr && n->isText()) {
        network = n->asText();
      }
    }
    WalletType type = command->wif ? WalletType::wif : command->xpriv ? WalletType::xpriv : WalletType::hd;
    return makeReadyFuture(WalletRoot{.networkName = bsv::NetworkName::canonical(network),
                                      .rootAddress = "1Root-" + command->walletId(),
                                      .walletType = type});
  }

  Future<void> storeKeyMaterial(std::shared_ptr<const CreateWalletCommand> command) override {
    ++stores;
    const std::string& id = command->walletId();
    if (command->mnemonic) co_await storage_->setString(KeyMaterialNames::mnemonicKey(id), *command->mnemonic);
    if (command->wif) co_await storage_->setString(KeyMaterialNames::wifKey(id), *command->wif);
    if (failStore) throw StateError("keychain locked");
    if (command->xpriv) co_await storage_->setString(KeyMaterialNames::xprivKey(id), *command->xpriv);
  }

  Future<void> removeKeyMaterial(std::string walletId) override {
    ++removals;
    for (const auto& key : KeyMaterialNames::keyMaterialKeys(walletId)) co_await storage_->delete_(key);
  }

  // The wallets whose derived secrets the aggregate had wiped, in order.
  std::vector<std::string> forgotten;
  void forgetDerivedSecrets(const std::string& walletId) override { forgotten.push_back(walletId); }

 private:
  std::shared_ptr<InMemorySecureStorage> storage_;
};

inline std::shared_ptr<const runtime::EventRegistry> walletRegistry() {
  auto registry = std::make_shared<runtime::EventRegistry>();
  registerWalletEventTypes(*registry);
  return registry;
}

// Records every message told to it.
class Inbox {
 public:
  std::vector<runtime::MessagePtr> messages;

  runtime::ActorFactory factory() {
    return [this] {
      return std::make_shared<runtime::testing::ScriptedActor>([this](runtime::testing::ScriptedActor&, runtime::MessagePtr m) {
        messages.push_back(std::move(m));
        return makeReadyFuture();
      });
    };
  }
  template <class T>
  std::vector<std::shared_ptr<const T>> of() const {
    std::vector<std::shared_ptr<const T>> out;
    for (const auto& m : messages) {
      if (auto t = std::dynamic_pointer_cast<const T>(m)) out.push_back(t);
    }
    return out;
  }
};

class WalletAggregateTest : public runtime::testing::PersistenceTest {
 protected:
  WalletAggregateTest() {
    Logger::get("BitcoinWalletAggregate").setLevel(Level::ALL);
    Logger::get("CommandFailureContainment").setLevel(Level::ALL);
  }
  ~WalletAggregateTest() override {
    Logger::get("BitcoinWalletAggregate").setLevel(std::nullopt);
    Logger::get("CommandFailureContainment").setLevel(std::nullopt);
  }

  std::shared_ptr<runtime::LocalActorRef> spawnWallet(const std::string& walletId = "w1") {
    return run(system->spawn(BitcoinWalletAggregate::actorName(walletId), [this, walletId] {
      wallet = std::make_shared<BitcoinWalletAggregate>(walletId, journal, keys);
      return wallet;
    }));
  }
  std::shared_ptr<runtime::LocalActorRef> inboxRef() {
    if (!inboxActor) inboxActor = run(system->spawn("inbox", inbox.factory()));
    return inboxActor;
  }
  // Tells the message with the inbox as sender and runs the loop until idle.
  void send(const std::shared_ptr<runtime::LocalActorRef>& ref, runtime::MessagePtr message) {
    ref->tell(std::move(message), inboxRef());
    idle();
  }
  static std::shared_ptr<CreateWalletCommand> create(const std::string& walletId = "w1",
                                                     std::optional<Value> metadata = std::nullopt) {
    return std::make_shared<CreateWalletCommand>(
        walletId, CreateWalletFields{.walletName = "Main", .mnemonic = secret("abandon ability able"),
                                     .walletMetadata = std::move(metadata)});
  }
  std::vector<std::string> storedKeys() {
    std::vector<std::string> present;
    for (const auto& key : KeyMaterialNames::keyMaterialKeys("w1")) {
      if (run(secureStorage->getString(key))) present.push_back(key);
    }
    return present;
  }
  std::int64_t journalLength(const std::string& walletId = "w1") {
    return run(journal->getHighestSequenceNumber("BitcoinWallet_" + walletId));
  }

  std::shared_ptr<const runtime::EventRegistry> walletEvents = walletRegistry();
  std::shared_ptr<FaultyStore> journal = std::make_shared<FaultyStore>(database, walletEvents);
  std::shared_ptr<InMemorySecureStorage> secureStorage = std::make_shared<InMemorySecureStorage>();
  std::shared_ptr<StorageKeyBook> keys = std::make_shared<StorageKeyBook>(secureStorage);
  std::shared_ptr<BitcoinWalletAggregate> wallet;
  Inbox inbox;
  std::shared_ptr<runtime::LocalActorRef> inboxActor;
};

}  // namespace qm::wallet::testing
