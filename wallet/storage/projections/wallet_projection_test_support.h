/*
 * A typed fixture builds the projection, the event store and the actor system on top of a rig,
 * which supplies the loop, a temporary directory, the databases and the read model. `journal`
 * appends events to the store and lets the loop go idle, so that the actor applies them before a
 * test looks at the rows. `apply` goes round both journal and actor and calls the projection
 * directly. Tests that need a single inner step reach it through the peer, which forwards to the
 * projection and holds no state of its own beyond a reference. The actor is started on the first
 * `journal` call, and the fixture shuts the actor system down while the rig is still alive.
 */
#pragma once

// The rigs of the wallet projection's tests: the projection over either
// read-model back end (counting its calls), run by a real ProjectionActor
// over a journal, on a virtual-clock loop. Over the database back end the
// journal, its checkpoints and the read model share one wallet database, as
// in the app; over the in-memory back end the journal has a database of its
// own and no checkpoint row is kept.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "runtime/event_registry.h"
#include "runtime/event_store.h"
#include "runtime/journal_records.h"
#include "runtime/projection_actor.h"
#include "wallet/core/wallet_events.h"
#include "wallet/storage/counting_storage_test_support.h"
#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::wallet {

// Reaches the projection's private steps.
class WalletProjectionTestPeer {
 public:
  // Holds only a reference, so a peer must not outlive its projection. The fixture's `peer()`
  // makes a new one for each call.
  explicit WalletProjectionTestPeer(WalletProjection& projection) : p_(projection) {}

  using UtxoRows = WalletProjection::UtxoRows;

  UtxoRows utxoRows(std::string walletId) { return p_.utxoRows(std::move(walletId)); }
  // The caller awaits it at once: `coins` must outlive it.
  Future<void> syncAddress(std::string walletId, std::string address, const std::vector<BitcoinUtxo>& coins,
                           std::optional<DateTime> newUseAt = std::nullopt) {
    return p_.syncAddress(std::move(walletId), std::move(address), coins, newUseAt);
  }
  // Without `coins` the projection gets a null pointer. An empty vector still becomes a non-null
  // list, so "none given" and "a list of zero coins" stay different arguments. The shared pointer
  // keeps the list alive while the coroutine is suspended.
  Future<void> recalculate(std::string walletId, DateTime time,
                           std::optional<std::vector<BitcoinUtxo>> coins = std::nullopt) {
    return p_.recalculateAndPersistForWallet(
        std::move(walletId), time, coins ? std::make_shared<const std::vector<BitcoinUtxo>>(std::move(*coins)) : nullptr);
  }
  Future<std::optional<ValueMap>> updateAddressCount(std::string walletId, DateTime time) {
    return p_.updateWalletAddressCount(std::move(walletId), time);
  }
  // `rows` is passed on by reference, so the caller keeps it alive until the future has completed.
  Future<bool> voidOwnOutputs(std::string walletId, std::string txid, DateTime time, UtxoRows& rows) {
    return p_.voidOwnOutputs(std::move(walletId), std::move(txid), time, rows);
  }
  Future<bool> unvoidOwnOutputs(std::string walletId, std::string txid, DateTime time, UtxoRows& rows) {
    return p_.unvoidOwnOutputs(std::move(walletId), std::move(txid), time, rows);
  }
  Future<void> storeMerkleProofFromBump(std::string txid, std::string bumpHex, bool awaitConfirmation = false) {
    return p_.storeMerkleProofFromBump(std::move(txid), std::move(bumpHex), awaitConfirmation);
  }
  static std::optional<std::string> extractPaymentDestination(const Value& metadata, const bsv::Script& script) {
    return WalletProjection::extractPaymentDestination(metadata, script);
  }
  static std::optional<std::string> destinationOf(const bsv::Script& script, const ScriptTypeRegistry& registry) {
    return WalletProjection::destinationOf(script, registry);
  }
  static AddressMetadata copyAddress(const AddressMetadata& row, BigInt balance, std::optional<DateTime> firstUsedAt,
                                     std::optional<DateTime> lastUsedAt, std::int64_t usageCount,
                                     std::optional<DateTime> createdAt = std::nullopt,
                                     std::optional<std::int64_t> derivationIndex = std::nullopt,
                                     std::optional<std::string> derivationPath = std::nullopt) {
    return WalletProjection::copyAddress(row, std::move(balance), firstUsedAt, lastUsedAt, usageCount, createdAt,
                                         derivationIndex, std::move(derivationPath));
  }

 private:
  WalletProjection& p_;
};

