// The coordinator's balance announcements taken from the wallet projection's
// kept copy of the coins, beside a coordinator that reads every coin: both
// follow the same applied events over the same read model, so their
// announcements must be the same, value for value and in order, and the
// balances after each step must equal a full recomputation.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/crypto/ec_keys.h"
#include "runtime/actor_system.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/core/wallet_events.h"
#include "wallet/storage/counting_storage_test_support.h"
#include "wallet/storage/projections/wallet_projection.h"

namespace qm::wallet::coordinator {
namespace {

DateTime keptAt(std::int64_t seconds) { return DateTime::utc(2024, 6, 1) + Duration::seconds(seconds); }

std::string keptAddressOf(int n) {
  crypto::Bytes32 scalar{};
  scalar[31] = static_cast<std::uint8_t>(n);
  return bsv::Address::fromPublicKey(crypto::PublicKey::fromScalar(scalar), bsv::Network::mainnet).toString();
}

std::string keptScriptOf(int n) { return bsv::Address::fromString(keptAddressOf(n)).lockingScript().toHex(); }

std::string keptTxid(char fill) { return std::string(64, fill); }

// One coordinator on its own actor system, following `applied`.
struct KeptCoinsCoordinator {
  KeptCoinsCoordinator(EventLoop& loop, std::shared_ptr<ReadModelStorage> storage,
                       BroadcastStream<runtime::EventPtr> applied, std::shared_ptr<WalletProjection> projection) {
    WalletCoordinatorConfig config;
    config.storage = std::move(storage);
    config.appliedEvents = std::move(applied);
    config.payInvoiceOfHeldPayment = [](std::string, std::string, std::string) {};
    if (projection) {
      config.keptCoins = [projection](const std::string& walletId, std::int64_t version) {
        return projection->keptCoinsAt(walletId, version);
      };
    }
    auto spawned = loop.runUntilComplete(system->spawnAndGetActor<WalletCoordinatorActor>(
        WalletCoordinatorActor::kActorName, [config] { return std::make_shared<WalletCoordinatorActor>(config); }));
    actor = spawned.actor;
    subscription.emplace(actor->events().listen([this](const CoordinatorEventPtr& e) {
      if (auto balance = std::dynamic_pointer_cast<const BalanceUpdatedEvent>(e)) announced.push_back(balance->toString());
    }));
  }
  ~KeptCoinsCoordinator() {
    subscription.reset();
    system.reset();
  }

  std::unique_ptr<runtime::LocalActorSystem> system = std::make_unique<runtime::LocalActorSystem>();
  std::shared_ptr<WalletCoordinatorActor> actor;
  std::optional<StreamSubscription<CoordinatorEventPtr>> subscription;
  std::vector<std::string> announced;
};

std::string keptFiguresText(const BalanceFigures& f) {
  return "confirmed " + f.confirmed.toString() + ", unconfirmed " + f.unconfirmed.toString() + ", pending " +
         f.pending.toString() + ", reserved " + f.reserved.toString() + ", watch-only " + f.watchOnly.toString() +
         ", locked " + f.locked.toString();
}

class CoordinatorKeptCoinsTest : public ::testing::Test {
 protected:
  ~CoordinatorKeptCoinsTest() override {
    fromCopy.reset();
    fromRows.reset();
  }

  // Applies each event through the projection and hands it to both
  // coordinators as the projection actor does, without waiting in between:
  // announcements of one step overlap the projection's next event.
  void step(const std::vector<runtime::EventPtr>& events) {
    for (const auto& event : events) {
      ASSERT_TRUE(loop->runUntilComplete(projection->handle(event))) << event->typeName();
      applied.add(event);
    }
    loop->runUntilIdle();
  }

  runtime::EventOptions next() { return runtime::EventOptions{.timestamp = keptAt(++clock)}; }

