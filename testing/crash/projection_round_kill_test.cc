// A rebuild of the wallet read model killed with SIGKILL in the middle of a
// round. The projection actor applies a round of journal events in one write
// transaction of the read model's database, so a kill while the round's
// transaction is open must leave every earlier round and nothing of this
// one; a restart then goes on from the stored position and ends with the
// read model a rebuild from the journal alone makes.
//
// The child process runs the projection over a journal made beforehand and
// holds still (inside the round, after the rows of the event at the kill
// point are written and before the round commits) once it reports that
// point on a pipe; the parent kills it there, so the moment is exact.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/crypto/ec_keys.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "runtime/db_write_scope.h"
#include "runtime/event_registry.h"
#include "runtime/event_store.h"
#include "runtime/journal_records.h"
#include "runtime/projection_actor.h"
#include "testing/crash/read_model_rebuild.h"
#include "testing/held_child.h"
#include "wallet/core/wallet_events.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/projections/channel_projection.h"
#include "wallet/storage/projections/invoice_projection.h"
#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::testing::crash {
namespace {

// Wanted events offered before the child holds still: the middle of the
// third round (every journal event is one the wallet projection wants), and
// coins enough for a journal of more than three rounds.
constexpr std::int64_t kRoundKillAt =
    2 * runtime::ProjectionActor::kMaxEventsInFlight + runtime::ProjectionActor::kMaxEventsInFlight / 2;
constexpr int kRoundKillCoins = static_cast<int>(runtime::ProjectionActor::kMaxEventsInFlight * 18 / 10);

DateTime roundKillTime(std::int64_t seconds) { return DateTime::utc(2024, 6, 1) + Duration::seconds(seconds); }

std::string roundKillTxid(int n, char kind) {
  std::string txid(64, kind);
  const std::string digits = std::to_string(n);
  txid.replace(txid.size() - digits.size(), digits.size(), digits);
  return txid;
}

std::shared_ptr<runtime::EventRegistry> roundKillRegistry() {
  auto registry = std::make_shared<runtime::EventRegistry>();
  wallet::registerWalletEventTypes(*registry);
  return registry;
}

std::shared_ptr<db::Database> openRoundKillDatabase(const std::string& directory, const std::string& name) {
  db::Database::Options options;
  options.directory = directory;
  options.name = name;
  options.schemas = wallet::VadUzoredSchemas::allSchemas();
  return db::Database::open(std::move(options));
}

// Coins received, some reserved and released again, some spent: each event
// moves a coin row and the wallet row's balances, so half a round would show.
std::vector<runtime::EventPtr> roundKillEvents() {
  crypto::Bytes32 scalar{};
  scalar[31] = 7;
  const bsv::Address own = bsv::Address::fromPublicKey(crypto::PublicKey::fromScalar(scalar), bsv::Network::mainnet);
  const std::string script = own.lockingScript().toHex();
  std::vector<runtime::EventPtr> events;
  auto when = [&events] { return runtime::EventOptions{.timestamp = roundKillTime(static_cast<std::int64_t>(events.size()))}; };
  events.push_back(std::make_shared<wallet::WalletCreatedEvent>(
      "w1",
      wallet::WalletCreatedEvent::Fields{.walletName = "Rounds",
                                         .rootAddress = own.toString(),
                                         .walletMetadata = Value::map({{"network", "mainnet"}})},
      when()));
  for (int k = 0; k < kRoundKillCoins; ++k) {
    const std::string txid = roundKillTxid(k, 'a');
    events.push_back(std::make_shared<wallet::UTXOReceivedEvent>(
        "w1",
        wallet::UTXOReceivedEvent::Fields{.txid = txid, .vout = 0, .satoshis = 1000 + k, .scriptPubKey = script,
                                          .address = own.toString(), .blockHeight = 100 + k,
                                          .initialStatus = wallet::UTXOStatus::available},
        when()));
    if (k % 3 == 1) {
      const std::string earlier = roundKillTxid(k - 1, 'a');
      events.push_back(std::make_shared<wallet::UTXOReservedEvent>(
          "w1",
          wallet::UTXOReservedEvent::Fields{.txid = earlier, .vout = 0, .reservedByTxId = roundKillTxid(k, 'b'),
                                            .expiresAt = roundKillTime(100000)},
          when()));
      if (k % 2 == 1) {
        events.push_back(std::make_shared<wallet::UTXOReleasedEvent>(
            "w1", wallet::UTXOReleasedEvent::Fields{.txid = earlier, .vout = 0}, when()));
      }
    }
    if (k % 4 == 3) {
      events.push_back(std::make_shared<wallet::UTXOSpentEvent>(
          "w1", wallet::UTXOSpentEvent::Fields{.txid = roundKillTxid(k - 2, 'a'), .vout = 0,
                                               .spentInTxId = roundKillTxid(k, 'c')},
          when()));
    }
  }
  return events;
}

// The wallet projection, holding still once the event at `killAt` is
// applied: it reports on `fd` whether a write transaction is open and the
// event's position, then waits for its kill.
class RoundKillProjection final : public runtime::Projection {
 public:
  RoundKillProjection(std::shared_ptr<runtime::Projection> inner, std::shared_ptr<db::Database> database, int fd)
      : inner_(std::move(inner)), database_(std::move(database)), fd_(fd) {}

