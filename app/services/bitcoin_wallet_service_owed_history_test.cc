// The history an import owes, through the whole stack: the wallet facade
// with its keychain entry and the network's one state, over the real wallet
// worker on the test network, whose lookups go to a loopback block explorer.
// The person's steps in order: an import made offline, a start again while
// still offline, the network answering while the explorer still fails, and
// the explorer answering at last. And one import per wallet: a second resume
// while one runs, from the facade and straight to the worker, joins it. And
// a wallet deleted while its resume runs ends that import in the worker and
// never becomes the active wallet; one deleted during its address scan has
// no further address looked up.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_state_test_support.h"
#include "app/services/pending_wallet_import.h"
#include "app/services/real_worker_facade_test_support.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"
#include "wallet/core/key_material_names.h"

namespace qm::app {
namespace {

using qm::testing::ExplorerAnswer;
using qm::testing::ExplorerRoute;

class OwedHistoryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    explorer.release(ExplorerRoute::history);
    stop();
  }

  // A facade over the keychain and the documents folder (the same in every
  // start, as a restart of the program finds them), started.
  void start() {
    facade = testing::facadeOverRealWorker(keychain, documents.path(), explorer.baseUrl(), workerLines,
                                           [this](Worker& spawned) { runningWorker = &spawned; });
    facade->setNetworkState(network);
    heard = facade->eventStream().listen([this](const worker::WalletMessagePtr& m) { seen.push_back(m); });
    run(facade->initialize(nullptr, "test", testing::closedTestNetwork()));
    ASSERT_TRUE(runUntil([&] { return readySeen(); }));
  }
  void stop() {
    heard.cancel();
    if (facade && facade->isInitialized()) run(facade->shutdown());
    facade.reset();
    seen.clear();
  }

  bool readySeen() const {
    for (const auto& m : seen) {
      if (auto s = std::dynamic_pointer_cast<const worker::WalletStatusEvent>(m); s && s->status == "ready") return true;
    }
    return false;
  }
  std::size_t completionsOf(const std::string& walletId) const {
    std::size_t n = 0;
    for (const auto& m : seen) {
      auto c = std::dynamic_pointer_cast<const worker::WalletImportCompletedEvent>(m);
      n += c && c->walletId == walletId ? 1 : 0;
    }
    return n;
  }
  std::size_t workerLinesWith(const std::string& part) { return workerLines->countWith(part); }
  std::optional<std::string> storedList() {
    std::optional<crypto::SecretBytes> stored = run(keychain.getString(std::string(kPendingWalletImportsKey)));
    if (!stored) return std::nullopt;
    return std::string(host::secretTextView(*stored));
  }

  static crypto::SecretBytes wifOf(std::uint32_t key) {
    return host::secretText(bsv::toWif(qm::testing::RegtestChain::key(key).privateKey, bsv::Network::testnet, true));
  }

  template <class T>
  T run(const Future<T>& future) {
    return loop->runUntilComplete(future);
  }
  // The worker's clock moves on as the test waits, so its explorer client's
  // pacing (which the network's own check of the explorer shares) goes on.
  bool runUntil(const std::function<bool()>& done) {
    return testing::runUntilInRealTimeMovingWorker(*loop, runningWorker, done);
  }

  // The longest real time the loop waits for the worker before it looks at
  // what it runs until again.
  static constexpr Duration kQuiet = Duration::milliseconds(50);
  std::unique_ptr<EventLoop> loop = std::make_unique<EventLoop>(EventLoop::Options{
      .virtualClock = true, .virtualStart = DateTime::utc(2026, 3, 2, 9, 0), .externalWaitLimit = kQuiet});
  EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
  LogCapture logs;
  std::shared_ptr<testing::WorkerLines> workerLines = std::make_shared<testing::WorkerLines>();
  qm::testing::RegtestChain chain;
  qm::testing::FakeBlockExplorer explorer{chain};
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  std::shared_ptr<FixedNetworkState> network = std::make_shared<FixedNetworkState>(FixedNetworkState::offline());
  std::shared_ptr<BitcoinWalletService> facade;
  std::vector<worker::WalletMessagePtr> seen;
  StreamSubscription<worker::WalletMessagePtr> heard;
  // The running worker, kept by the facade's bridge.
  Worker* runningWorker = nullptr;
};

