#include "app/wallet_worker/wallet_coordinator_actor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/worker_coordinator_test_support.h"
#include "runtime/actor_test_util.h"
#include "wallet/chain/arc_service.h"
#include "wallet/chain/teranode_merkle_proof_source.h"
#include "wallet/chain/whats_on_chain_data_source.h"
#include "wallet/model/plugin_registry.h"
#include "wallet/model/pushdrop_plugin.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app::worker {
namespace {

using runtime::testing::Note;
using runtime::testing::Reply;
using testing::WorkerCoordinatorTest;
using Peer = WalletCoordinatorActorTestPeer;

// Adds shortcuts over the recorded messages to the shared fixture. They filter by message class at
// each call, so they reflect what has been sent since `sent` was last cleared.
class WalletCoordinatorActorTest : public WorkerCoordinatorTest {
 protected:
  std::vector<std::shared_ptr<const WalletErrorEvent>> errors() const { return sentOf<WalletErrorEvent>(); }
  std::vector<std::shared_ptr<const WalletInitializedEvent>> initializedAnswers() const {
    return sentOf<WalletInitializedEvent>();
  }
  // Adds a wallet row to the fixture's database.
  void addWalletRow(const std::string& walletId, std::int64_t createdSeconds, bool deleted) {
    // Needs an initialized actor, because the row goes into the database that initialization
    // opened. Creation times are given in seconds and stored from milliseconds, so 100 becomes
    // 100000; the small numbers in the tests matter only by their order.
    wallet::WalletMetadataEntity row;
    row.walletId = walletId;
    row.name = walletId;
    row.createdAt = DateTime::fromMillisecondsSinceEpoch(createdSeconds * 1000, true);
    row.isDeleted = deleted;
    wallet::walletMetadataEntitys(*walletDb()).put(row);
  }
};

// Tells apart two kinds of "not ready". Before initialization the actor's own readiness check
// fails and the answer carries no code. Once initialized, but with the library not yet made ready,
// that check passes and the library's own failure comes through with `walletNotReady`. Sending a
// transaction gives the same refusal in both states, so its failure does not depend on readiness.
TEST_F(WalletCoordinatorActorTest, RequestsBeforeAndDuringTheStartAreAnsweredWithTheirFailure) {
  struct Case {
    const char* name;
    bool initialized;
    // A factory rather than a message, so that each row builds its own instance at the moment it
    // is told.
    std::function<runtime::MessagePtr()> message;
    std::string error;
    std::optional<ErrorCode> code;
  };
  const Case cases[] = {
      {"status check before initialization", false,
       [] { return std::make_shared<TriggerTransactionStatusCheckCommand>(NoKeys{}); },
       "Error handling TriggerTransactionStatusCheckCommand: Bad state: VadUzored not initialized", std::nullopt},
      {"status check while the library makes its coordinator", true,
       [] { return std::make_shared<TriggerTransactionStatusCheckCommand>(NoKeys{}); },
       "Error handling TriggerTransactionStatusCheckCommand: Bad state: VadUzored actor system not initialized",
       ErrorCode::walletNotReady},
      {"sending before initialization", false,
       [] { return std::make_shared<SendTransactionCommand>(SendTransactionCommandKeys{.walletId = "w"}); },
       "Error handling SendTransactionCommand: Unsupported operation: Send transaction not yet implemented",
       std::nullopt},
      {"sending after initialization", true,
       [] { return std::make_shared<SendTransactionCommand>(SendTransactionCommandKeys{.walletId = "w"}); },
       "Error handling SendTransactionCommand: Unsupported operation: Send transaction not yet implemented",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    start();
    if (c.initialized) initialize(initKeys());
    // Drops what initialization sent, so that the size check below counts only the answer to the
    // request.
    sent.clear();
    tell(c.message());
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0]->error, c.error);
    EXPECT_EQ(errors()[0]->errorCode, c.code);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(logs.contains("[WalletCoordinator] ❌ Error handling message: "));
  }
}

