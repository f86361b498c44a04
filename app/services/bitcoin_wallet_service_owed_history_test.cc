// The history an import owes, through the whole stack: the wallet facade
// with its keychain entry and the network's one state, over the real wallet
// worker on the test network, whose lookups go to a loopback block explorer.
// The person's steps in order: an import made offline, a start again while
// still offline, the network answering while the explorer still fails, and
// the explorer answering at last. And one import per wallet: a second resume
// while one runs, from the facade and straight to the worker, joins it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/models/node_config.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_state_test_support.h"
#include "app/services/pending_wallet_import.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"
#include "wallet/chain/whats_on_chain_data_source.h"
#include "wallet/core/key_material_names.h"

namespace qm::app {
namespace {

using qm::testing::ExplorerAnswer;
using qm::testing::ExplorerRoute;

// A closed loopback port: the transaction processor and the header service
// are never reached, and nothing outside the machine is either.
constexpr const char* kOwedClosedPort = "http://127.0.0.1:9";

class OwedHistoryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    explorer.release(ExplorerRoute::history);
    stop();
  }

  // A facade over the keychain and the documents folder (the same in every
  // start, as a restart of the program finds them), started.
  void start() {
    BitcoinWalletService::Options options;
    options.keychain = &keychain;
    options.documentsDirectory = documents.path();
    const std::string explorerUrl = explorer.baseUrl();
    worker::WalletIsolateOptions isolate;
    std::shared_ptr<WorkerLines> lines = workerLines;
    isolate.logWrite = [lines](const std::string& line) {
      std::lock_guard lock(lines->mutex);
      lines->lines.push_back(line);
    };
    isolate.makeCoordinator = [explorerUrl](worker::SendToMain send) -> std::shared_ptr<runtime::Actor> {
      worker::WalletCoordinatorOptions coordinator;
      coordinator.sendToMain = std::move(send);
      coordinator.attachConsoleLog = false;
      coordinator.makeBlockExplorer = [explorerUrl](std::string network) -> std::shared_ptr<wallet::BlockchainDataSource> {
        return std::make_shared<wallet::WhatsOnChainDataSource>(network, nullptr,
                                                                 wallet::WhatsOnChainBaseUrls{explorerUrl, explorerUrl});
      };
      return std::make_shared<worker::WalletCoordinatorActor>(std::move(coordinator));
    };
    options.launcher = walletWorkerLauncher(worker::WalletIsolateCoordinator::workerEntry(isolate));
    options.residentMemory = [] { return std::int64_t{0}; };
    facade = BitcoinWalletService::create(std::move(options));
    facade->setNetworkState(network);
    heard = facade->eventStream().listen([this](const worker::WalletMessagePtr& m) { seen.push_back(m); });
    NodeConfig node;
    node.networkType = "test";
    node.enableP2P = false;
    node.testnetNodes = {};
    node.networkSettings = {NetworkSettings{
        .network = "test", .arcBaseUrl = std::string(kOwedClosedPort) + "/v1", .cdnBaseUrl = std::string(kOwedClosedPort)}};
    run(facade->initialize(nullptr, "test", node));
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
  // The worker's log lines holding `part`.
  std::size_t workerLinesWith(const std::string& part) {
    std::lock_guard lock(workerLines->mutex);
    std::size_t n = 0;
    for (const std::string& line : workerLines->lines) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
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
  // Runs until `done` holds, the worker's thread answering in real time; a
  // worker that never gets there ends the wait after a minute of it.
  bool runUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    try {
      loop->runUntil([&] { return done() || std::chrono::steady_clock::now() > giveUp; });
    } catch (...) {
    }
    return done();
  }

  struct WorkerLines {
    std::mutex mutex;
    std::vector<std::string> lines;
  };

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2026, 3, 2, 9, 0));
  EventLoop::ExternalWork waitForTheWorker = loop->beginExternalWork();
  LogCapture logs;
  std::shared_ptr<WorkerLines> workerLines = std::make_shared<WorkerLines>();
  qm::testing::RegtestChain chain;
  qm::testing::FakeBlockExplorer explorer{chain};
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  std::shared_ptr<FixedNetworkState> network = std::make_shared<FixedNetworkState>(FixedNetworkState::offline());
  std::shared_ptr<BitcoinWalletService> facade;
  std::vector<worker::WalletMessagePtr> seen;
  StreamSubscription<worker::WalletMessagePtr> heard;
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

}  // namespace
}  // namespace qm::app