namespace testing {

// The database lives in the directory of `dir`, so `dir` has to outlive it. The rigs get this from
// declaration order: members are destroyed in reverse, and `dir` stands before the databases.
inline std::shared_ptr<db::Database> openTestDatabase(const db::testing::TempDir& dir, std::string name,
                                                      std::vector<db::CollectionSchema> schemas) {
  db::Database::Options options;
  options.directory = dir.path();
  options.name = std::move(name);
  options.schemas = std::move(schemas);
  return db::Database::open(std::move(options));
}

struct InMemoryRig {
  static constexpr bool kDb = false;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> journalDb = openTestDatabase(dir, "journal", runtime::journalSchemas());
  // With null here `startActor` has no checkpoint database to hand over, so a restarted actor
  // begins again at the first event even without `fromStart`.
  std::shared_ptr<db::Database> checkpointDb = nullptr;
  CountingStorage<InMemoryWalletStorage> storage;
};

struct DbRig {
  static constexpr bool kDb = true;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> journalDb = openTestDatabase(dir, "wallet", VadUzoredSchemas::allSchemas());
  // The same handle as the journal's, not a second opening. This initializer and the one of
  // `storage` read `journalDb`, so both must stay below it.
  std::shared_ptr<db::Database> checkpointDb = journalDb;
  CountingStorage<DbWalletStorage> storage{journalDb};
};

// Names the typed suites, so a failure reads as ".../Db" or ".../InMemory" instead of a bare type
// index.
struct RigNames {
  template <class R>
  static std::string GetName(int) {
    return R::kDb ? "Db" : "InMemory";
  }
};

// A fixed moment plus `seconds`.
inline DateTime at(int seconds) { return DateTime::utc(2024, 6, 1, 10, 0, 0) + Duration::seconds(seconds); }

// Event times share the scale of `at`: `when(10)` stamps an event 10:00:10, while a row prepared
// with `at(-20)` is older than an event at `when(0)`.
inline runtime::EventOptions when(int seconds) { return runtime::EventOptions{.timestamp = at(seconds)}; }

template <class R>
class WalletProjectionTest : public ::testing::Test {
 protected:
  WalletProjectionTest() {
    // The event types are registered before the store gets the registry, so the journal can turn
    // stored wallet events back into objects.
    auto registry = std::make_shared<runtime::EventRegistry>();
    registerWalletEventTypes(*registry);
    store_ = std::make_shared<runtime::DbEventStore>(rig_.journalDb, registry);
    // The projection shares the rig's store, which outlives it.
    projection_ = std::make_shared<WalletProjection>(std::shared_ptr<ReadModelStorage>(std::shared_ptr<void>(), &rig_.storage));
  }
  // Runs before any member is destroyed, so the loop, the databases and the storage are still
  // there while the actors stop.
  ~WalletProjectionTest() override { run(system_->shutdown()); }

  template <class T>
  T run(const Future<T>& f) {
    return rig_.loop->runUntilComplete(f);
  }
  void idle() { rig_.loop->runUntilIdle(); }

  auto& store() { return rig_.storage; }
  WalletProjection& projection() { return *projection_; }
  WalletProjectionTestPeer peer() { return WalletProjectionTestPeer(*projection_); }

  // Starts the projection actor (from its checkpoint, or from the first
  // event with `fromStart`), stopping the one running.
  void startActor(bool fromStart = false) {
    // The old actor is stopped first; otherwise two actors would apply the same journal to one
    // read model.
    if (ref_) run(system_->stop(ref_));
    auto projection = projection_;
    auto journal = store_;
    // A null checkpoint database is what makes the actor start from the first event. This is how
    // `fromStart` forces a replay over rows that are already written.
    auto checkpoints = fromStart ? nullptr : rig_.checkpointDb;
    // The counter gives each incarnation a name of its own ("...-1", "...-2"), so a restart does
    // not reuse the name of the stopped actor.
    auto spawned = run(system_->template spawnAndGetActor<runtime::ProjectionActor>(
        "projection-wallet-projection-" + std::to_string(++incarnation_),
        [projection, journal, checkpoints] {
          return std::make_shared<runtime::ProjectionActor>(projection, journal, checkpoints);
        }));
    ref_ = spawned.ref;
    actor_ = spawned.actor;
    // Lets the new actor catch up with events already in the journal before the caller goes on.
    idle();
  }

  // Appends the events to the wallet's journal stream and lets the actor
  // apply them.
  void journal(std::vector<runtime::EventPtr> events) {
    if (!ref_) startActor();
    // The first event decides the stream for the whole list, so the list must not be empty and its
    // events should belong to one wallet. ASSERT_NE leaves only this helper, not the calling test.
    const auto* first = dynamic_cast<const WalletEvent*>(events.front().get());
    ASSERT_NE(first, nullptr);
    const std::string stream = "BitcoinWallet_" + first->walletId();
    // The stream's current highest number is read just before the append and handed over with the
    // events.
    const std::int64_t head = run(store_->getHighestSequenceNumber(stream));
    run(store_->persistEvents(stream, std::move(events), head));
    idle();
  }
  void journal(runtime::EventPtr event) { journal(std::vector<runtime::EventPtr>{std::move(event)}); }

  // Applies the event straight through `handle`, as a replay would.
  bool apply(const runtime::EventPtr& event) { return run(projection_->handle(event)); }

  std::optional<Value> walletRow(const std::string& id) { return run(store().getWallet(id)); }
  Value metadata(const std::string& id) {
    auto row = walletRow(id);
    EXPECT_TRUE(row.has_value()) << id;
    // A missing row is recorded as a failure above, and an empty value is returned, so the test
    // goes on instead of dereferencing nothing.
    return row ? (*row)["metadata"] : Value();
  }
  std::optional<AddressMetadata> address(const std::string& walletId, const std::string& a) {
    return run(store().getAddressMetadata(walletId, a));
  }

  // The messages of the projection's log records.
  std::vector<std::string> warnings() const {
    // The filter is the logger's name, not the level: a record of any level from this logger is
    // included.
    std::vector<std::string> out;
    for (const auto& r : capture_.records()) {
      if (r.loggerName == "WalletProjection") out.push_back(r.message);
    }
    return out;
  }
  void clearLog() { capture_.clear(); }

  // Declared first and so destroyed last. The store and the projection below use its database and
  // storage, and the projection's pointer to the storage does not own it.
  R rig_;
  LogCapture capture_;
  std::shared_ptr<runtime::DbEventStore> store_;
  std::shared_ptr<WalletProjection> projection_;
  std::unique_ptr<runtime::LocalActorSystem> system_ = std::make_unique<runtime::LocalActorSystem>();
  std::shared_ptr<runtime::LocalActorRef> ref_;
  std::shared_ptr<runtime::ProjectionActor> actor_;
  int incarnation_ = 0;
};

using Rigs = ::testing::Types<InMemoryRig, DbRig>;

}  // namespace testing
}  // namespace qm::wallet