  std::string projectionId() const override { return inner_->projectionId(); }
  std::vector<std::type_index> interestedEventTypes() const override { return inner_->interestedEventTypes(); }
  Future<bool> handle(runtime::EventPtr event) override { return inner_->handle(std::move(event)); }
  Future<std::int64_t> getCheckpoint() override { return inner_->getCheckpoint(); }
  void writesRolledBack() override { inner_->writesRolledBack(); }

  Future<bool> handleAt(runtime::EventPtr event, std::int64_t position) override {
    Future<bool> applying = inner_->handleAt(std::move(event), position);
    const bool applied = co_await applying;
    if (++offered_ == kRoundKillAt) {
      holdStill(fd_, std::string(runtime::DbWriteScope::isActive(database_) ? "inside " : "outside ") +
                         std::to_string(position));
    }
    co_return applied;
  }

 private:
  std::shared_ptr<runtime::Projection> inner_;
  std::shared_ptr<db::Database> database_;
  int fd_;
  std::int64_t offered_ = 0;
};

// Runs the wallet projection actor over the folder's database from its
// stored position until the journal is applied; answers the actor's info.
runtime::ProjectionInfo roundKillProject(EventLoop& loop, std::shared_ptr<db::Database> database,
                                         std::shared_ptr<runtime::Projection> projection) {
  auto journal = std::make_shared<runtime::DbEventStore>(database, roundKillRegistry());
  auto system = std::make_unique<runtime::LocalActorSystem>();
  auto spawned = loop.runUntilComplete(system->spawnAndGetActor<runtime::ProjectionActor>(
      "projection-wallet-projection", [projection, journal, database] {
        return std::make_shared<runtime::ProjectionActor>(projection, journal, database);
      }));
  loop.runUntilIdle();
  const runtime::ProjectionInfo info = spawned.actor->info();
  // Stopped as the library stops it: the position is stored at the stop.
  loop.runUntilComplete(
      spawned.ref->ask<runtime::StoppedAck>(std::make_shared<runtime::StopProjection>(), Duration::seconds(10)));
  loop.runUntilComplete(system->shutdown());
  return info;
}

// Rebuilds the wallet read model from the journal up to `upTo` into a
// database of its own and answers the differences from the kept one.
std::vector<std::string> roundKillDifferences(EventLoop& loop, db::Database& kept, const std::string& directory,
                                              const std::string& name, std::int64_t upTo) {
  auto journal = std::make_shared<runtime::DbEventStore>(kept.shared_from_this(), roundKillRegistry());
  std::vector<runtime::SequencedEvent> events = loop.runUntilComplete(readWholeJournal(journal));
  std::shared_ptr<db::Database> rebuilt = openRoundKillDatabase(directory, name);
  const std::vector<std::string> failed = loop.runUntilComplete(
      rebuildReadModel(kept, rebuilt, std::move(events),
                       {{wallet::WalletProjection::kProjectionId, upTo},
                        {wallet::InvoiceProjection::kProjectionId, 0},
                        {wallet::ChannelProjection::kProjectionId, 0}}));
  std::vector<std::string> differences = compareReadModels(kept, *rebuilt, projectedCollections());
  for (const std::string& failure : failed) differences.push_back("the rebuild failed to apply " + failure);
  rebuilt->close();
  return differences;
}

std::int64_t roundKillStoredPosition(db::Database& database) {
  auto rows = runtime::projectionCheckpoints(database);
  std::optional<runtime::ProjectionCheckpoint> row =
      rows.findFirst(runtime::ProjectionCheckpoint::projectionIdEqualTo(rows, wallet::WalletProjection::kProjectionId));
  return row ? row->lastProcessedSequence : -1;
}

TEST(ProjectionRoundKillTest, ARebuildKilledInsideARoundKeepsWholeRoundsAndRestartsToTheJournalsRebuild) {
  ScopedLogSink quiet(LogSink{.write = [](const std::string&) {}});
  db::testing::TempDir dir;
  std::int64_t journaled = 0;
  {
    auto loop = EventLoop::createVirtual(roundKillTime(0));
    std::shared_ptr<db::Database> database = openRoundKillDatabase(dir.path(), "wallet");
    auto journal = std::make_shared<runtime::DbEventStore>(database, roundKillRegistry());
    std::vector<runtime::EventPtr> events = roundKillEvents();
    journaled = static_cast<std::int64_t>(events.size());
    loop->runUntilComplete(journal->persistEvents("BitcoinWallet_w1", std::move(events), 0));
    database->close();
  }
  ASSERT_GT(journaled, 3 * runtime::ProjectionActor::kMaxEventsInFlight);

  const HeldChildEnd end = runUntilHeldThenKill([&dir](int fd) {
    int status = 3;  // the kill point never came
    try {
      auto loop = EventLoop::createVirtual(roundKillTime(0));
      std::shared_ptr<db::Database> database = openRoundKillDatabase(dir.path(), "wallet");
      auto storage = std::make_shared<wallet::DbWalletStorage>(database);
      auto projection =
          std::make_shared<RoundKillProjection>(std::make_shared<wallet::WalletProjection>(storage), database, fd);
      roundKillProject(*loop, database, projection);
    } catch (...) {
      status = 4;
    }
    return status;
  }, "the event at the kill point applied");
  ASSERT_TRUE(end.held()) << end.account();
  // Killed with the round's transaction open, after the event's rows.
  ASSERT_EQ(end.line, "inside " + std::to_string(kRoundKillAt)) << end.account();

  auto loop = EventLoop::createVirtual(roundKillTime(0));
  std::shared_ptr<db::Database> database = openRoundKillDatabase(dir.path(), "wallet");
  // The two whole rounds before the kill are stored, with their position;
  // nothing of the third is.
  const std::int64_t kept = roundKillStoredPosition(*database);
  EXPECT_EQ(kept, kRoundKillAt / runtime::ProjectionActor::kMaxEventsInFlight *
                      runtime::ProjectionActor::kMaxEventsInFlight);
  for (const std::string& difference : roundKillDifferences(*loop, *database, dir.path(), "rebuilt-before", kept)) {
    ADD_FAILURE() << "after the kill: " << difference;
  }

  // The restart applies the rest, each event once.
  auto storage = std::make_shared<wallet::DbWalletStorage>(database);
  const runtime::ProjectionInfo info =
      roundKillProject(*loop, database, std::make_shared<wallet::WalletProjection>(storage));
  EXPECT_EQ(info.lastSequence, journaled);
  EXPECT_EQ(info.processed, journaled - kept);
  EXPECT_EQ(info.stall, std::nullopt);
  EXPECT_EQ(roundKillStoredPosition(*database), journaled);
  for (const std::string& difference :
       roundKillDifferences(*loop, *database, dir.path(), "rebuilt-after", journaled)) {
    ADD_FAILURE() << "after the restart: " << difference;
  }
  database->close();
}

}  // namespace
}  // namespace qm::testing::crash
