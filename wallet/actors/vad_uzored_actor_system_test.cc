// The root object's start-up, its spawning and wiring, and its projections.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/value/hex.h"
#include "runtime/journal_records.h"
#include "testing/fake_bitcoin_node.h"
#include "testing/regtest_chain.h"
#include "wallet/actors/coordinator_messages.h"
#include "wallet/actors/event_type_registry.h"
#include "wallet/actors/store_headers_test_support.h"
#include "wallet/actors/vad_uzored_actor_system_test_support.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/chain/broadcast_callbacks.h"
#include "wallet/chain/whats_on_chain_data_source.h"
#include "wallet/core/channel_events.h"
#include "wallet/core/invoice_events.h"
#include "wallet/core/wallet_aggregate_test_support.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/storage/db_wallet_storage.h"

namespace qm::wallet::root_start_tests {

using coordinator::WalletCoordinator;
using testing::RootIdleExplorer;
using testing::RootTest;

class RootStartTest : public RootTest {
 public:
  std::shared_ptr<const coordinator::WalletCreatedEvent> createWallet(VadUzoredActorSystem& root,
                                                                      const std::string& walletId) {
    auto request = std::make_shared<coordinator::CreateWalletCommand>(coordinator::CreateWalletCommandFields{
        .walletId = walletId, .walletName = "Wallet " + walletId, .mnemonic = testing::secret(testing::kRootPayerPhrase)});
    return run(root.coordinator()->ask<coordinator::WalletCreatedEvent>(request));
  }
};

// ---- start-up: the rows of its edge cases ----

TEST_F(RootStartTest, StartUpCases) {
  struct Case {
    const char* name;
    std::function<void(RootStartTest&)> body;
  };
  const Case cases[] = {
      {"a second initialize while the first runs, after it, and after shutdown",
       [](RootStartTest& t) {
         VadUzoredActorSystem& root = t.newRoot();
         Future<void> first = root.initialize(t.rootOptions());
         Future<void> second = root.initialize(t.rootOptions());
         EXPECT_EQ(runtime::testing::errorOf(second),
                   "Bad state: VadUzoredActorSystem is already initialized; call shutdown() and create a new "
                   "instance to restart.");
         t.run(first);
         EXPECT_TRUE(root.isReady());
         Future<void> third = root.initialize(t.rootOptions());
         EXPECT_EQ(runtime::testing::errorOf(third),
                   "Bad state: VadUzoredActorSystem is already initialized; call shutdown() and create a new "
                   "instance to restart.");
         t.run(root.shutdown());
         Future<void> fourth = root.initialize(t.rootOptions());
         EXPECT_EQ(runtime::testing::errorOf(fourth),
                   "Bad state: VadUzoredActorSystem has been shut down and cannot be re-initialized; create a new "
                   "instance.");
         EXPECT_TRUE(root.isReady()) << "ready stays true after shutdown";
       }},
      {"no download URL: reported once, before any spawn, and no back-fill",
       [](RootStartTest& t) {
         t.system = std::make_shared<testing::RootRecordingActorSystem>();
         VadUzoredOptions options = t.rootOptions();
         options.actorSystem = t.system;
         std::vector<std::size_t> spawnedWhenReported;
         options.onDownloadResult = [&t, &spawnedWhenReported](const CdnSyncResult& result) {
           t.downloadResults.push_back(result);
           spawnedWhenReported.push_back(t.system->spawned.size());
         };
         VadUzoredActorSystem& root = t.startRoot(std::move(options));
         ASSERT_EQ(t.downloadResults.size(), 1u);
         EXPECT_FALSE(t.downloadResults[0].success);
         EXPECT_EQ(t.downloadResults[0].headersImported, 0);
         EXPECT_EQ(t.downloadResults[0].error, std::optional<std::string>("No header CDN configured"));
         EXPECT_EQ(spawnedWhenReported, std::vector<std::size_t>{0});
         EXPECT_FALSE(VadUzoredActorSystemTestPeer(root).headerDownload()->backfillStarted());
       }},
      {"a download URL with the anchor at genesis starts no back-fill",
       [](RootStartTest& t) {
         VadUzoredOptions options = t.rootOptions();
         options.headerDownloadUrl = "http://127.0.0.1:9/";  // refused by the service: plain http
         VadUzoredActorSystem& root = t.newRoot();
         Future<void> starting = root.initialize(std::move(options));
         t.advance(Duration::seconds(11));
         t.run(starting);
         EXPECT_EQ(root.headerChain()->anchor().height, 0);
         EXPECT_EQ(t.downloadResults.size(), 1u);
         EXPECT_FALSE(VadUzoredActorSystemTestPeer(root).headerDownload()->backfillStarted());
       }},
      {"trying the network again: refused before the start and after shutdown; one more download pass, and "
       "none for a system without node peers",
       [](RootStartTest& t) {
         VadUzoredOptions options = t.rootOptions();
         options.headerDownloadUrl = "http://127.0.0.1:9/";  // refused by the service: plain http
         options.connectPeers = false;
         VadUzoredActorSystem& root = t.newRoot();
         EXPECT_EQ(runtime::testing::errorOf(root.retryNetwork()),
                   "Bad state: VadUzoredActorSystem has not started; the network is tried once it has");
         Future<void> starting = root.initialize(std::move(options));
         t.advance(Duration::seconds(11));
         t.run(starting);
         ASSERT_EQ(t.downloadResults.size(), 1u);
         Future<std::optional<bool>> retrying = root.retryNetwork();
         Future<std::optional<bool>> again = root.retryNetwork();
         t.advance(Duration::seconds(11));
         EXPECT_EQ(t.run(retrying), std::nullopt);
         EXPECT_EQ(t.run(again), std::nullopt);
         EXPECT_EQ(t.downloadResults.size(), 2u) << "one more pass, the second call joined the first";
         t.run(root.shutdown());
         EXPECT_EQ(runtime::testing::errorOf(root.retryNetwork()), "Bad state: VadUzoredActorSystem has been shut down");
       }},
      {"no secure store: the severe line, and keys kept in memory",
       [](RootStartTest& t) {
         VadUzoredOptions options = t.rootOptions();
         options.secureStorage = nullptr;
         VadUzoredActorSystem& root = t.startRoot(std::move(options));
         EXPECT_EQ(t.logOf(VadUzoredActorSystem::kLoggerName, Level::SEVERE),
                   std::vector<std::string>{
                       "No secureStorage supplied for the db backend; falling back to InMemorySecureStorage. "
                       "Mnemonics, WIFs and xprivs will be lost on restart and the wallets will be unable to sign. "
                       "Pass a persistent SecureStorage in production."});
         VadUzoredActorSystemTestPeer peer(root);
         EXPECT_NE(peer.secureStorage(), t.keys);
         EXPECT_NE(std::dynamic_pointer_cast<InMemorySecureStorage>(peer.secureStorage()), nullptr);
         auto created = t.createWallet(root, "w1");
         ASSERT_NE(created, nullptr);
         EXPECT_TRUE(created->success) << created->error.value_or("");
       }},
      {"no block explorer: the three import entry points refuse",
       [](RootStartTest& t) {
         VadUzoredActorSystem& root = t.startRoot(t.rootOptions());
         const std::string expected =
             "Bad state: ImportActor not available. Did you provide a blockchainDataSource during initialization?";
         const std::function<void()> calls[] = {
             [&] { root.importWalletFromWif("w", "W", testing::secret("wif")); },
             [&] { root.importWalletFromXpriv("w", "W", testing::secret("xprv")); },
             [&] { root.resumeWalletImport("w", "W"); },
         };
         for (const auto& call : calls) {
           try {
             call();
             ADD_FAILURE() << "an import entry point took work without an import actor";
           } catch (const std::exception& e) {
             EXPECT_EQ(errorText(e), expected);
           }
         }
       }},
      {"a main-network callback config on a test wallet",
       [](RootStartTest& t) {
         VadUzoredOptions options = t.rootOptions();
         options.networkName = "test";
         VadUzoredActorSystem& root = t.startRoot(std::move(options));
         BroadcastCallbackConfig config("QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N", std::string(64, 'a'),
                                        "https://bridge.example/callback", "folder", "main");
         try {
           root.enableBroadcastCallbacks(config, nullptr);
           ADD_FAILURE() << "the mismatch was accepted";
         } catch (const std::exception& e) {
           EXPECT_EQ(errorText(e), "Invalid argument(s): the callback config is for main, this wallet is on test");
         }
       }},
      {"networkHeight without node peers, before start-up and after shutdown",
       [](RootStartTest& t) {
         VadUzoredActorSystem& root = t.newRoot();
         EXPECT_EQ(root.networkHeight(), 0);
         t.run(root.initialize(t.rootOptions()));
         EXPECT_EQ(root.networkHeight(), 0);
         t.run(root.shutdown());
         EXPECT_EQ(root.networkHeight(), 0);
       }},
      {"a host database without the journal's collections",
       [](RootStartTest& t) {
         VadUzoredOptions options = t.rootOptions();
         options.hostDatabase->close();
         options.hostDatabase = t.openWalletDatabase(VadUzoredSchemas::walletSchemas());
         VadUzoredActorSystem& root = t.newRoot();
         Future<void> starting = root.initialize(std::move(options));
         t.idle();
         EXPECT_EQ(runtime::testing::errorOf(starting),
                   "Invalid argument(s): The database instance \"" + t.walletDbName + "\" passed to "
                   "VadUzoredActorSystem.initialize is missing the collection(s) EventEnvelope, SnapshotEnvelope, "
                   "ProjectionCheckpoint, QueueCollection, QueueEntryCollection, QueueLockCollection, "
                   "QueueMetaCollection. Open it with [...VadUzoredSchemas.allSchemas, ...yourOwnSchemas] so the "
                   "event store, projection checkpoints and the durable broadcast queue all have their "
                   "collections.");
         EXPECT_EQ(VadUzoredActorSystemTestPeer(root).lifecycle(), "uninitialized");
         EXPECT_FALSE(root.isReady());
       }},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a fresh database and log.
    walletDbName = "wallet-row-" + std::to_string(++row);
    capture.clear();
    downloadResults.clear();
    RootStartTest& self = *this;
    c.body(self);
  }
}

// The facade and the not-initialized error.
TEST_F(RootStartTest, FacadeExistsFromTheCoordinatorOnUntilShutdown) {
  VadUzoredActorSystem& root = newRoot();
  const std::string notInitialized = "Bad state: VadUzored actor system not initialized";
  try {
    root.coordinator();
    ADD_FAILURE() << "a facade before start-up";
  } catch (const OlvaneStateError& e) {
    EXPECT_EQ(errorText(e), notInitialized);
    EXPECT_EQ(e.olvaneCode(), std::optional<OlvaneErrorCode>(OlvaneErrorCode::notInitialized));
  }
  EXPECT_FALSE(root.coordinatorEvents().has_value());
  run(root.initialize(rootOptions()));
  EXPECT_EQ(root.coordinator(), root.coordinator()) << "the facade is made once and kept";
  EXPECT_TRUE(root.coordinatorEvents().has_value());
  EXPECT_NE(root.arcActor(), nullptr);
  EXPECT_NE(root.headerChain(), nullptr);
}

// networkHeight: the highest start height a node peer announced, raised to
// the local tip.
TEST_F(RootStartTest, NetworkHeightFollowsThePeersAnnouncedHeightsRaisedToTheLocalTip) {
  qm::testing::RegtestChain chain;
  chain.mineBlocks(5);
  {
    // A first run stores five blocks' headers.
    VadUzoredActorSystem& first = startRoot(rootOptions());
    const std::vector<ValueMap> maps = testing::storeHeadersMapsOf(chain, 1);
    auto stored = run(first.coordinator()->ask<coordinator::BlockHeadersStoredEvent>(
        std::make_shared<coordinator::StoreHeadersCommand>(
            coordinator::StoreHeadersCommandFields{.headers = maps, .source = "app"})));
    ASSERT_EQ(stored->endHeight, 5);
    EXPECT_EQ(first.networkHeight(), 0) << "no node peers";
    run(first.shutdown());
  }
  struct Case {
    const char* name;
    std::uint32_t announced;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"a peer announcing a lower height: the local tip", 3, 5},
      {"a peer announcing a higher height: that height", 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = qm::testing::FakeBitcoinNode::start(node::BitcoinNetwork::regtest, {.startHeight = c.announced});
    VadUzoredOptions options = rootOptions();
    options.connectPeers = true;
    options.nodeAddresses = std::vector<std::string>{"127.0.0.1:" + std::to_string(node->port())};
    VadUzoredActorSystem& root = newRoot();
    Future<void> starting = root.initialize(std::move(options));
    loop->runUntil([&] { return starting.isCompleted(); }, Duration::seconds(30));
    ASSERT_TRUE(starting.isCompleted());
    ASSERT_FALSE(starting.hasError()) << errorText(starting.error());
    EXPECT_EQ(root.headerChain()->tipHeight(), 5);
    EXPECT_EQ(root.networkHeight(), c.expected);
    run(root.shutdown());
    EXPECT_EQ(root.networkHeight(), 0);
  }
}

// ---- spawning and wiring ----

class RootSpawnTest : public RootStartTest {
 protected:
  void SetUp() override { system = std::make_shared<testing::RootRecordingActorSystem>(); }
  VadUzoredOptions spawnOptions() {
    VadUzoredOptions options = rootOptions();
    options.actorSystem = system;
    return options;
  }
};

TEST_F(RootSpawnTest, SpawnsInOrderAndWiresOnceWithSetMessages) {
  auto toManager = std::make_shared<std::vector<std::string>>();
  auto toSpv = std::make_shared<std::vector<std::string>>();
  system->standIns["wallet-manager"] = testing::rootListeningActor(toManager);
  system->standIns["spv-actor"] = testing::rootListeningActor(toSpv);
  VadUzoredOptions options = spawnOptions();
  options.blockchainDataSource = std::make_shared<RootIdleExplorer>();
  startRoot(std::move(options));
  idle();
  EXPECT_EQ(system->spawned,
            (std::vector<std::string>{"projection-wallet-projection", "projection-invoice-projection",
                                      "projection-channel-projection", "wallet-manager", "invoice-coordinator",
                                      "spv-actor", "header-sync", "arc-actor", "payment-coordinator",
                                      "benford-coordinator", "payment-channel-manager", "import-actor",
                                      "wallet-coordinator"}));
  // No wallet is known, so nothing is preloaded.
  EXPECT_EQ(*toManager, (std::vector<std::string>{"SetInvoiceManagerMessage", "SetArcActorMessage",
                                                  "SetBenfordCoordinatorMessage"}));
  ASSERT_GE(toSpv->size(), 2u);
  EXPECT_EQ((std::vector<std::string>(toSpv->begin(), toSpv->begin() + 2)),
            (std::vector<std::string>{"SetArcActorForSPVMessage", "SetHeaderSyncActorMessage"}));
  EXPECT_NE(std::find(toSpv->begin(), toSpv->end(), "SetCoordinatorForSPVMessage (asked)"), toSpv->end())
      << "the coordinator announces itself when it starts";
}

TEST_F(RootSpawnTest, WithoutBlockExplorerNoImportActorAndNoImportEntryPoints) {
  VadUzoredActorSystem& root = startRoot(spawnOptions());
  EXPECT_EQ(std::count(system->spawned.begin(), system->spawned.end(), "import-actor"), 0);
  EXPECT_EQ(system->spawned.back(), "wallet-coordinator") << "every other actor starts";
  EXPECT_EQ(VadUzoredActorSystemTestPeer(root).importActor(), nullptr);
  // The coordinator was given no way into an import either.
  Future<std::shared_ptr<const coordinator::ImportCompleteEvent>> asked =
      root.coordinator()->ask<coordinator::ImportCompleteEvent>(std::make_shared<coordinator::ImportWalletCommand>(
          coordinator::ImportWalletCommandFields{.walletId = "w", .wif = testing::secret("wif")}));
  idle();
  EXPECT_NE(runtime::testing::errorOf(asked).find(
                "Importing a wallet needs a blockchain data source, and none was configured"),
            std::string::npos)
      << runtime::testing::errorOf(asked);
}

TEST_F(RootSpawnTest, OnlyAWhatsOnChainExplorerReachesTheArcActor) {
  auto other = std::make_shared<RootIdleExplorer>();
  EXPECT_EQ(VadUzoredActorSystemTestPeer::arcExplorerOf(other), nullptr);
  auto whatsOnChain = std::make_shared<WhatsOnChainDataSource>("test", nullptr,
                                                               WhatsOnChainBaseUrls::atHost("http://127.0.0.1:9"));
  EXPECT_EQ(VadUzoredActorSystemTestPeer::arcExplorerOf(whatsOnChain), whatsOnChain);
  EXPECT_EQ(VadUzoredActorSystemTestPeer::arcExplorerOf(nullptr), nullptr);
  // The import actor takes an explorer of any kind.
  VadUzoredOptions options = spawnOptions();
  options.blockchainDataSource = other;
  VadUzoredActorSystem& root = startRoot(std::move(options));
  EXPECT_NE(VadUzoredActorSystemTestPeer(root).importActor(), nullptr);
  whatsOnChain->dispose();
}

TEST_F(RootSpawnTest, PreloadsTheKnownWalletsNewestFirstWaitingBrieflyForTheOldest) {
  {
    // Three wallets, A the newest and C the oldest.
    auto database = openWalletDatabase();
    DbWalletStorage storage(database);
    for (const char* id : {"C", "B", "A"}) {
      run(storage.storeWallet(id, std::string("Wallet ") + id, Value::map({})));
      advance(Duration::seconds(1));
    }
    ASSERT_EQ(run(storage.listWallets()), (std::vector<std::string>{"A", "B", "C"}));
  }
  auto toManager = std::make_shared<std::vector<std::string>>();
  auto preloaded = std::make_shared<std::vector<std::string>>();
  system->standIns["wallet-manager"] = [toManager, preloaded] {
    return std::make_shared<runtime::testing::ScriptedActor>(
        [toManager, preloaded](runtime::testing::ScriptedActor& self, runtime::MessagePtr message) {
          runtime::MessagePtr payload = testing::rootPayloadOf(message);
          toManager->push_back(payload->typeName() + (self.context().sender() ? " (asked)" : ""));
          if (auto* command = dynamic_cast<const WalletCommandMessage*>(payload.get())) {
            preloaded->push_back(command->walletId + " " + command->command->typeName() +
                                 (self.context().sender() ? " (asked)" : ""));
          }
          return makeReadyFuture();  // never answers
        });
  };
  VadUzoredActorSystem& root = newRoot();
  const auto before = loop->now();
  Future<void> starting = root.initialize(spawnOptions());
  idle();
  EXPECT_FALSE(starting.isCompleted()) << "start-up waits for the oldest wallet";
  advance(Duration::milliseconds(100));
  ASSERT_TRUE(starting.isCompleted()) << "but not longer than 100 ms";
  run(starting);
  EXPECT_LE(loop->now() - before, Duration::milliseconds(100));
  EXPECT_EQ(*preloaded, (std::vector<std::string>{"A PreloadWalletCommand", "B PreloadWalletCommand",
                                                  "C PreloadWalletCommand (asked)"}));
  EXPECT_TRUE(logOf(VadUzoredActorSystem::kLoggerName, Level::WARNING).empty());
}

TEST_F(RootSpawnTest, AShutdownDuringStartUpEndsItAndLeavesNothingOpen) {
  {
    auto database = openWalletDatabase();
    DbWalletStorage storage(database);
    run(storage.storeWallet("A", "Wallet A", Value::map({})));
  }
  // The wallet manager never answers, so start-up waits in the preload.
  system->standIns["wallet-manager"] = testing::rootListeningActor(std::make_shared<std::vector<std::string>>());
  VadUzoredOptions options = spawnOptions();
  std::shared_ptr<db::Database> host = options.hostDatabase;
  VadUzoredActorSystem& root = newRoot();
  Future<void> starting = root.initialize(std::move(options));
  idle();
  ASSERT_FALSE(starting.isCompleted());
  VadUzoredActorSystemTestPeer peer(root);
  std::shared_ptr<runtime::DbEventStore> journal = peer.journal();
  run(root.shutdown());
  advance(Duration::milliseconds(100));
  ASSERT_TRUE(starting.isCompleted());
  EXPECT_EQ(runtime::testing::errorOf(starting),
            "Bad state: VadUzoredActorSystem has been shut down and cannot be re-initialized; create a new instance.");
  EXPECT_EQ(peer.lifecycle(), "shutDown") << "a shut-down object stays shut down";
  EXPECT_FALSE(root.isReady());
  EXPECT_TRUE(journal->isClosed());
  EXPECT_FALSE(host->isOpen());
  EXPECT_EQ(peer.walletManager(), nullptr);
}

TEST_F(RootSpawnTest, ANameAlreadyTakenFailsStartUpWithTheActorSystemsError) {
  run(system->spawn("spv-actor", testing::rootListeningActor(std::make_shared<std::vector<std::string>>())));
  VadUzoredActorSystem& root = newRoot();
  Future<void> starting = root.initialize(spawnOptions());
  idle();
  ASSERT_TRUE(starting.isCompleted());
  EXPECT_EQ(runtime::testing::errorOf(starting), "Invalid argument(s): Actor with id spv-actor already exists");
  VadUzoredActorSystemTestPeer peer(root);
  EXPECT_EQ(peer.lifecycle(), "uninitialized") << "the failure came before the core actors were up";
  EXPECT_FALSE(root.isReady());
  // What was built stays until shutdown, which stops it.
  EXPECT_NE(peer.walletManager(), nullptr);
  run(root.shutdown());
  EXPECT_TRUE(peer.journal()->isClosed());
  EXPECT_EQ(peer.walletManager(), nullptr);
}

// ---- projections and replay marks ----

class RootProjectionTest : public RootStartTest {
 protected:
  // Records each projected event with its mark as it arrives.
  struct Seen {
    std::string type;
    std::string eventId;
    bool replayed = false;
  };
  void listen(VadUzoredActorSystem& root) {
    VadUzoredActorSystemTestPeer peer(root);
    subscriptions.push_back(peer.projectedEvents().listen([this, &root](const runtime::EventPtr& e) {
      projected.push_back(Seen{e->typeName(), e->eventId(), VadUzoredActorSystemTestPeer(root).isReplayed(*e)});
    }));
    subscriptions.push_back(peer.liveChannelEvents().listen(
        [this](const runtime::EventPtr& e) { liveChannel.push_back(e->eventId()); }));
    subscriptions.push_back(peer.replayedChannelEvents().listen(
        [this](const runtime::EventPtr& e) { replayedChannel.push_back(e->eventId()); }));
  }
  // The ids of the journal rows above `after`, in journal order.
  std::vector<std::string> journalIdsAbove(db::Database& database, std::int64_t after) {
    auto envelopes = runtime::eventEnvelopes(database);
    std::vector<std::string> ids;
    for (const auto& row : envelopes.findAll(runtime::EventEnvelope::idGreaterThan(envelopes, after))) {
      ids.push_back(row.eventId);
    }
    return ids;
  }
  std::int64_t newestRow(db::Database& database) {
    auto envelopes = runtime::eventEnvelopes(database);
    auto query = runtime::EventEnvelope::anyId(envelopes);
    query.descending();
    auto newest = query.findFirst();
    return newest ? newest->id() : 0;
  }
  void setCheckpoint(db::Database& database, const std::string& projectionId, std::int64_t position) {
    auto checkpoints = runtime::projectionCheckpoints(database);
    auto row = checkpoints.findFirst(runtime::ProjectionCheckpoint::projectionIdEqualTo(checkpoints, projectionId));
    ASSERT_TRUE(row.has_value()) << projectionId;
    row->lastProcessedSequence = position;
    database.writeTxnSync([&] { checkpoints.put(*row); });
  }
  std::vector<Seen> projected;
  std::vector<std::string> liveChannel, replayedChannel;
  std::vector<StreamSubscription<runtime::EventPtr>> subscriptions;
};

TEST_F(RootProjectionTest, AnEmptyJournalMakesEveryEventNew) {
  VadUzoredActorSystem& root = newRoot();
  listen(root);
  run(root.initialize(rootOptions()));
  EXPECT_EQ(VadUzoredActorSystemTestPeer(root).journalHead(), 0);
  ASSERT_TRUE(createWallet(root, "w1")->success);
  settle();
  ASSERT_FALSE(projected.empty());
  for (const Seen& seen : projected) EXPECT_FALSE(seen.replayed) << seen.type;
}

TEST_F(RootProjectionTest, ARestartReplaysWhatFollowsTheCheckpointMarkedAndFollowsNewEventsUnmarked) {
  // A first run journals a wallet, addresses and, last, an invoice.
  std::int64_t head = 0;
  {
    VadUzoredActorSystem& first = startRoot(rootOptions());
    ASSERT_TRUE(createWallet(first, "w1")->success);
    for (int i = 0; i < 4; ++i) {
      auto address = run(first.coordinator()->ask<coordinator::AddressGeneratedEvent>(
          std::make_shared<coordinator::GenerateAddressCommand>(
              coordinator::GenerateAddressCommandFields{.walletId = "w1"})));
      ASSERT_TRUE(address->success);
    }
    auto invoice = run(first.coordinator()->ask<coordinator::InvoiceCreatedEvent>(
        std::make_shared<coordinator::CreateInvoiceCommand>(
            coordinator::CreateInvoiceCommandFields{.walletId = "w1", .amount = BigInt(1000)})));
    ASSERT_TRUE(invoice->success) << invoice->error.value_or("");
    settle();
    run(first.shutdown());
  }
  auto database = openWalletDatabase();
  head = newestRow(*database);
  ASSERT_GE(head, 7);
  // Both projections resume three rows before the head.
  const std::int64_t checkpoint = head - 3;
  setCheckpoint(*database, "wallet-projection", checkpoint);
  setCheckpoint(*database, "invoice-projection", checkpoint);
  const std::vector<std::string> replayedRows = journalIdsAbove(*database, checkpoint);
  VadUzoredOptions options = rootOptions();
  options.hostDatabase = database;

  VadUzoredActorSystem& second = newRoot();
  listen(second);
  run(second.initialize(std::move(options)));
  settle();
  EXPECT_EQ(VadUzoredActorSystemTestPeer(second).journalHead(), head);
  std::vector<std::string> replayedIds;
  bool invoiceSeen = false;
  for (const Seen& seen : projected) {
    EXPECT_TRUE(seen.replayed) << seen.type << " applied at start-up is replayed";
    replayedIds.push_back(seen.eventId);
    invoiceSeen = invoiceSeen || seen.type.rfind("invoice.", 0) == 0;
  }
  EXPECT_EQ(replayedIds, replayedRows) << "every row after the checkpoint, each once, in journal order";
  EXPECT_TRUE(invoiceSeen) << "the invoice event reaches the stream with its mark";

  // A row journaled after the start is new.
  projected.clear();
  auto address = run(second.coordinator()->ask<coordinator::AddressGeneratedEvent>(
      std::make_shared<coordinator::GenerateAddressCommand>(coordinator::GenerateAddressCommandFields{.walletId = "w1"})));
  ASSERT_TRUE(address->success);
  settle();
  ASSERT_FALSE(projected.empty());
  for (const Seen& seen : projected) EXPECT_FALSE(seen.replayed) << seen.type;
}

TEST_F(RootProjectionTest, ChannelEventsSplitByPositionAndNeverReachTheProjectedStream) {
  auto requested = [](const std::string& channelId) {
    return std::make_shared<ChannelRequestedEvent>(
        channelId, ChannelRequestedEvent::Fields{.walletId = "w1",
                                                 .clientPeerId = "client",
                                                 .serverPeerId = "server",
                                                 .clientPubKeyHex = std::string(66, '2'),
                                                 .clientAddressB58 = "address",
                                                 .derivationIndex = 1,
                                                 .fundingAmountSats = BigInt(10000),
                                                 .lockTimeUnix = 1800000000});
  };
  std::vector<std::string> before;
  {
    auto database = openWalletDatabase();
    auto registry = std::make_shared<runtime::EventRegistry>();
    registerEventTypes(*registry);
    runtime::DbEventStore journal(database, registry);
    auto event = requested("ch-before");
    before.push_back(event->eventId());
    run(journal.persistEvents("PaymentChannel_ch-before", {event}, 0));
    run(journal.close());
  }
  VadUzoredActorSystem& root = newRoot();
  listen(root);
  run(root.initialize(rootOptions()));
  settle();
  EXPECT_EQ(replayedChannel, before);
  EXPECT_TRUE(liveChannel.empty());

  auto event = requested("ch-after");
  run(VadUzoredActorSystemTestPeer(root).journal()->persistEvents("PaymentChannel_ch-after", {event}, 0));
  settle();
  EXPECT_EQ(liveChannel, std::vector<std::string>{event->eventId()});
  EXPECT_EQ(replayedChannel, before);
  for (const Seen& seen : projected) EXPECT_NE(seen.type.rfind("channel.", 0), 0u) << seen.type;
}

}  // namespace qm::wallet::root_start_tests
