#pragma once

// The rig of the wallet actors' tests: a virtual-clock loop, a real journal
// (that can fail an append on request), the in-memory read model kept by a
// real wallet projection actor, real wallet aggregates with their keys in an
// in-memory secure store, and the wallet manager over all of them. An inbox
// actor records every reply it is sent.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "runtime/event_store.h"
#include "runtime/persistent_actor_test_util.h"
#include "runtime/projection_actor.h"
#include "wallet/actors/event_type_registry.h"
#include "wallet/actors/wallet_manager_actor.h"
#include "wallet/core/wallet_aggregate_test_support.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/model/in_memory_secure_storage.h"
#include "wallet/model/sv_crypto_service.h"
#include "wallet/storage/counting_storage_test_support.h"
#include "wallet/storage/in_memory_wallet_storage.h"
#include "wallet/storage/projections/wallet_projection.h"

namespace qm::wallet::testing {

// A valid twelve-word phrase (the BIP-39 test phrase).
inline constexpr const char* kTestPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// The in-memory read model counting its calls, the transaction-history
// reads of the spent-output repair among them.
class ActorsReadModel : public CountingStorage<InMemoryWalletStorage> {
 public:
  int historyReads = 0;
  Future<std::vector<BitcoinTransaction>> getTransactionHistory(std::string walletId) override {
    ++historyReads;
    return CountingStorage<InMemoryWalletStorage>::getTransactionHistory(std::move(walletId));
  }
};

inline std::shared_ptr<const runtime::EventRegistry> actorsRegistry() {
  auto registry = std::make_shared<runtime::EventRegistry>();
  registerEventTypes(*registry);
  return registry;
}

class ActorsTest : public ::testing::Test {
 protected:
  ActorsTest() {
    Logger::get("WalletManagerActor").setLevel(Level::ALL);
    Logger::get("AggregateSigningClient").setLevel(Level::ALL);
  }
  ~ActorsTest() override {
    run(system->shutdown());
    Logger::get("WalletManagerActor").setLevel(std::nullopt);
    Logger::get("AggregateSigningClient").setLevel(std::nullopt);
  }

  template <class T>
  T run(const Future<T>& f) {
    return loop->runUntilComplete(f);
  }
  void idle() { loop->runUntilIdle(); }
  void advance(Duration d) {
    loop->advance(d);
    idle();
  }

  std::shared_ptr<db::Database> openDatabase(std::string name, std::vector<db::CollectionSchema> schemas) {
    db::Database::Options options;
    options.directory = dir.path();
    options.name = std::move(name);
    options.schemas = std::move(schemas);
    return db::Database::open(std::move(options));
  }

  // The wallet projection actor over the journal and the read model.
  std::shared_ptr<runtime::LocalActorRef> startProjection() {
    if (projectionRef) return projectionRef;
    auto projection = std::make_shared<WalletProjection>(readModel);
    auto events = journal;
    projectionRef = run(system->spawn("projection-wallet-projection", [projection, events] {
      return std::make_shared<runtime::ProjectionActor>(projection, events);
    }));
    idle();
    return projectionRef;
  }

  std::shared_ptr<runtime::LocalActorRef> startManager() {
    if (managerRef) return managerRef;
    WalletManagerDependencies deps{.eventStore = journal, .crypto = crypto, .keyMaterial = secureStorage,
                                   .readModel = readModel, .aggregateFactory = aggregateFactory};
    auto spawned = run(system->spawnAndGetActor<WalletManagerActor>(
        WalletManagerActor::kActorName, [deps] { return std::make_shared<WalletManagerActor>(deps); }));
    managerRef = spawned.ref;
    manager = spawned.actor;
    return managerRef;
  }

  std::shared_ptr<runtime::LocalActorRef> inboxRef() {
    if (!inboxActor) inboxActor = run(system->spawn("inbox", inbox.factory()));
    return inboxActor;
  }
  // Tells the manager `message` with the inbox as sender and runs until idle.
  void send(runtime::MessagePtr message) {
    startManager()->tell(std::move(message), inboxRef());
    idle();
  }
  void command(const std::string& walletId, std::shared_ptr<const WalletCommand> c) {
    send(std::make_shared<WalletCommandMessage>(walletId, std::move(c)));
  }

  // Creates the wallet from the test phrase through the manager and waits
  // for the answer.
  std::shared_ptr<const WalletCreatedMessage> createWallet(const std::string& walletId) {
    const std::size_t before = inbox.of<WalletCreatedMessage>().size();
    send(std::make_shared<CreateWalletMessage>(CreateWalletMessageFields{
        .walletId = walletId,
        .walletName = "Wallet " + walletId,
        .mnemonic = secret(kTestPhrase),
        .walletMetadata = Value::map({{"network", "mainnet"}})}));
    auto created = inbox.of<WalletCreatedMessage>();
    EXPECT_EQ(created.size(), before + 1) << walletId;
    return created.size() > before ? created.back() : nullptr;
  }
  std::int64_t journalLength(const std::string& walletId) {
    return run(journal->getHighestSequenceNumber("BitcoinWallet_" + walletId));
  }
  std::vector<std::string> managerLog() const {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
      if (r.loggerName == "WalletManagerActor") out.push_back(r.message);
    }
    return out;
  }
  bool managerLogged(const std::string& fragment) const {
    for (const auto& line : managerLog()) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 6, 1, 10, 0));
  db::testing::TempDir dir;
  LogCapture capture;
  std::shared_ptr<const runtime::EventRegistry> registry = actorsRegistry();
  std::shared_ptr<db::Database> journalDb = openDatabase("journal", runtime::journalSchemas());
  std::shared_ptr<FaultyStore> journal = std::make_shared<FaultyStore>(journalDb, registry);
  std::shared_ptr<ActorsReadModel> readModel = std::make_shared<ActorsReadModel>();
  std::shared_ptr<InMemorySecureStorage> secureStorage = std::make_shared<InMemorySecureStorage>();
  std::shared_ptr<const SvCryptoService> crypto = std::make_shared<SvCryptoService>();
  std::unique_ptr<runtime::LocalActorSystem> system = std::make_unique<runtime::LocalActorSystem>();
  Inbox inbox;
  std::shared_ptr<runtime::LocalActorRef> inboxActor;
  std::shared_ptr<runtime::LocalActorRef> projectionRef;
  std::function<std::shared_ptr<runtime::Actor>(const std::string&)> aggregateFactory;
  std::shared_ptr<runtime::LocalActorRef> managerRef;
  std::shared_ptr<WalletManagerActor> manager;
};

}  // namespace qm::wallet::testing