// A repeated initialization is answered with success, so the caller is not left waiting, but its
// keys are ignored. Network "regtest" and peer "peer-1" from the first message stay although the
// second asks for "main" and "peer-2", and the library sees one start.
TEST_F(WalletCoordinatorActorTest, ASecondInitializationChangesNothing) {
  start();
  InitializeWalletKeys first = initKeys("regtest");
  first.peerId = "peer-1";
  initialize(first);
  InitializeWalletKeys second = initKeys("main");
  second.peerId = "peer-2";
  // Cleared between the two messages, so the single success answer found below belongs to the
  // second one.
  sent.clear();
  initialize(second);
  ASSERT_EQ(initializedAnswers().size(), 1u);
  EXPECT_TRUE(initializedAnswers()[0]->success);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(logs.contains("[WalletCoordinator] ⚠️  Already initialized"));
  EXPECT_EQ(library->starts.size(), 1u);
  EXPECT_EQ(Peer::network(*instance), "regtest");
  EXPECT_EQ(Peer::peerId(*instance), "peer-1");
}

// The network name is compared by its exact spelling. "regtest" gets neither explorer nor header
// service, while "Regtest" gets both and yet falls back to the same local transaction processor.
// An address named in the start message wins over the network's default.
TEST_F(WalletCoordinatorActorTest, TheNetworkDecidesWhatTheLibraryIsGiven) {
  struct Case {
    const char* network;
    std::optional<std::string> arcBaseUrl;
    bool explorer;
    bool headerService;
    std::string arcUrl;
    bool merkleProofs;
  };
  const Case cases[] = {
      {"regtest", std::nullopt, false, false, "http://127.0.0.1:9090/v1", false},
      {"Regtest", std::nullopt, true, true, "http://127.0.0.1:9090/v1", false},
      {"test", std::nullopt, true, true, std::string(wallet::kBsvaArcadeTestnetUrl), true},
      {"main", std::nullopt, true, true, std::string(wallet::kBsvaArcadeMainnetUrl), false},
      {"test", std::string(""), true, true, "", true},
      {"main", std::string("https://arc.example"), true, true, "https://arc.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.network) + " arc " + c.arcBaseUrl.value_or("<none>"));
    reset();
    std::vector<std::string> explorers;
    WalletCoordinatorOptions options = coordinatorOptions();
    // Records each request for an explorer and gives none back. The start still goes through,
    // which shows that a maker's null is passed on and not treated as a failure. The recorded name
    // must be the network exactly as the start message spelled it.
    options.makeBlockExplorer = [&explorers](std::string network) -> std::shared_ptr<wallet::BlockchainDataSource> {
      explorers.push_back(network);
      return nullptr;
    };
    // Offered for every row, so the `merkleProofs` column shows that the actor calls the maker for
    // "test" alone.
    options.makeMerkleProofSource = [] { return std::make_shared<wallet::TeranodeMerkleProofSource>("http://127.0.0.1:1"); };
    start(options);
    InitializeWalletKeys keys = initKeys(c.network);
    // Every row names a header service, so a missing `headerDownloadUrl` in the "regtest" row
    // comes from the network and not from a missing setting.
    keys.cdnBaseUrl = "http://127.0.0.1:2";
    keys.arcBaseUrl = c.arcBaseUrl;
    initialize(keys);
    ASSERT_EQ(library->starts.size(), 1u);
    const wallet::VadUzoredOptions& given = library->starts[0];
    EXPECT_EQ(explorers, c.explorer ? std::vector<std::string>{c.network} : std::vector<std::string>{});
    EXPECT_EQ(given.headerDownloadUrl.has_value(), c.headerService);
    ASSERT_TRUE(given.arcConfig.has_value());
    EXPECT_EQ(given.arcConfig->baseUrl, c.arcUrl);
    EXPECT_EQ(given.merkleProofSource != nullptr, c.merkleProofs);
    EXPECT_EQ(given.networkName, c.network);
    ASSERT_TRUE(given.channelTiming.has_value());
    EXPECT_EQ(given.channelTiming->settlementMargin, Duration::seconds(1800));
    EXPECT_EQ(given.channelTiming->confirmWithin, Duration::seconds(20));
    // Compared by pointer: the library must work on the very key store and database the actor
    // holds. With a second key store, answers arriving at the actor would not reach the library's
    // requests.
    EXPECT_EQ(given.secureStorage, Peer::keyStore(*instance));
    EXPECT_EQ(given.hostDatabase, walletDb());
  }
}

TEST_F(WalletCoordinatorActorTest, TheLibraryAsksTheExplorerAtTheHostTheStartNamesAndNoneElse) {
  struct Case {
    const char* network;
    std::optional<std::string> host;
    std::optional<std::string> explorerUrl;  // none: no explorer
    std::optional<std::string> refusal;      // the failed start's error
  };
  const Case cases[] = {
      {"main", "https://explorer.example", "https://explorer.example/v1/bsv/main", std::nullopt},
      {"test", "http://127.0.0.1:8", "http://127.0.0.1:8/v1/bsv/test", std::nullopt},
      {"regtest", std::nullopt, std::nullopt, std::nullopt},
      {"regtest", "https://explorer.example", std::nullopt, std::nullopt},
      {"test", std::nullopt, std::nullopt, "Invalid argument(s): No block explorer host for network test"},
      {"main", std::string(""), std::nullopt, "Invalid argument(s): No block explorer host for network main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.network) + " host " + c.host.value_or("<none>"));
    reset();
    start();
    InitializeWalletKeys keys = initKeys(c.network);
    keys.cdnBaseUrl = "http://127.0.0.1:2";
    keys.blockExplorerHost = c.host;
    initialize(keys);
    ASSERT_EQ(initializedAnswers().size(), 1u);
    if (c.refusal) {
      EXPECT_FALSE(initializedAnswers()[0]->success);
      EXPECT_EQ(initializedAnswers()[0]->error, c.refusal);
      EXPECT_TRUE(library->starts.empty()) << "the library was started";
      // The checks after this read the first start, which a refused initialization does not have.
      continue;
    }
    EXPECT_TRUE(initializedAnswers()[0]->success) << initializedAnswers()[0]->error.value_or("");
    ASSERT_EQ(library->starts.size(), 1u);
    // The cast gives null both for a missing source and for one of another class, so a single
    // comparison covers the rows with and without an explorer.
    const auto* explorer = dynamic_cast<const wallet::WhatsOnChainDataSource*>(
        library->starts[0].blockchainDataSource.get());
    EXPECT_EQ(explorer != nullptr, c.explorerUrl.has_value());
    // The expectation before this does not end the test when it fails, so both sides are checked
    // again before they are dereferenced.
    if (explorer && c.explorerUrl) EXPECT_EQ(explorer->baseUrl(), *c.explorerUrl);
  }
}

TEST_F(WalletCoordinatorActorTest, TheTokenPluginIsRegisteredForTheAddressNetwork) {
  // A plugin left under the id from before is replaced; without a maker the
  // registry is left as it is.
  class Leftover final : public wallet::ScriptPlugin {
   public:
    // Shares the id of the wallet's token plugin, so the two compete for one place in the
    // registry. The other overrides recognise and build nothing; only the object's identity
    // matters here.
    std::string pluginId() const override { return "pushdrop"; }
    std::optional<std::string> identifyScript(const bsv::Script&) const override { return std::nullopt; }
    std::optional<Value> extractMetadata(const bsv::Script&) const override { return std::nullopt; }
    std::shared_ptr<const wallet::LockingScriptBuilder> createLockBuilder(
        const wallet::PluginOutputSpec&) const override {
      return nullptr;
    }
  };
  struct Case {
    const char* network;
    bool defaultMaker;
    // "regtest" expects the test network, because its addresses have the same form.
    std::optional<bsv::Network> expected;  // none: the leftover stays
  };
  const Case cases[] = {
      {"main", true, bsv::Network::mainnet},
      {"test", true, bsv::Network::testnet},
      {"regtest", true, bsv::Network::testnet},
      {"main", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.network) + (c.defaultMaker ? " default" : " none"));
    reset();
    wallet::PluginRegistry& registry = wallet::PluginRegistry::instance();
    // The registry is shared by the whole process and is not part of the fixture, so each row
    // empties the place first and again at its end. Otherwise one row's plugin would be found by
    // the next, or by another test.
    registry.unregister("pushdrop");
    const auto leftover = std::make_shared<Leftover>();
    registry.registerPlugin(leftover);
    WalletCoordinatorOptions options = coordinatorOptions();
    if (!c.defaultMaker) options.makePushDropPlugin = nullptr;
    // With a maker of its own the start needs no explorer host, which "main" and "test" would
    // otherwise be refused for.
    options.makeBlockExplorer = [](std::string) -> std::shared_ptr<wallet::BlockchainDataSource> { return nullptr; };
    start(options);
    InitializeWalletKeys keys = initKeys(c.network);
    keys.cdnBaseUrl = "http://127.0.0.1:2";
    initialize(keys);
    const std::shared_ptr<wallet::ScriptPlugin> registered = registry.plugin("pushdrop");
    if (!c.expected) {
      // The same object as before, not merely a plugin with the same id: without a maker the actor
      // must not touch the entry.
      EXPECT_EQ(registered, leftover);
    } else {
      const auto* plugin = dynamic_cast<const wallet::PushDropPlugin*>(registered.get());
      ASSERT_NE(plugin, nullptr);
      EXPECT_EQ(plugin->network(), *c.expected);
    }
    registry.unregister("pushdrop");
  }
}

// Uses a class the worker sends but does not accept. It is a valid catalogue message, yet it has
// no entry in the dispatch table, so it leaves two log lines and no "WalletError".
TEST_F(WalletCoordinatorActorTest, AnUnlistedMessageIsLoggedAndNotAnswered) {
  start();
  tell(std::make_shared<WalletStatusEvent>(WalletStatusKeys{.status = "ready", .message = "x"}));
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(logs.contains("[WalletCoordinator] 📨 Received: WalletStatusEvent"));
  EXPECT_TRUE(logs.contains("[WalletCoordinator] Unknown message type: WalletStatusEvent"));
}

TEST_F(WalletCoordinatorActorTest, AnAwaitedHandlerHoldsTheMailboxWhileADetachedOneDoesNot) {
  // Both handlers stay pending until the test completes their gate, so the test decides exactly
  // when each one ends.
  Completer<void> awaitedGate, detachedGate;
  std::vector<std::string> order;
  start(std::nullopt, [&](WalletCoordinatorActor& made) {
    Peer::route<Note>(made, Peer::Runs::awaited, [&](std::shared_ptr<const Note> note) -> Future<void> {
      order.push_back("awaited " + note->text);
      return awaitedGate.future();
    });
    Peer::route<Reply>(made, Peer::Runs::detached, [&](std::shared_ptr<const Reply> reply) -> Future<void> {
      order.push_back("detached " + reply->text);
      return detachedGate.future();
    });
  });

  tell(std::make_shared<Reply>("1"));
  // Works as a probe of the mailbox: its effect is visible at once if the actor is free and is
  // delayed if a handler holds it.
  tell(std::make_shared<SetActiveWalletCommand>(SetActiveWalletKeys{.walletId = "after-detached"}));
  EXPECT_EQ(Peer::activeWalletId(*instance), "after-detached");

  tell(std::make_shared<Note>("2"));
  tell(std::make_shared<SetActiveWalletCommand>(SetActiveWalletKeys{.walletId = "after-awaited"}));
  // The command told during the awaited handler is waiting, not lost. The active wallet stays
  // "after-detached" until the gate opens and the loop has run, then becomes "after-awaited".
  EXPECT_EQ(Peer::activeWalletId(*instance), "after-detached");
  awaitedGate.complete();
  loop->runUntilIdle();
  EXPECT_EQ(Peer::activeWalletId(*instance), "after-awaited");
  EXPECT_EQ(order, (std::vector<std::string>{"detached 1", "awaited 2"}));

  // A detached failure is not answered; an awaited one is.
  detachedGate.completeError(StateError("detached broke"));
  loop->runUntilIdle();
  EXPECT_TRUE(errors().empty());
}

// Covers the two ways a handler can fail: a future that completes with an error, and an exception
// thrown by the call itself. Both must lead to one "WalletError" naming the message class, and the
// later active-wallet command shows that the mailbox keeps moving afterwards.
TEST_F(WalletCoordinatorActorTest, AFailingAwaitedOrInlineHandlerIsAnsweredOnceAndTheActorGoesOn) {
  start(std::nullopt, [&](WalletCoordinatorActor& made) {
    Peer::route<Note>(made, Peer::Runs::awaited, [](std::shared_ptr<const Note>) -> Future<void> {
      return makeFailedFuture<void>(std::make_exception_ptr(StateError("awaited broke")));
    });
    Peer::route<Reply>(made, Peer::Runs::inlined, [](std::shared_ptr<const Reply>) -> Future<void> {
      throw ArgumentError("inline broke");
    });
  });
  tell(std::make_shared<Note>("x"));
  tell(std::make_shared<Reply>("y"));
  tell(std::make_shared<SetActiveWalletCommand>(SetActiveWalletKeys{.walletId = "still-taken"}));
  ASSERT_EQ(errors().size(), 2u);
  EXPECT_EQ(errors()[0]->error, "Error handling Note: Bad state: awaited broke");
  EXPECT_EQ(errors()[1]->error, "Error handling Reply: Invalid argument(s): inline broke");
  EXPECT_EQ(Peer::activeWalletId(*instance), "still-taken");
}

// What a failed start means depends on whether the library was ready before. After the ready
// signal it only costs the node peers, so the run ends with "p2p_unavailable" and
// "fully_initialized". Before it, the wallet cannot be used at all and the run stops at
// "initialization_error".
TEST_F(WalletCoordinatorActorTest, StatusesComeInOrder) {
  struct Case {
    const char* name;
    bool enableP2P;
    bool readyFirst;
    bool startFails;
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      {"success without peers", false, true, false, {"initializing", "ready", "fully_initialized"}},
      {"success with peers", true, true, false, {"initializing", "ready", "p2p_connected", "fully_initialized"}},
      {"failure after the ready signal", true, true, true,
       {"initializing", "ready", "p2p_unavailable", "fully_initialized"}},
      {"failure before the ready signal", true, false, true, {"initializing", "initialization_error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    start();
    InitializeWalletKeys keys = initKeys();
    keys.enableP2P = c.enableP2P;
    initialize(keys);
    ASSERT_EQ(initializedAnswers().size(), 1u);
    // Checked before the library is made ready or its start ends, and true even for the rows whose
    // start fails later. This success says that initialization was carried out; the outcome of the
    // start is told by the statuses alone.
    EXPECT_TRUE(initializedAnswers()[0]->success);
    if (c.readyFirst) {
      library->makeReady();
      settleKeyStore();
    }
    if (c.startFails) {
      library->failStart(std::make_exception_ptr(StateError("peers unreachable")));
    } else {
      library->completeStart();
    }
    loop->runUntilIdle();
    EXPECT_EQ(statuses(), c.statuses);
    const bool failedEarly = c.startFails && !c.readyFirst;
    Future<void> ready = Peer::libraryReady(*instance);
    Future<void> keys2 = Peer::keysReady(*instance);
    // Both futures must complete in every row, with a value or an error. Awaited handlers wait on
    // them while holding the mailbox, so one left open would block every later message.
    ASSERT_TRUE(ready.isCompleted());
    ASSERT_TRUE(keys2.isCompleted());
    EXPECT_EQ(ready.hasError(), failedEarly);
    EXPECT_EQ(keys2.hasError(), failedEarly);
    if (failedEarly) {
      EXPECT_EQ(sentOf<WalletStatusEvent>().back()->message,
                "VadUzored initialization failed: Bad state: peers unreachable");
    }
  }
}

// A failed open leaves the actor uninitialized, so the second message is a real new attempt and
// not an "already initialized" case: the database is opened twice. Each attempt is answered twice,
// by a failed initialization answer with the plain error and by a "WalletError" with a prefix.
TEST_F(WalletCoordinatorActorTest, AFailedDatabaseOpenLeavesTheWorkerUninitialized) {
  WalletCoordinatorOptions options = coordinatorOptions();
  int opens = 0;
  options.openDatabase = [&opens](std::string, std::string) -> Future<std::shared_ptr<db::Database>> {
    ++opens;
    return makeFailedFuture<std::shared_ptr<db::Database>>(std::make_exception_ptr(StateError("disk gone")));
  };
  start(options);
  initialize(initKeys());
  initialize(initKeys());
  EXPECT_EQ(opens, 2);
  ASSERT_EQ(initializedAnswers().size(), 2u);
  EXPECT_FALSE(initializedAnswers()[0]->success);
  EXPECT_EQ(initializedAnswers()[0]->error, "Bad state: disk gone");
  ASSERT_EQ(errors().size(), 2u);
  EXPECT_EQ(errors()[0]->error, "Initialization failed: Bad state: disk gone");
  EXPECT_TRUE(library->starts.empty());
}

TEST_F(WalletCoordinatorActorTest, TheReadySequencePreloadsLiveWalletsAndRestoresTheLastOne) {
  start();
  initialize(initKeys());
  // Added before the library becomes ready, because the ready sequence then reads the list of
  // wallets. The deleted row lies between the live ones, so skipping it must not end the walk.
  addWalletRow("w-old", 100, false);
  addWalletRow("w-gone", 200, true);
  addWalletRow("w-new", 300, false);
  keychain["wallet_mnemonic_w-old"] = "abandon abandon";
  keychain["wallet_xpriv_w-new"] = "xprv-value";
  library->makeReady();
  settleKeyStore();
  std::vector<std::string> readKeys;
  for (const auto& read : sentOf<SecureStorageReadCommand>()) readKeys.push_back(read->key);
  // Wallet by wallet in creation order, and within a wallet in the order of `preloadKeysOf`.
  // Comparing whole lists also proves that nothing is read for "w-gone".
  std::vector<std::string> expected;
  for (const char* id : {"w-old", "w-new"}) {
    for (const std::string& key : IsolateSecureStorage::preloadKeysOf(id)) expected.push_back(key);
  }
  EXPECT_EQ(readKeys, expected);
  EXPECT_EQ(sentOf<SecureStorageReadCommand>().front()->correlationId, "ss_0");
  EXPECT_EQ(Peer::activeWalletId(*instance), "w-new");
  EXPECT_EQ(statuses().back(), "ready");
  // Only the keys that have a value in the keychain are counted: several are asked for each
  // wallet, but just two were stored above. The secrets themselves must not show up in the log.
  EXPECT_TRUE(logs.contains("[SecureStorage] ✅ Preload complete: 2 keys cached"));
  EXPECT_FALSE(logs.contains("abandon"));
  EXPECT_FALSE(logs.contains("xprv-value"));
}

// The preload picks the last live wallet as the active one, so rows "w-1" and "w-2" give "w-2". It
// does so only when none is set by then, and "ready" is sent even when there is nothing to
// preload.
TEST_F(WalletCoordinatorActorTest, WithoutWalletsReadyIsSentAndAnActiveWalletIsKept) {
  struct Case {
    const char* name;
    bool rows;
    std::optional<std::string> setBefore;
    std::string active;
  };
  const Case cases[] = {
      {"no rows", false, std::nullopt, ""},
      {"rows, none active", true, std::nullopt, "w-2"},
      {"rows, one set before the preload ends", true, std::string("w-1"), "w-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    start();
    initialize(initKeys());
    if (c.rows) {
      addWalletRow("w-1", 1, false);
      addWalletRow("w-2", 2, false);
    }
    library->makeReady();
    // Runs up to the first key reads and leaves them unanswered, so the command after it arrives
    // while the preload is still going on. Its choice of "w-1" must then survive the end of the
    // preload.
    loop->runUntilIdle();
    if (c.setBefore) tell(std::make_shared<SetActiveWalletCommand>(SetActiveWalletKeys{.walletId = *c.setBefore}));
    settleKeyStore();
    EXPECT_EQ(statuses().back(), "ready");
    EXPECT_EQ(Peer::activeWalletId(*instance), c.active);
    if (!c.rows) {
      EXPECT_TRUE(logs.contains("[WalletCoordinator] ℹ️ No wallets to preload keys for"));
    }
  }
}

// The choice goes by creation time among the rows that are not deleted. With "w-a" deleted at 10,
// "w-b" at 20 and "w-c" at 5 the answer is "w-c"; with "w-late" at 50 stored before "w-early" at
// 40 it is "w-early".
TEST_F(WalletCoordinatorActorTest, TheFirstAvailableWalletSkipsDeletedRows) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, std::int64_t, bool>> rows;
    std::optional<std::string> first;
  };
  const Case cases[] = {
      {"no rows", {}, std::nullopt},
      {"the oldest is deleted", {{"w-a", 10, true}, {"w-b", 20, false}, {"w-c", 5, false}}, std::string("w-c")},
      {"every row deleted", {{"w-a", 10, true}}, std::nullopt},
      {"oldest by creation, not by row", {{"w-late", 50, false}, {"w-early", 40, false}}, std::string("w-early")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    start();
    initialize(initKeys());
    for (const auto& [id, created, deleted] : c.rows) addWalletRow(id, created, deleted);
    EXPECT_EQ(loop->runUntilComplete(Peer::firstAvailableWallet(*instance)), c.first);
  }
}

// Before initialization the question is answered with no wallet and does not fail, so callers need
// no readiness check of their own.
TEST_F(WalletCoordinatorActorTest, WithoutADatabaseThereIsNoFirstWallet) {
  start();
  EXPECT_EQ(loop->runUntilComplete(Peer::firstAvailableWallet(*instance)), std::nullopt);
}

}  // namespace
}  // namespace qm::app::worker

namespace qm::app::worker {
namespace {

// The plain fixture under a suite name of its own, for the tests about what the actor owns and
// releases.
class WalletCoordinatorOwnershipTest : public testing::WorkerCoordinatorTest {};

TEST_F(WalletCoordinatorOwnershipTest, ReleasingStopsTheLibraryClosesTheDatabaseAndDropsTheKeyStore) {
  start();
  initializeAndReady();
  // This extra reference keeps the database object alive after the actor lets go of it, so that
  // its closed state can still be read.
  std::shared_ptr<db::Database> database = walletDb();
  ASSERT_TRUE(database && database->isOpen());
  ASSERT_NE(Peer::keyStore(*instance), nullptr);
  loop->runUntilComplete(Peer::releaseResources(*instance));
  EXPECT_EQ(library->shutdowns, 1);
  EXPECT_FALSE(database->isOpen());
  EXPECT_EQ(Peer::keyStore(*instance), nullptr);
  EXPECT_FALSE(Peer::initialized(*instance));
  // Library events after the release reach nobody; requests are refused.
  sent.clear();
  // The actor itself still runs after the release and answers. Its readiness check fails again,
  // with the same text as before the first initialization.
  tell(std::make_shared<TriggerTransactionStatusCheckCommand>(NoKeys{}));
  ASSERT_EQ(sentOf<WalletErrorEvent>().size(), 1u);
  EXPECT_EQ(sentOf<WalletErrorEvent>()[0]->error,
            "Error handling TriggerTransactionStatusCheckCommand: Bad state: VadUzored not initialized");
}

// Trying the network again asks the running library once and reports what
// it found, the node peers' state when the library has them, and always its
// end ("network_retried"), so the facade's retry never waits for ever; a
// library not yet ready is not asked.
TEST_F(WalletCoordinatorActorTest, ARetryOfTheNetworkReportsItsOutcomeAndItsEnd) {
  struct Case {
    const char* name;
    bool ready;
    // None stands for a library without node peers, which leaves only the closing
    // "network_retried".
    std::optional<bool> connects;
    int retries;
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      {"a node peer answers", true, true, 1, {"p2p_connected", "network_retried"}},
      {"still no node peer", true, false, 1, {"p2p_unavailable", "network_retried"}},
      {"a library without node peers", true, std::nullopt, 1, {"network_retried"}},
      {"the library not ready yet", false, true, 0, {"network_retried"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    start();
    initialize(initKeys());
    if (c.ready) {
      library->makeReady();
      settleKeyStore();
      library->completeStart();
    }
    loop->runUntilIdle();
    library->retryConnects = c.connects;
    // The statuses of initialization and start are still in the record, so the comparison takes
    // only those added after this position.
    const std::size_t before = statuses().size();
    tell(std::make_shared<RetryNetworkCommand>(NoKeys{}));
    loop->runUntilIdle();
    const std::vector<std::string> all = statuses();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.statuses);
    EXPECT_EQ(library->networkRetries, c.retries);
  }
}

// Stores key material the way the library's wallet creation does, while the
// actor goes on taking messages, and reports the outcome as its answer.
Future<void> storeMnemonicLikeACreation(std::shared_ptr<host::SecureStorage> keyStore, std::string walletId,
                                        std::vector<std::string>* outcomes) {
  try {
    // The key store's future stays open until the keychain answers or the request times out. A
    // failure is thrown by the `co_await` and kept as text, so this coroutine itself does not
    // fail; `outcomes` must outlive it.
    Future<void> storing = keyStore->setMnemonic(walletId, host::secretText("phrase words here"));
    co_await storing;
    outcomes->push_back("stored");
  } catch (...) {
    outcomes->push_back(errorText(std::current_exception()));
  }
}

// A key write must not look successful unless the keychain confirmed it. A refusal and a missing
// answer both reach the code that waits for the write, as one error naming the key with the cause
// nested inside.
TEST_F(WalletCoordinatorOwnershipTest, AKeyWriteTheKeychainRefusesFailsTheWorkThatMadeIt) {
  std::vector<std::string> outcomes;
  start(std::nullopt, [&outcomes](WalletCoordinatorActor& made) {
    WalletCoordinatorActor* actor = &made;
    // Has to be detached: the keychain's answer is itself a message to this actor, and an awaited
    // handler would hold it back in the mailbox until the request timed out. The key store is
    // looked up when the message is handled, since the route is added before initialization.
    Peer::route<Note>(made, Peer::Runs::detached, [actor, &outcomes](std::shared_ptr<const Note> note) {
      return storeMnemonicLikeACreation(Peer::keyStore(*actor), note->text, &outcomes);
    });
  });
  initializeAndReady();
  struct Case {
    const char* name;
    bool failWrites;
    bool answered;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"written", false, true, std::nullopt},
      {"refused", true, true,
       "SecureStorageException: Could not store wallet_mnemonic_w-refused (caused by: "
       "SecureStorageException: keychain locked (caused by: null))"},
      {"unanswered", false, false,
       "SecureStorageException: Could not store wallet_mnemonic_w-unanswered (caused by: "
       "TimeoutException after 0:00:15.000000: No answer to the key store request for wallet_mnemonic_w-unanswered)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    failWrites = c.failWrites;
    const std::string walletId = std::string("w-") + c.name;
    tell(std::make_shared<Note>(walletId));
    if (c.answered) {
      settleKeyStore();
    } else {
      // Nobody answers in this row. Moving the loop's clock on by the full request timeout, 15
      // seconds in the expected text, ends the wait without any real delay.
      loop->advance(IsolateSecureStorage::kRequestTimeout);
      loop->runUntilIdle();
    }
    ASSERT_FALSE(outcomes.empty());
    if (c.error) {
      // One actor serves all rows and the outcomes pile up, so the last entry is the one of this
      // row. The wallet id differs per row, so a key stored by an earlier row cannot hide a
      // missing or unwanted write.
      EXPECT_EQ(outcomes.back(), *c.error);
      EXPECT_EQ(keychain.count("wallet_mnemonic_" + walletId), 0u);
    } else {
      EXPECT_EQ(outcomes.back(), "stored");
      EXPECT_EQ(keychain["wallet_mnemonic_" + walletId], "phrase words here");
    }
    // Repeated after each row, because an error path could also put the phrase into a log line.
    for (const std::string& line : logs.lines()) EXPECT_EQ(line.find("phrase words"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qm::app::worker