TEST_F(OwedHistoryTest, AnOfflineImportOwesItsHistoryAcrossARestartAndFailedLookupsUntilOneChecksIt) {
  // Offline: the wallet is made with its key, its history owed, nothing
  // looked up.
  start();
  const std::string id = facade->startWalletImport(20, {}, "Single key", wifOf(81), std::nullopt, true);
  ASSERT_TRUE(runUntil([&] { return completionsOf(id) == 1; }));
  EXPECT_TRUE(facade->historyOwed(id));
  EXPECT_FALSE(facade->importRunning(id));
  EXPECT_TRUE(run(keychain.getString(wallet::KeyMaterialNames::wifKey(id))).has_value());
  EXPECT_EQ(explorer.count(ExplorerRoute::history), 0u);
  stop();

  // Started again, still offline: the entry is read at "ready" and waits.
  start();
  ASSERT_TRUE(runUntil([&] { return facade->historyOwed(id); }));
  EXPECT_EQ(run(facade->resumePendingImports()), 1u) << "the foreground while offline";
  loop->advance(Duration::minutes(5));
  EXPECT_FALSE(facade->importRunning(id));
  EXPECT_EQ(workerLinesWith("(resume, network=test"), 0u) << "resumed while offline";
  EXPECT_EQ(explorer.count(ExplorerRoute::history), 0u);
  ASSERT_TRUE(storedList().has_value());
  EXPECT_NE(storedList()->find(R"("historyOwed":true)"), std::string::npos) << *storedList();

  // The network answers while the explorer still fails: the lookup fails,
  // the wallet and its entry stay, and it is tried again after the
  // back-off, not before.
  explorer.script(ExplorerRoute::history, {ExplorerAnswer::of(500, "down")});
  network->set(FixedNetworkState::answering());
  ASSERT_TRUE(runUntil([&] { return completionsOf(id) == 1 && !facade->importRunning(id); }));
  EXPECT_EQ(explorer.count(ExplorerRoute::history), 1u);
  EXPECT_TRUE(facade->historyOwed(id));
  EXPECT_TRUE(logs.contains("its history stays owed: tried again in 30 s"));
  EXPECT_FALSE(logs.contains("Import complete: 0 transactions")) << "a failed lookup ended as an empty history";
  loop->advance(BitcoinWalletService::kImportRetryFirst - Duration::seconds(1));
  loop->runUntilIdle();
  EXPECT_FALSE(facade->importRunning(id)) << "tried again before the back-off";
  EXPECT_EQ(explorer.count(ExplorerRoute::history), 1u);

  // The explorer answers: the history is checked and the entry goes.
  loop->advance(Duration::seconds(1));
  ASSERT_TRUE(runUntil([&] { return !facade->isImportPending(id); }));
  EXPECT_EQ(explorer.count(ExplorerRoute::history), 2u);
  EXPECT_FALSE(facade->historyOwed(id));
  ASSERT_TRUE(runUntil([&] { return storedList() == "[]"; })) << storedList().value_or("none");
}

TEST_F(OwedHistoryTest, ASecondResumeWhileOneRunsJoinsItAndEveryFollowerHearsItsEnd) {
  start();
  const std::string id = facade->startWalletImport(20, {}, "Joined", wifOf(82), std::nullopt, true);
  ASSERT_TRUE(runUntil([&] { return completionsOf(id) == 1; }));
  // The network answers; the resume's lookup is held at the explorer.
  explorer.hold(ExplorerRoute::history);
  std::vector<std::string> firstHeard;
  std::vector<std::string> secondHeard;
  auto follow = [&](std::vector<std::string>& into) {
    return facade->walletImportEvents(id).listen(
        [&into](const worker::WalletMessagePtr& m) {
          into.push_back(dynamic_cast<const worker::WalletImportCompletedEvent*>(m.get()) ? "end" : "news");
        });
  };
  auto first = follow(firstHeard);
  network->set(FixedNetworkState::answering());
  ASSERT_TRUE(runUntil([&] { return explorer.count(ExplorerRoute::history) == 1; }));
  ASSERT_TRUE(facade->importRunning(id));

  // The person's Try again joins it; a second request that reaches the
  // worker anyway joins it there too, with no "replaced" failure.
  auto second = follow(secondHeard);
  EXPECT_EQ(facade->resumeWalletImport(20, id, "Joined"), ImportStart::joined);
  worker::ImportWalletKeys again;
  again.walletId = id;
  again.walletName = "Joined";
  again.networkType = "test";
  again.resume = true;
  facade->sendCommand(std::make_shared<const worker::ImportWalletCommand>(std::move(again)));
  ASSERT_TRUE(runUntil([&] { return workerLinesWith("runs already; request") == 1; }));

  explorer.release(ExplorerRoute::history);
  ASSERT_TRUE(runUntil([&] { return !facade->isImportPending(id); }));
  loop->runUntilIdle();
  EXPECT_EQ(completionsOf(id), 2u) << "the deferred one, then the one resume";
  EXPECT_EQ(explorer.count(ExplorerRoute::history), 1u) << "one lookup";
  EXPECT_EQ(workerLinesWith("(resume, network=test"), 2u) << "the facade's resume and the one sent straight";
  EXPECT_EQ(std::count(firstHeard.begin(), firstHeard.end(), "end"), 1);
  EXPECT_EQ(std::count(secondHeard.begin(), secondHeard.end(), "end"), 1);
  for (const auto& m : seen) {
    if (auto c = std::dynamic_pointer_cast<const worker::WalletImportCompletedEvent>(m)) {
      EXPECT_TRUE(c->success) << c->error.value_or("");
    }
  }
  EXPECT_FALSE(logs.contains("replaced this one"));
}

