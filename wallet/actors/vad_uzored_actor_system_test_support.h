#pragma once

// The rig of the root object's tests: a virtual-clock loop, a temporary
// folder with the wallet database opened as the worker opens it, one
// in-memory secure store that outlives each root object (so a restart keeps
// the keys), and a log capture. A recording actor system shows the spawn
// order and can put scripted stand-ins in place of named actors.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_router.h"
#include "runtime/actor_system.h"
#include "runtime/actor_test_util.h"
#include "runtime/projection_actor.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/actors/wallet_coordinator.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/model/in_memory_secure_storage.h"
#include "wallet/storage/read_model_storage.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::wallet {

// Reads and swaps the root object's private state for tests.
class VadUzoredActorSystemTestPeer {
 public:
  explicit VadUzoredActorSystemTestPeer(VadUzoredActorSystem& root) : root_(root) {}

  std::string lifecycle() const {
    switch (root_.lifecycle_) {
      case VadUzoredActorSystem::Lifecycle::uninitialized: return "uninitialized";
      case VadUzoredActorSystem::Lifecycle::initializing: return "initializing";
      case VadUzoredActorSystem::Lifecycle::initialized: return "initialized";
      case VadUzoredActorSystem::Lifecycle::shutDown: return "shutDown";
    }
    return "?";
  }
  std::int64_t journalHead() const { return root_.journalHead_; }
  BroadcastStream<runtime::EventPtr> projectedEvents() const { return root_.projectedEvents_.stream(); }
  BroadcastStream<runtime::EventPtr> liveChannelEvents() const { return root_.liveChannelEvents_.stream(); }
  BroadcastStream<runtime::EventPtr> replayedChannelEvents() const { return root_.replayedChannelEvents_.stream(); }
  bool isReplayed(const runtime::Event& event) const { return root_.replayed_->isMarked(event); }
  std::shared_ptr<ReadModelStorage> readModel() const { return root_.walletStorage_; }
  std::shared_ptr<runtime::DbEventStore> journal() const { return root_.eventStore_; }
  std::shared_ptr<SecureStorage> secureStorage() const { return root_.secureStorage_; }
  std::shared_ptr<RootHeaderDownload> headerDownload() const { return root_.headerDownload_; }
  runtime::ActorRefPtr walletManager() const { return root_.walletManager_; }
  runtime::ActorRefPtr importActor() const { return root_.importActor_; }
  runtime::ActorRefPtr walletProjection() const { return root_.walletProjectionRef_; }
  void setWalletProjection(runtime::ActorRefPtr ref) { root_.walletProjectionRef_ = std::move(ref); }
  void setArcActor(runtime::ActorRefPtr ref) { root_.arcActor_ = std::move(ref); }
  // Called with each step's name as the stop begins it; what it throws is
  // that step's failure.
  void onStopStep(std::function<void(const std::string&)> fault) { root_.stopStepFault_ = std::move(fault); }
  static std::shared_ptr<BlockchainDataSource> arcExplorerOf(std::shared_ptr<BlockchainDataSource> source) {
    return VadUzoredActorSystem::arcExplorerOf(std::move(source));
  }

 private:
  VadUzoredActorSystem& root_;
};

namespace testing {

// The payer's phrase (the BIP-39 test phrase).
inline constexpr const char* kRootPayerPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// A block explorer that is never reached: the tests only need one to exist.
class RootIdleExplorer final : public BlockchainDataSource {
 public:
  Future<std::string> getRawTransaction(std::string) override { return refuse<std::string>(); }
  Future<MerkleProofData> getMerkleProof(std::string) override { return refuse<MerkleProofData>(); }
  Future<std::vector<UtxoInfo>> getUtxos(std::string) override { return refuse<std::vector<UtxoInfo>>(); }
  Future<std::vector<TransactionInfo>> getTransactionHistory(std::string) override {
    return refuse<std::vector<TransactionInfo>>();
  }
  Future<std::optional<OutputSpender>> getOutputSpender(std::string, std::int64_t) override {
    return refuse<std::optional<OutputSpender>>();
  }
  void dispose() override {}

 private:
  template <class T>
  static Future<T> refuse() {
    return makeFailedFuture<T>(std::make_exception_ptr(StateError("the idle explorer is never asked")));
  }
};

// Records every spawn's id in order; a spawn under a name of `standIns`
// makes the stand-in instead.
class RootRecordingActorSystem : public runtime::LocalActorSystem {
 public:
  Future<std::shared_ptr<runtime::LocalActorRef>> spawn(std::string id, runtime::ActorFactory factory,
                                                        std::optional<runtime::Pool> pool = std::nullopt) override {
    spawned.push_back(id);
    if (auto found = standIns.find(id); found != standIns.end()) factory = found->second;
    return runtime::LocalActorSystem::spawn(std::move(id), std::move(factory), std::move(pool));
  }