  runtime::EventPtr received(char txid, std::int64_t satoshis, UTXOStatus status, std::optional<std::int64_t> height,
                             int key = 1, std::optional<Value> plugin = std::nullopt) {
    return std::make_shared<wallet::UTXOReceivedEvent>(
        "w",
        wallet::UTXOReceivedEvent::Fields{.txid = keptTxid(txid), .vout = 0, .satoshis = satoshis,
                                  .scriptPubKey = keptScriptOf(key), .address = keptAddressOf(key),
                                  .blockHeight = height, .initialStatus = status, .pluginMetadata = std::move(plugin)},
        next());
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(keptAt(0));
  std::shared_ptr<qm::wallet::testing::CountingStorage<InMemoryWalletStorage>> storage =
      std::make_shared<qm::wallet::testing::CountingStorage<InMemoryWalletStorage>>();
  std::shared_ptr<WalletProjection> projection = std::make_shared<WalletProjection>(storage);
  StreamController<runtime::EventPtr> applied;
  std::unique_ptr<KeptCoinsCoordinator> fromCopy =
      std::make_unique<KeptCoinsCoordinator>(*loop, storage, applied.stream(), projection);
  std::unique_ptr<KeptCoinsCoordinator> fromRows =
      std::make_unique<KeptCoinsCoordinator>(*loop, storage, applied.stream(), nullptr);
  std::int64_t clock = 0;
};

TEST_F(CoordinatorKeptCoinsTest, AnnouncementsFromTheKeptCopyEqualThoseOfAFullReadInOrder) {
  struct Case {
    const char* name;
    std::vector<runtime::EventPtr> events;
    // Whether the projection keeps a copy by then (not before a coin).
    bool copied = true;
  };
  const std::string payment = keptTxid('p');
  const Value lock = Value::map({{"pluginId", "hodlocker"}, {"lockHeight", std::int64_t{900}}});
  const Case cases[] = {
      {"the wallet created",
       {std::make_shared<wallet::WalletCreatedEvent>(
           "w",
           wallet::WalletCreatedEvent::Fields{.walletName = "Kept",
                                      .rootAddress = keptAddressOf(1),
                                      .walletMetadata = Value::map({{"network", "mainnet"}})},
           next())},
       false},
      {"a confirmed coin received", {received('a', 5000, UTXOStatus::available, 100)}},
      {"an unconfirmed and a pending coin received",
       {received('b', 700, UTXOStatus::available, std::nullopt), received('c', 300, UTXOStatus::pending, std::nullopt)}},
      {"a payment: its input reserved and spent, its change received pending",
       {std::make_shared<wallet::UTXOReservedEvent>(
            "w", wallet::UTXOReservedEvent::Fields{.txid = keptTxid('a'), .vout = 0, .reservedByTxId = payment,
                                           .expiresAt = keptAt(3600)},
            next()),
        std::make_shared<wallet::UTXOSpentEvent>(
            "w", wallet::UTXOSpentEvent::Fields{.txid = keptTxid('a'), .vout = 0, .spentInTxId = payment}, next()),
        std::make_shared<wallet::UTXOReceivedEvent>(
            "w",
            wallet::UTXOReceivedEvent::Fields{.txid = payment, .vout = 1, .satoshis = 3800, .scriptPubKey = keptScriptOf(1),
                                      .address = keptAddressOf(1), .initialStatus = UTXOStatus::pending},
            next())}},
      {"the change seen on the network",
       {std::make_shared<wallet::UTXOMarkedAvailableEvent>("w", wallet::UTXOMarkedAvailableEvent::Fields{.txid = payment, .vout = 1},
                                                   next())}},
      {"a coin reserved",
       {std::make_shared<wallet::UTXOReservedEvent>(
            "w", wallet::UTXOReservedEvent::Fields{.txid = keptTxid('b'), .vout = 0, .reservedByTxId = keptTxid('q'),
                                           .expiresAt = keptAt(3600)},
            next())}},
      {"the release", {std::make_shared<wallet::UTXOReleasedEvent>("w", wallet::UTXOReleasedEvent::Fields{.txid = keptTxid('b')}, next())}},
      {"the change confirmed",
       {std::make_shared<wallet::UTXOConfirmationUpdatedEvent>(
            "w", wallet::UTXOConfirmationUpdatedEvent::Fields{.txid = payment, .vout = 1, .confirmations = 1, .blockHeight = 101},
            next()),
        std::make_shared<wallet::TransactionConfirmedEvent>("w", wallet::TransactionConfirmedEvent::Fields{.txid = payment,
                                                                                           .blockHeight = 101},
                                                    next())}},
      {"a time-locked coin", {received('d', 2500, UTXOStatus::available, 102, 1, lock)}},
      {"a watched address and a coin paying it",
       {std::make_shared<wallet::WatchAddressAddedEvent>(
            "w", wallet::WatchAddressAddedEvent::Fields{.address = keptAddressOf(9), .scriptType = "p2pkh",
                                                .registeredAt = keptAt(clock)},
            next()),
        received('e', 1200, UTXOStatus::available, 103, 9)}},
      {"the pending coin spent", {std::make_shared<wallet::UTXOSpentEvent>(
                                     "w", wallet::UTXOSpentEvent::Fields{.txid = keptTxid('c'), .vout = 0,
                                                                 .spentInTxId = keptTxid('r')},
                                     next())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    step(c.events);
    EXPECT_EQ(fromCopy->announced, fromRows->announced);
    // The balances now, from the copy without reading a coin, and from
    // every coin.
    storage->resetCounts();
    const BalanceFigures kept = loop->runUntilComplete(fromCopy->actor->balancesOf("w"));
    if (c.copied) {
      EXPECT_EQ(storage->calls("getUTXOs"), 0);
    }
    storage->resetCounts();
    const BalanceFigures read = loop->runUntilComplete(fromRows->actor->balancesOf("w"));
    EXPECT_EQ(storage->calls("getUTXOs"), 1);
    EXPECT_EQ(keptFiguresText(kept), keptFiguresText(read));
  }
  // Every kind of figure moved at some point, so the comparison covered each.
  ASSERT_GE(fromRows->announced.size(), 8u);
  for (const char* field : {"confirmedBalance: 5000", "unconfirmedBalance: 700", "pendingBalance: 300",
                            "reservedBalance: 5000", "watchOnlyBalance: 1200"}) {
    bool seen = false;
    for (const std::string& line : fromRows->announced) seen = seen || line.find(field) != std::string::npos;
    EXPECT_TRUE(seen) << field;
  }
}

// A copy that does not belong to the version read is not taken: the
// coordinator reads the coins as before.
TEST_F(CoordinatorKeptCoinsTest, WithoutACopyOfTheVersionReadTheCoinsAreRead) {
  step({std::make_shared<wallet::WalletCreatedEvent>("w",
                                             wallet::WalletCreatedEvent::Fields{.walletName = "Kept",
                                                                        .rootAddress = keptAddressOf(1),
                                                                        .walletMetadata =
                                                                            Value::map({{"network", "mainnet"}})},
                                             next()),
        received('a', 5000, UTXOStatus::available, 100)});
  // A coin row written outside the projection moves the version past its copy.
  BitcoinUtxo outside = BitcoinUtxo::create({.txid = keptTxid('z'), .vout = 0, .satoshis = BigInt(40),
                                             .scriptPubKey = keptScriptOf(1), .address = keptAddressOf(1),
                                             .blockHeight = 100, .status = UTXOStatus::available});
  loop->runUntilComplete(storage->upsertUTXO("w", outside));
  storage->resetCounts();
  const BalanceFigures kept = loop->runUntilComplete(fromCopy->actor->balancesOf("w"));
  EXPECT_EQ(storage->calls("getUTXOs"), 1);
  EXPECT_EQ(kept.confirmed, BigInt(5040));
}

}  // namespace
}  // namespace qm::wallet::coordinator