TEST_F(OwedHistoryTest, AWalletDeletedWhileItsResumeRunsEndsTheImportInTheWorkerAndStaysInactive) {
  start();
  const std::string id = facade->startWalletImport(20, {}, "Deleted", wifOf(83), std::nullopt, true);
  ASSERT_TRUE(runUntil([&] { return completionsOf(id) == 1; }));
  // Made offline; the active wallet is cleared so that the resume's end
  // would make it active.
  ASSERT_TRUE(runUntil([&] { return facade->activeWalletId() == id; }));
  run(keychain.delete_(BitcoinWalletService::activeWalletKeyFor("test")));
  stop();
  start();
  ASSERT_TRUE(runUntil([&] { return facade->historyOwed(id); }));
  EXPECT_EQ(facade->activeWalletId(), "");
  // The resume's lookup waits at the explorer when the wallet is deleted.
  explorer.hold(ExplorerRoute::history);
  network->set(FixedNetworkState::answering());
  ASSERT_TRUE(runUntil([&] { return explorer.count(ExplorerRoute::history) == 1; }));
  ASSERT_TRUE(facade->importRunning(id));
  facade->sendCommand(std::make_shared<const worker::DeleteWalletCommand>(worker::DeleteWalletKeys{id}));
  ASSERT_TRUE(runUntil([&] { return !facade->isImportPending(id) && !facade->importRunning(id); }));
  ASSERT_TRUE(runUntil([&] { return completionsOf(id) == 1; }));
  std::shared_ptr<const worker::WalletImportCompletedEvent> end;
  for (const auto& m : seen) {
    if (auto c = std::dynamic_pointer_cast<const worker::WalletImportCompletedEvent>(m)) end = c;
  }
  ASSERT_NE(end, nullptr);
  EXPECT_FALSE(end->success);
  EXPECT_EQ(end->errorCode, std::optional<ErrorCode>(ErrorCode::importCancelled)) << end->error.value_or("");
  EXPECT_EQ(workerLinesWith("Ending the import of wallet " + id), 1u);
  explorer.release(ExplorerRoute::history);
  network->set(FixedNetworkState::answering());
  loop->advance(Duration::hours(1));
  loop->runUntilIdle();
  EXPECT_EQ(facade->activeWalletId(), "");
  EXPECT_EQ(run(keychain.getString(BitcoinWalletService::activeWalletKeyFor("test"))), std::nullopt);
  EXPECT_EQ(explorer.count(ExplorerRoute::history), 1u) << "looked up again after the deletion";
  EXPECT_FALSE(facade->isImportPending(id));
}

TEST_F(OwedHistoryTest, AWalletDeletedDuringItsAddressScanIsLookedUpNoFurther) {
  network->set(FixedNetworkState::answering());
  start();
  // An extended key: its scan asks the explorer for one address after
  // another, the first of them held when the wallet is deleted.
  explorer.hold(ExplorerRoute::history);
  const std::string xpriv =
      bsv::ExtendedPrivateKey::fromSeed(std::vector<std::uint8_t>(32, 0x6d), bsv::Network::testnet).toString();
  const std::string id = facade->startWalletImport(20, {}, "Scanned", std::nullopt, host::secretText(xpriv));
  ASSERT_TRUE(runUntil([&] { return explorer.count(ExplorerRoute::history) == 1; }));
  ASSERT_TRUE(facade->importRunning(id));
  facade->sendCommand(std::make_shared<const worker::DeleteWalletCommand>(worker::DeleteWalletKeys{id}));
  ASSERT_TRUE(runUntil([&] { return completionsOf(id) == 1; }));
  ASSERT_TRUE(runUntil([&] { return !facade->isImportPending(id); }));

  // The lookup in flight answers; the scan asks for no further address.
  explorer.release(ExplorerRoute::history);
  ASSERT_TRUE(runUntil([&] {
    return workerLinesWith("Discovery complete") > 0 || explorer.count(ExplorerRoute::history) > 1;
  }));
  loop->advance(Duration::minutes(5));
  loop->runUntilIdle();
  EXPECT_EQ(explorer.count(ExplorerRoute::history), 1u) << "looked up after the deletion";
  EXPECT_GE(workerLinesWith("Address scan stopped early at index 1 (cancelled)"), 1u);
  EXPECT_EQ(workerLinesWith("Checking receive address m/0/1"), 0u);
}

}  // namespace
}  // namespace qm::app