  std::vector<std::string> spawned;
  std::map<std::string, runtime::ActorFactory> standIns;
};

// A message's payload, out of its envelope.
inline runtime::MessagePtr rootPayloadOf(runtime::MessagePtr message) {
  if (auto* envelope = dynamic_cast<const runtime::LocalMessage*>(message.get())) {
    if (auto inner = envelope->payload()) return inner;
  }
  return message;
}

// An actor that keeps every message it is told ("<type name>" plus " (asked)"
// when it came with a sender) and answers nothing.
inline runtime::ActorFactory rootListeningActor(std::shared_ptr<std::vector<std::string>> heard) {
  return [heard] {
    return std::make_shared<runtime::testing::ScriptedActor>(
        [heard](runtime::testing::ScriptedActor& self, runtime::MessagePtr message) {
          runtime::MessagePtr payload = rootPayloadOf(message);
          heard->push_back(payload->typeName() + (self.context().sender() ? " (asked)" : ""));
          return makeReadyFuture();
        });
  };
}

class RootTest : public ::testing::Test {
 public:
  RootTest() { Logger::get(VadUzoredActorSystem::kLoggerName).setLevel(Level::ALL); }
  ~RootTest() override {
    for (auto& root : roots_) {
      if (root) loop->runUntilComplete(root->shutdown());
    }
    roots_.clear();
    if (system) loop->runUntilComplete(system->shutdown());
    Logger::get(VadUzoredActorSystem::kLoggerName).setLevel(std::nullopt);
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
  // Runs what is under way, loopback requests included, to its end.
  void settle() { loop->runUntilComplete(delay(Duration::milliseconds(1))); }

  // The wallet database as the worker opens it.
  std::shared_ptr<db::Database> openWalletDatabase(std::vector<db::CollectionSchema> schemas) {
    db::Database::Options options;
    options.directory = dir.path();
    options.name = walletDbName;
    options.schemas = std::move(schemas);
    return db::Database::open(std::move(options));
  }
  std::shared_ptr<db::Database> openWalletDatabase() { return openWalletDatabase(VadUzoredSchemas::allSchemas()); }

  // Options of a regtest wallet on a fresh wallet database (opened once per
  // test and reopened after each root object closed it), with the shared
  // secure store.
  VadUzoredOptions rootOptions() {
    VadUzoredOptions options;
    options.networkName = "regtest";
    options.hostDatabase = db::Database::instanceNamed(walletDbName);
    if (!options.hostDatabase || !options.hostDatabase->isOpen()) options.hostDatabase = openWalletDatabase();
    options.secureStorage = keys;
    options.journalDirectory = dir.path();
    options.onDownloadResult = [this](const CdnSyncResult& result) { downloadResults.push_back(result); };
    return options;
  }

  // A new root object, shut down by the fixture at the end.
  VadUzoredActorSystem& newRoot() {
    roots_.push_back(std::make_unique<VadUzoredActorSystem>());
    return *roots_.back();
  }
  // A new root object started with `options`; fails the test when start-up
  // fails.
  VadUzoredActorSystem& startRoot(VadUzoredOptions options) {
    VadUzoredActorSystem& root = newRoot();
    Future<void> starting = root.initialize(std::move(options));
    run(starting);
    return root;
  }

  // The coordinator's reply of type R to `request`; none, and a test
  // failure, when no reply came.
  template <class R>
  std::shared_ptr<const R> ask(VadUzoredActorSystem& root, coordinator::CoordinatorRequestPtr request) {
    Future<std::shared_ptr<const R>> asking = root.coordinator()->ask<R>(std::move(request), Duration::seconds(300));
    try {
      return run(asking);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "no reply: " << errorText(e);
      return nullptr;
    }
  }

  // Creates a regtest wallet from `phrase` through the coordinator; its root
  // address, or "" and a test failure when the creation failed.
  std::string createWallet(VadUzoredActorSystem& root, const std::string& walletId, const char* phrase) {
    auto created = ask<coordinator::WalletCreatedEvent>(
        root, std::make_shared<coordinator::CreateWalletCommand>(coordinator::CreateWalletCommandFields{
                  .walletId = walletId,
                  .walletName = "Wallet " + walletId.substr(0, 8),
                  .mnemonic = crypto::SecretBytes(crypto::textBytes(phrase)),
                  .walletMetadata = ValueMap(Value::map({{"network", Value("regtest")}}).asMap())}));
    EXPECT_TRUE(created && created->success) << (created ? created->error.value_or("") : "");
    return created ? created->rootAddress : "";
  }

  std::vector<std::string> logOf(const std::string& logger, std::optional<Level> level = std::nullopt) const {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
      if (r.loggerName == logger && (!level || r.level == *level)) out.push_back(r.message);
    }
    return out;
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 6, 1, 10, 0));
  db::testing::TempDir dir;
  LogCapture capture;
  std::shared_ptr<InMemorySecureStorage> keys = std::make_shared<InMemorySecureStorage>();
  std::vector<CdnSyncResult> downloadResults;
  // The instance name of the wallet database; a test that needs several
  // fresh databases changes it.
  std::string walletDbName = "wallet";
  // A recording actor system handed to root objects that should not own one.
  std::shared_ptr<RootRecordingActorSystem> system;

 private:
  std::vector<std::unique_ptr<VadUzoredActorSystem>> roots_;
};

}  // namespace testing
}  // namespace qm::wallet
